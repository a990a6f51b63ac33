// Shared pieces of the launcher page tests: two local HTTP servers (the page's own
// origin and the API server), headless Chromium, and a fake shell bridge that
// records every call and lets a test answer commands and emit events.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const KOK = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// QM_KABUK_SAYFA points the tests at another copy of the page (to try a change).
const SAYFA = process.env.QM_KABUK_SAYFA || path.join(KOK, 'kabuk', 'kabuk.html');
const VARLIK = path.join(KOK, 'kabuk', 'kabuk-varlik');
// The shell bridge and the network connection as the page tests play them; shared with the
// layout test in the program's own web view.
const SAHTE_KOPRU = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'sahte-kopru.js'), 'utf8');

export const MB = 1048576;

// How long a test waits for something that must happen, in ms: the tests' one bound
// (tests/support/patience.h), which CTest hands over as QM_TEST_PATIENCE_SECONDS.
export const SABIR = (() => {
  const saniye = Number(process.env.QM_TEST_PATIENCE_SECONDS);
  if (saniye > 0) return saniye * 1000;
  const baslik = readFileSync(path.join(KOK, 'tests', 'support', 'patience.h'), 'utf8');
  return Number(/kPatienceSeconds = (\d+);/.exec(baslik)[1]) * 1000;
})();

// The page's Turkish texts that the start-flow tests wait for.
export const TR = {
  sunucuYok: 'Sunucuya ulaşılamadı. İnternet bağlantını kontrol et.',
  durdu: 'Durdu',
  iniyor: 'Oyun dosyaları indiriliyor',
  aciliyor: 'Dosyalar açılıyor',
  hazir: 'Hazır',
  kabukIniyor: 'Yeni istemci indiriliyor',
  kabukKuruluyor: 'Kuruluyor · oyun yeniden açılacak',
  onar: 'Oyunu onar',
  onarEmin: 'Onayla: dosyaları sil, yeniden indir',
  onariliyor: 'Oyun dosyaları siliniyor',
};

const TARAYICI_ARGUMANLARI = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function tarayiciAc() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: TARAYICI_ARGUMANLARI,
    timeout: SABIR,
  });
}

function dinlet(sunucu) {
  return new Promise((coz) => sunucu.listen(0, '127.0.0.1', () => coz(sunucu.address().port)));
}

// Starts the page server and the API server on free loopback ports.
// `durum` is the answer of "/api/player/online-count": {kod, govde} (govde as text
// or as a value written as JSON); tests may replace it at any time.
export async function sunucularAc() {
  const kayit = {
    sayfaIstekleri: [], // paths asked of the page server
    apiIstekleri: [], // paths asked of the API server
    raporlar: [], // {t, m} of each "/istemci-hata" request, decoded
    durum: { kod: 200, govde: { count: 1240 } },
  };
  const api = http.createServer((istek, yanit) => {
    const adres = new URL(istek.url, 'http://api');
    kayit.apiIstekleri.push(adres.pathname + adres.search);
    yanit.setHeader('Access-Control-Allow-Origin', '*');
    if (adres.pathname === '/istemci-hata') {
      kayit.raporlar.push({ t: adres.searchParams.get('t'), m: adres.searchParams.get('m'), ham: adres.search });
      yanit.writeHead(204).end();
    } else if (adres.pathname === '/api/player/online-count') {
      const { kod, govde } = kayit.durum;
      yanit.writeHead(kod, { 'Content-Type': 'application/json' });
      yanit.end(typeof govde === 'string' ? govde : JSON.stringify(govde));
    } else {
      yanit.writeHead(404).end();
    }
  });
  const apiPort = await dinlet(api);
  const taban = `http://127.0.0.1:${apiPort}`;

  const sayfa = http.createServer(async (istek, yanit) => {
    const adres = new URL(istek.url, 'http://sayfa');
    kayit.sayfaIstekleri.push(adres.pathname);
    try {
      if (adres.pathname === '/kabuk.html') {
        // The build's embed step does the same substitution.
        const html = (await readFile(SAYFA, 'utf8')).replaceAll('@QM_API_SERVER@', taban);
        yanit.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(html);
      } else if (adres.pathname.startsWith('/kabuk-varlik/')) {
        const ad = path.basename(adres.pathname);
        const tur = { '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' }[path.extname(ad)];
        yanit.writeHead(200, { 'Content-Type': tur }).end(await readFile(path.join(VARLIK, ad)));
      } else if (adres.pathname === '/index.html') {
        yanit.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>oyun</title><p>oyun</p>');
      } else {
        yanit.writeHead(404).end();
      }
    } catch (e) {
      yanit.writeHead(404).end();
    }
  });
  const sayfaPort = await dinlet(sayfa);

  return {
    kayit,
    taban,
    adres: `http://127.0.0.1:${sayfaPort}/kabuk.html`,
    raporlar: (asama) => kayit.raporlar.filter((r) => r.t === 'kabuk-' + asama),
    kapat: () => Promise.all([api, sayfa].map((s) => new Promise((coz) => s.close(coz)))),
  };
}

