// The sample game's page: shows the installed version and calls the shell's commands
// through the page bridge, writing each answer or error text into the log.
"use strict";

const kabuk = window.__KABUK__;
const $ = (id) => document.getElementById(id);

function girdi(id) {
  return $(id).value;
}

// A small PNG drawn on the spot: what a game would save as a picture.
async function ornekResim() {
  const tuval = document.createElement("canvas");
  tuval.width = 64;
  tuval.height = 64;
  const c = tuval.getContext("2d");
  c.fillStyle = "#05080f";
  c.fillRect(0, 0, 64, 64);
  c.fillStyle = "#4fb6ff";
  c.beginPath();
  c.arc(32, 32, 20, 0, Math.PI * 2);
  c.fill();
  const blob = await new Promise((bitti) => tuval.toBlob(bitti, "image/png"));
  return new Uint8Array(await blob.arrayBuffer());
}

// Each button: its label, the command and how to build its arguments. A command that the
// shell does not have answers "Command ... not found", which is shown like any error.
const KOMUTLAR = [
  { ad: "davet_al" },
  { ad: "gpu_tercihi" },
  { ad: "gpu_tercihi_ayarla", etiket: "gpu_tercihi_ayarla (açık)", arg: () => ({ acik: true }) },
  { ad: "gpu_tercihi_ayarla", etiket: "gpu_tercihi_ayarla (kapalı)", arg: () => ({ acik: false }) },
  { ad: "kasa_yaz", arg: () => ({ anahtar: girdi("anahtar"), deger: girdi("deger") }) },
  { ad: "kasa_oku", arg: () => ({ anahtar: girdi("anahtar") }) },
  { ad: "kasa_sil", arg: () => ({ anahtar: girdi("anahtar") }) },
  {
    ad: "discord_durum",
    arg: () => ({
      durum: {
        uygulama: "000000000000000000",
        ayrinti: "Örnek oyun",
        durum: "Menüde",
        baslangic: Math.floor(Date.now() / 1000),
      },
    }),
  },
  { ad: "discord_temizle" },
  { ad: "ekran_goruntusu" },
  {
    ad: "dosya_kaydet",
    ham: async () => ({
      govde: await ornekResim(),
      basliklar: { "qm-tur": "resim", "qm-ad": "ornek-" + Date.now() + ".png" },
    }),
  },
  { ad: "oyun_durumu" },
  { ad: "oyun_indir", etiket: "oyun_indir (yeniden kur)" },
  { ad: "kabuk_denetle" },
  // Installs a newer shell when one is offered, which ends the program: asks twice.
  { ad: "kabuk_guncelle", tehlikeli: true },
];

let sira = 0;

function yaz(ad, tamam, deger) {
  const satir = document.createElement("li");
  const baslik = document.createElement("span");
  baslik.className = "ad";
  baslik.textContent = ad + " ";
  const sonuc = document.createElement("span");
  sonuc.className = tamam ? "tamam" : "hata";
  sonuc.textContent = tamam ? "yanıt: " : "hata: ";
  const govde = document.createElement("code");
  govde.textContent = typeof deger === "string" && !tamam ? deger : JSON.stringify(deger);
  satir.append(baslik, sonuc, govde);
  satir.value = ++sira;
  $("gunluk").prepend(satir);
}

async function cagir(komut) {
  try {
    let cevap;
    if (komut.ham) {
      const { govde, basliklar } = await komut.ham();
      cevap = await kabuk.core.invoke(komut.ad, govde, { headers: basliklar });
    } else {
      cevap = await kabuk.core.invoke(komut.ad, komut.arg ? komut.arg() : undefined);
    }
    yaz(komut.ad, true, cevap === undefined ? null : cevap);
  } catch (hata) {
    yaz(komut.ad, false, hata instanceof Error ? hata.message : String(hata));
  }
}

function dugme(komut) {
  const d = document.createElement("button");
  d.textContent = komut.etiket || komut.ad;
  if (komut.tehlikeli) {
    d.className = "tehlikeli";
    d.onclick = () => {
      if (d.dataset.onay !== "1") {
        d.dataset.onay = "1";
        d.textContent = "Onayla: " + komut.ad;
        return;
      }
      cagir(komut);
    };
  } else {
    d.onclick = () => cagir(komut);
  }
  return d;
}

async function basla() {
  $("oyun-surumu").textContent = window.OYUN_SURUMU || "?";
  if (!kabuk || !kabuk.core) {
    $("istemci-surumu").textContent = "köprü yok";
    yaz("köprü", false, "window.__KABUK__ yok: sayfa kabuğun içinde açılmadı");
    return;
  }
  for (const komut of KOMUTLAR) {
    $("dugmeler").append(dugme(komut));
  }
  // The game's own repair entry: the launcher page deletes the files and installs again.
  const onar = $("onar");
  onar.onclick = () => {
    if (onar.dataset.onay !== "1") {
      onar.dataset.onay = "1";
      onar.textContent = "Onayla: dosyaları sil, yeniden indir";
      return;
    }
    window.location.replace("/kabuk.html#onar");
  };
  try {
    $("istemci-surumu").textContent = await kabuk.app.getVersion();
  } catch (hata) {
    $("istemci-surumu").textContent = "?";
  }
  for (const olay of ["oyun-ilerleme", "qm-davet"]) {
    try {
      await kabuk.event.listen(olay, (e) => {
        $("olay").textContent = olay + " " + JSON.stringify(e.payload);
      });
    } catch (hata) {
      yaz("listen " + olay, false, String(hata));
    }
  }
}

basla();
