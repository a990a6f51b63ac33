// Not a test: takes a screenshot of the launcher page in each main state, for a
// person to look at. Usage: node tests/page/ekran-goruntuleri.mjs [folder]
// (default /tmp/quillmarrow-kabuk-ekran).
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { tarayiciAc, sunucularAc, sayfaAc, bekle, durum, MB } from './harness.mjs';

const klasor = path.resolve(process.argv[2] || '/tmp/quillmarrow-kabuk-ekran');
await mkdir(klasor, { recursive: true });
const SAAT = Date.parse('2026-12-17T10:00:00Z');
const NOTLAR = {
  tr: ['Yeni gemi: Kuzgun sınıfı keşif korveti', 'Nebula sektöründe üç yeni görev zinciri', 'Filo sohbetinde sesli mesaj desteği'],
  en: ['New ship: the Raven-class scout corvette', 'Three new mission chains in the Nebula sector', 'Voice messages in fleet chat'],
};
const indiriyor = { kabuk_denetle: { deger: null }, oyun_indir: { bekle: true } };

async function indirmeIlerlet(p) {
  const yay = (pl) => p.sayfa.evaluate((x) => __sahte.yay('oyun-ilerleme', x), pl);
  await yay({ asama: 'indiriliyor', inen: 80 * MB, toplam: 286 * MB, yuzde: 27 });
  await p.sayfa.clock.runFor(2000);
  await yay({ asama: 'indiriliyor', inen: 126 * MB, toplam: 286 * MB, yuzde: 44 });
}

const durumlar = [
  {
    ad: 'indirme',
    secenek: { saat: SAAT, kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum({ kurulu: true, yerel_surum: '20260901.0900-1a2b3c4', notlar: NOTLAR }) } } } },
    hazirla: indirmeIlerlet,
  },
  {
    ad: 'indirme-en-bakim',
    secenek: {
      dil: 'en-US',
      saat: SAAT,
      sunucuDurumu: { kod: 200, govde: { count: 0, maintenance: { active: true, reasons: { en: 'Server hardware upgrade' }, endsAt: '2026-12-17T11:00:00Z' } } },
      kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum({ yarim: 120 * MB, notlar: NOTLAR }) } } },
    },
    hazirla: indirmeIlerlet,
  },
  {
    ad: 'bakim-planlandi',
    secenek: {
      sunucuDurumu: { kod: 200, govde: { count: 1240, maintenance: { active: false, reason: 'Haftalık bakım', startsAt: '2026-12-17T20:00:00Z' } } },
      kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum() } } },
    },
  },
  {
    ad: 'hata-onar',
    secenek: { kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum() }, oyun_indir: { hata: 'paket bozuk indi (300068000/300068451 bayt), tekrar dene' } } } },
    hazirla: async (p) => bekle(async () => p.sayfa.evaluate(() => !document.getElementById('onar').hidden), 'repair button'),
  },
  {
    ad: 'sunucu-yok',
    secenek: {
      sunucuDurumu: { kod: 503, govde: {} },
      kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum({ uzak_surum: null, boyut: 0, hata: 'https://guncelleme.quillmarrow.example: indirme baslamadi: error sending request for url (https://guncelleme.quillmarrow.example/guncelleme/surum.json?t=1765965600) | https://api.quillmarrow.example: surum alinamadi: HTTP 503 Service Unavailable' }) } } },
    },
  },
  {
    ad: 'kabuk-guncelleme',
    secenek: { kopru: { cevaplar: { kabuk_denetle: { deger: '1.0.21' }, kabuk_guncelle: { bekle: true } } } },
    hazirla: async (p) => {
      await bekle(() => p.komutlar().includes('kabuk_guncelle'), 'shell update');
      await p.sayfa.evaluate(() => __sahte.yay('kabuk-ilerleme', { asama: 'indiriliyor', inen: 2202009, toplam: 3774873, yuzde: 58 }));
    },
  },
  {
    ad: 'bitti',
    secenek: { saat: SAAT, azHareket: true, kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum() } } } },
    hazirla: async (p) => {
      await bekle(() => p.komutlar().includes('oyun_indir'), 'install');
      await p.sayfa.evaluate(() => document.body.classList.add('is-bitti') || ilerlet(100, M.hazir));
    },
  },
  {
    ad: 'android-mobil-veri',
    secenek: { android: true, baglanti: 'cellular', ekran: { width: 412, height: 915 }, kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum({ notlar: NOTLAR }) } } } },
  },
  {
    ad: 'android-apk',
    secenek: { android: true, ekran: { width: 915, height: 412 }, kopru: { surum: '1.0.9', cevaplar: { oyun_durumu: { deger: durum({ kabuk: { android: { en_dusuk: '1.0.10' } } }) } } } },
  },
  { ad: 'demo', secenek: { kopru: null, dil: 'en-US' }, hazirla: async (p) => p.sayfa.waitForTimeout(4000) },
  {
    ad: 'kucuk-ekran-hata',
    secenek: { ekran: { width: 480, height: 720 }, kopru: { cevaplar: { ...indiriyor, oyun_durumu: { deger: durum({ notlar: NOTLAR }) }, oyun_indir: { hata: 'indirme koptu: error decoding response body: connection reset by peer' } } } },
  },
];

const tarayici = await tarayiciAc();
try {
  for (const d of durumlar) {
    const sunucu = await sunucularAc();
    if (d.secenek.sunucuDurumu) sunucu.kayit.durum = d.secenek.sunucuDurumu;
    const p = await sayfaAc(tarayici, sunucu, d.secenek);
    try {
      await p.sayfa.evaluate(() => document.fonts.ready);
      await p.sayfa.waitForTimeout(1200);
      if (d.hazirla) await d.hazirla(p);
      await p.sayfa.waitForTimeout(800);
      const dosya = path.join(klasor, d.ad + '.png');
      await p.sayfa.screenshot({ path: dosya });
      console.log(dosya);
    } finally {
      await p.kapat();
      await sunucu.kapat();
    }
  }
} finally {
  await tarayici.close();
}