// Opens the page in a fresh context. Options: kopru (the fake bridge's settings,
// or null for no bridge), depo (local storage of the page's origin), dil (browser
// language), android (an Android user agent), baglanti (navigator.connection type),
// saat (install the fake clock, paused at this time in ms), parca (address fragment),
// ekran ({width, height}), azHareket (reduced motion), ekBetik (a script of the test's own, run
// before the page's); through `ortam`, also
// sunucuDurumu (the first answer of the status poll).
export async function sayfaAc(tarayici, sunucu, secenek = {}) {
  const baglam = await tarayici.newContext({
    locale: secenek.dil || 'tr-TR',
    viewport: secenek.ekran || { width: 1600, height: 900 },
    userAgent: secenek.android
      ? 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36'
      : undefined,
    reducedMotion: secenek.azHareket ? 'reduce' : 'no-preference',
    timezoneId: 'Europe/Istanbul',
  });
  // Every wait of Playwright's own (a click, a navigation) for what must happen.
  baglam.setDefaultTimeout(SABIR);
  const sayfa = await baglam.newPage();
  const olaylar = { belge: [], invoke: [], listen: [], pencere: [], hatalar: [] };
  await sayfa.exposeFunction('__kayit', (tur, veri) => olaylar[tur].push(veri));
  sayfa.on('pageerror', (e) => olaylar.hatalar.push(String(e)));
  if (secenek.depo) {
    await baglam.addInitScript((depo) => {
      if (location.pathname !== '/kabuk.html') return;
      for (const [k, v] of Object.entries(depo)) localStorage.setItem(k, v);
    }, secenek.depo);
  }
  const cagri = (islev, arguman) => `(() => {\n${SAHTE_KOPRU}\n${islev}(${JSON.stringify(arguman)});\n})();`;
  if (secenek.baglanti) await baglam.addInitScript({ content: cagri('sahteBaglanti', secenek.baglanti) });
  if (secenek.kopru !== null) await baglam.addInitScript({ content: cagri('sahteKopru', secenek.kopru || {}) });
  if (secenek.ekBetik) await baglam.addInitScript({ content: secenek.ekBetik });
  if (secenek.saat !== undefined) {
    // Installed a minute early: the clock runs until pauseAt, however slow the machine.
    await sayfa.clock.install({ time: secenek.saat - 60000 });
    await sayfa.clock.pauseAt(secenek.saat);
  }
  await sayfa.goto(sunucu.adres + (secenek.parca || ''), { waitUntil: 'domcontentloaded' });
  return {
    sayfa,
    olaylar,
    komutlar: () => olaylar.invoke.map((c) => c.ad).filter((ad) => !ad.startsWith(ISARET)),
    kapat: () => baglam.close(),
  };
}

// Polls until `kosul` gives a truthy value, else fails.
export async function bekle(kosul, aciklama = 'condition', sure = SABIR) {
  const son = Date.now() + sure;
  for (;;) {
    const deger = await kosul();
    if (deger) return deger;
    if (Date.now() > son) throw new Error('timed out waiting for ' + aciklama);
    await new Promise((coz) => setTimeout(coz, 20));
  }
}

// What the screen shows, read in one go.
export function ekran(sayfa) {
  return sayfa.evaluate(() => {
    const g = (id) => document.getElementById(id);
    const gorunur = (id) => !g(id).hidden;
    return {
      asama: g('asama').textContent,
      yuzde: g('yuzde').textContent,
      cubuk: g('cubuk').style.width,
      halka: g('halka').style.strokeDashoffset,
      ayrinti: g('ayrinti').textContent,
      not: g('not').textContent,
      notHtml: g('not').innerHTML,
      hata: g('hata').textContent,
      surum: g('surum').textContent,
      dugmeler: ['apk', 'veriIndir', 'veriBekle', 'tekrar', 'onar'].filter(gorunur),
      onar: g('onar').textContent,
      yenilikler: gorunur('yenilikler') ? [...g('yenilikListe').children].map((li) => li.textContent) : null,
      yenilikBaslik: g('yenilikBaslik').textContent,
      sunucu: gorunur('sunucu') ? g('sunucuMetin').textContent : null,
      sunucuBakim: g('sunucu').classList.contains('is-bakim'),
      bakim: gorunur('bakim') ? [g('bakimBaslik').textContent, g('bakimMetin').textContent] : null,
      govde: document.body.className,
      demo: gorunur('demo'),
      yol: location.pathname + location.hash,
    };
  });
}

export const UZAK = '20260928.1200-6742383';

// A GameStatus as "oyun_durumu" answers it: nothing installed, an update offered.
export function durum(ek = {}) {
  return {
    hazir: false,
    kurulu: false,
    yerel_surum: null,
    uzak_surum: UZAK,
    boyut: 300068451,
    kabuk: null,
    notlar: null,
    yarim: 0,
    hata: null,
    ...ek,
  };
}

// One browser per test file; `ac(t, secenek)` gives a test its own servers and
// page, closed when the test ends.
export function ortam() {
  let tarayici;
  before(async () => {
    tarayici = await tarayiciAc();
  });
  after(() => tarayici.close());
  return async function ac(t, secenek) {
    const sunucu = await sunucularAc();
    if (secenek.sunucuDurumu) sunucu.kayit.durum = secenek.sunucuDurumu;
    const p = await sayfaAc(tarayici, sunucu, secenek);
    t.after(async () => {
      await p.kapat();
      await sunucu.kapat();
    });
    return { ...p, sunucu };
  };
}

// The positive step after a negative one ("the page did not call X"): a marker call through the
// page's bridge, made after the page's event handlers so far and the promise chains they
// started have run. The page's calls are recorded in the order made, so once the marker is in,
// every call the page made before it is in too. Markers are left out of komutlar().
const ISARET = '__isaret-';
let isaretler = 0;
export async function sonrasi(p) {
  const ad = ISARET + ++isaretler;
  await p.sayfa.evaluate((ad) => {
    window.__KABUK__.core.invoke(ad).catch(() => {});
  }, ad);
  await bekle(() => p.olaylar.invoke.some((c) => c.ad === ad), 'the marker call');
}
