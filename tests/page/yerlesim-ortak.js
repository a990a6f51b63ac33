// The launcher page's layout cases and checks, shared by the layout test in headless Chromium
// (yerlesim.test.mjs) and the one in the program's own web view, WebKitGTK
// (tests/app/launcher_layout_test.cpp). A classic script: run in the page before the page's own
// script it defines globalThis.YERLESIM; node reads the same file for the cases' names and
// options.
//
// YERLESIM:
//   BOYUTLAR  [width, height, smallest text size in px] of the window, the sizes the program
//             allows and large screens
//   DILLER    the browser languages
//   DURUMLAR  the states worth laying out, each {ad, secenek}: secenek are the page's
//             surroundings (kopru: the shell bridge's settings for sahteKopru, or null for none;
//             sunucuDurumu: the status poll's answer {kod, govde}; android: an Android browser;
//             baglanti: the connection type)
//   hazirla(i)  in the page: brings it to state i, then resolves
//   hatalar()   in the page: {hatalar: every fault of the layout as a line, enKucuk: the smallest
//               text size shown}
globalThis.YERLESIM = (() => {
  const MB = 1048576;

  const BOYUTLAR = [
    [1024, 576, 10],
    [1152, 648, 10],
    [1280, 720, 10],
    [1600, 900, 10],
    [1920, 1080, 12],
    [2560, 1440, 16],
  ];
  const DILLER = ['tr-TR', 'en-US'];

  const NOTLAR = {
    tr: [
      'Yeni gemi: Kuzgun sınıfı keşif korveti, iki taret yuvası ve genişletilmiş kargo bölmesiyle',
      'Nebula sektöründe üç yeni görev zinciri ve haftalık filo etkinlikleri',
      'Filo sohbetinde sesli mesaj desteği',
      'Yükleme süreleri kısaldı, bellek kullanımı azaldı',
      'Kontrol ayarlarında gamepad titreşimi artık kapatılabiliyor',
      'Çok sayıda hata düzeltmesi ve denge iyileştirmesi',
    ],
    en: [
      'New ship: the Raven-class scout corvette, with two turret mounts and an extended cargo hold',
      'Three new mission chains in the Nebula sector and weekly fleet events',
      'Voice messages in fleet chat',
      'Shorter loading times and lower memory use',
      'Gamepad vibration can now be switched off in the control settings',
      'Many bug fixes and balance improvements',
    ],
  };
  const BAKIM = {
    kod: 200,
    govde: {
      count: 0,
      maintenance: { active: true, reasons: { tr: 'Sunucu donanım yükseltmesi', en: 'Server hardware upgrade' }, endsAt: '2026-12-17T11:00:00Z' },
    },
  };
  const BAKIM_PLANI = {
    kod: 200,
    govde: { count: 1240, maintenance: { active: false, reasons: { tr: 'Haftalık bakım', en: 'Weekly maintenance' }, startsAt: '2026-12-17T20:00:00Z' } },
  };
  // What "oyun_durumu" reports when neither server answers.
  const IKI_SUNUCU_HATASI =
    'https://guncelleme.quillmarrow.com: surum alinamadi: error sending request for url ' +
    '(https://guncelleme.quillmarrow.com/guncelleme/surum.json?t=1765965600): Could not resolve host: ' +
    'guncelleme.quillmarrow.com | https://api.quillmarrow.com: surum alinamadi: HTTP 503 Service Unavailable';
  const KURULUM_HATASI =
    'acilamadi (yer yetmiyor olabilir): failed to write ' +
    '/home/oyuncu/.local/share/com.quillmarrow.game/oyun/20260928.1200-6742383.aciliyor/assets/textures/nebula-atlas.ktx2: ' +
    'No space left on device (os error 28)';

  // A GameStatus as "oyun_durumu" answers it: nothing installed, an update offered.
  const durum = (ek) => ({
    hazir: false,
    kurulu: false,
    yerel_surum: null,
    uzak_surum: '20260928.1200-6742383',
    boyut: 300068451,
    kabuk: null,
    notlar: null,
    yarim: 0,
    hata: null,
    ...ek,
  });

  // Page helpers of the preparations (the fake bridge's handles are window.__sahte).
  const $ = (secici) => document.querySelector(secici);
  const gorunur = (secici) => !!$(secici) && !$(secici).hidden;
  async function bekle(kosul, aciklama) {
    const son = Date.now() + 30000;
    while (!kosul()) {
      if (Date.now() > son) throw new Error('timed out waiting for ' + aciklama);
      await new Promise((coz) => setTimeout(coz, 20));
    }
  }
  const yay = (ad, payload) => window.__sahte.yay(ad, payload);
  const inis = (inen, yuzde) => ({ asama: 'indiriliyor', inen: inen * MB, toplam: 286 * MB, yuzde });

  const DURUMLAR = [
    {
      ad: 'download with notes and banner',
      secenek: {
        sunucuDurumu: BAKIM,
        kopru: {
          cevaplar: {
            kabuk_denetle: { deger: null },
            oyun_durumu: { deger: durum({ kurulu: true, yerel_surum: '20260901.0900-1a2b3c4', yarim: 120 * MB, notlar: NOTLAR }) },
            oyun_indir: { bekle: true },
          },
        },
      },
      async hazirla() {
        await bekle(() => window.__sahte.komutlar().includes('oyun_indir'), 'the install');
        yay('oyun-ilerleme', inis(120, 42));
        // Speed and time left show once the samples span more than 400 ms. The bytes keep
        // growing: a starved page whose samples stood still for the whole speed window would
        // rightly show no speed at all.
        let adim = 0;
        await bekle(() => {
          yay('oyun-ilerleme', inis(Math.min(120.1 + 0.1 * ++adim, 280), 46));
          return $('#ayrinti').textContent.includes('·');
        }, 'the speed');
        await bekle(() => gorunur('#bakim'), 'the banner');
      },
    },
    {
      ad: 'error with retry and repair',
      secenek: {
        sunucuDurumu: BAKIM_PLANI,
        kopru: {
          cevaplar: {
            kabuk_denetle: { deger: null },
            oyun_durumu: { deger: durum({ kurulu: true, yerel_surum: '20260901.0900-1a2b3c4', notlar: NOTLAR }) },
            oyun_indir: { hata: KURULUM_HATASI },
          },
        },
      },
      async hazirla() {
        await bekle(() => gorunur('#onar'), 'the repair button');
        $('#onar').click(); // the confirming text is the longest button text
        await bekle(() => $('#onar').dataset.emin === '1', 'the confirming text');
        await bekle(() => gorunur('#bakim'), 'the banner');
      },
    },
    {
      ad: 'maintenance and no server',
      secenek: {
        sunucuDurumu: BAKIM,
        kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ uzak_surum: null, boyut: 0, hata: IKI_SUNUCU_HATASI }) } } },
      },
      async hazirla() {
        await bekle(() => gorunur('#tekrar'), 'the retry button');
        await bekle(() => gorunur('#bakim'), 'the banner');
      },
    },
    {
      ad: 'mobile data',
      secenek: {
        android: true,
        baglanti: 'cellular',
        sunucuDurumu: BAKIM_PLANI,
        kopru: { cevaplar: { oyun_durumu: { deger: durum({ notlar: NOTLAR }) } } },
      },
      async hazirla() {
        await bekle(() => gorunur('#veriBekle'), 'the mobile-data question');
        await bekle(() => gorunur('#bakim'), 'the banner');
      },
    },
    {
      ad: 'demo, error',
      secenek: { kopru: null },
      async hazirla() {
        await bekle(() => gorunur('#demo-hata'), 'the demo bar');
        $('#demo-hata').click();
        await bekle(() => gorunur('#onar'), 'the repair button');
      },
    },
    {
      ad: 'demo, mobile data',
      secenek: { kopru: null },
      async hazirla() {
        await bekle(() => gorunur('#demo-veri'), 'the demo bar');
        $('#demo-veri').click();
        await bekle(() => gorunur('#veriBekle'), 'the mobile-data question');
      },
    },
  ];

  function hatalar() {
    const G = window.innerWidth;
    const Y = window.innerHeight;
    const hatalar = [];
    const gosterilen = (e) => {
      if (!e || e.closest('[hidden]')) return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    };
    const ad = (e) => (e.id ? '#' + e.id : '.' + [...e.classList].join('.'));
    const kutu = (e) => e.getBoundingClientRect();
    const icinde = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= G + 0.5 && r.bottom <= Y + 0.5;
    const kesisir = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

    if (scrollX !== 0 || scrollY !== 0) hatalar.push(`the page is scrolled to ${scrollX},${scrollY}`);

    // Buttons: inside the window and on top at their middle and near both ends.
    const dugmeler = [...document.querySelectorAll('button')].filter(gosterilen);
    for (const d of dugmeler) {
      const r = kutu(d);
      if (!icinde(r)) hatalar.push(`button ${ad(d)} "${d.textContent}" is not inside the window: ${JSON.stringify(r)}`);
      const orta = r.top + r.height / 2;
      for (const x of [r.left + r.height / 2, r.left + r.width / 2, r.right - r.height / 2]) {
        const ust = document.elementFromPoint(x, orta);
        if (!ust || !d.contains(ust)) hatalar.push(`button ${ad(d)} "${d.textContent}" is covered at x=${Math.round(x)} by ${ust ? ad(ust) : 'nothing'}`);
      }
    }

    // The centre block lies inside the window, and its error text shows whole.
    const merkezParcalari = [...document.querySelectorAll('.yorunge-dis, .merkez > *:not(.gosterge):not(.dugmeler)')].filter(gosterilen);
    for (const e of merkezParcalari) {
      if (!icinde(kutu(e))) hatalar.push(`${ad(e)} is not inside the window: ${JSON.stringify(kutu(e))}`);
    }
    const hata = document.getElementById('hata');
    if (gosterilen(hata) && hata.scrollHeight > hata.clientHeight + 1) {
      hatalar.push(`the error text is cut: ${hata.scrollHeight} px in a ${hata.clientHeight} px box`);
    }
    // The release notes show whole: the panel scrolls only where a window is too low for them.
    const notlar = document.getElementById('yenilikler');
    if (gosterilen(notlar) && notlar.scrollHeight > notlar.clientHeight + 1) {
      hatalar.push(`the release notes are cut: ${notlar.scrollHeight} px in a ${notlar.clientHeight} px box`);
    }

    // What stands beside the centre block (release notes, server indicator, corner text,
    // demo bar): inside the window and clear of the centre block and of each other.
    const yanlar = ['#yenilikler', '#sunucu', '#surum', '#demo button'].flatMap((s) => [...document.querySelectorAll(s)]).filter(gosterilen);
    const merkezdekiler = [...merkezParcalari, ...document.querySelectorAll('.dugmeler button')].filter(gosterilen);
    yanlar.forEach((y, i) => {
      if (!icinde(kutu(y))) hatalar.push(`${ad(y)} is not inside the window: ${JSON.stringify(kutu(y))}`);
      for (const e of [...merkezdekiler, ...yanlar.slice(i + 1)]) {
        if (kesisir(kutu(y), kutu(e))) hatalar.push(`${ad(y)} overlaps ${ad(e)}`);
      }
    });

    // Words: a line break between two letters or digits of a word is a fault unless the
    // word is too wide for a line of its box (a long address). Breaks at spaces, line
    // breaks and punctuation are the browser's to choose.
    const metinKutulari = document.querySelectorAll('#hata, #not, #bakimBaslik, #bakimMetin, #yenilikBaslik, #yenilikListe li, .durum, #ayrinti, #sunucuMetin, #surum, button');
    for (const k of [...metinKutulari].filter(gosterilen)) {
      const stil = getComputedStyle(k);
      const satirBoyu = k.clientWidth - parseFloat(stil.paddingLeft) - parseFloat(stil.paddingRight);
      const harfler = [];
      const gezgin = document.createTreeWalker(k, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
      for (let dugum; (dugum = gezgin.nextNode()); ) {
        if (dugum.nodeName === 'BR') harfler.push({ h: '\n', r: null });
        if (dugum.nodeType !== Node.TEXT_NODE) continue;
        for (let i = 0; i < dugum.data.length; i++) {
          const aralik = document.createRange();
          aralik.setStart(dugum, i);
          aralik.setEnd(dugum, i + 1);
          const kutular = [...aralik.getClientRects()].filter((r) => r.width > 0);
          harfler.push({ h: dugum.data[i], r: kutular[0] || null });
        }
      }
      let kelime = [];
      const kelimeBitti = () => {
        const kutulu = kelime.filter((x) => x.r);
        const genislik = kutulu.reduce((t, x) => t + x.r.width, 0);
        for (let i = 1; i < kutulu.length; i++) {
          const [a, b] = [kutulu[i - 1], kutulu[i]];
          const yeniSatir = b.r.top > a.r.top + a.r.height / 2;
          if (yeniSatir && genislik <= satirBoyu && /[\p{L}\p{N}]/u.test(a.h) && /[\p{L}\p{N}]/u.test(b.h)) {
            const metin = kelime.map((x) => x.h).join('');
            hatalar.push(`${ad(k)} breaks "${metin}" after "${metin.slice(0, kelime.indexOf(a) + 1)}"`);
          }
        }
        kelime = [];
      };
      for (const x of harfler) {
        if (/\s/.test(x.h)) kelimeBitti();
        else kelime.push(x);
      }
      kelimeBitti();
    }

    // Text size: the smallest text shown.
    let enKucuk = Infinity;
    for (const e of document.querySelectorAll('body *')) {
      if (![...e.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.data.trim())) continue;
      if (!gosterilen(e)) continue;
      enKucuk = Math.min(enKucuk, parseFloat(getComputedStyle(e).fontSize));
    }
    return { hatalar, enKucuk };
  }

  return { BOYUTLAR, DILLER, DURUMLAR, hazirla: (i) => DURUMLAR[i].hazirla(), hatalar };
})();
