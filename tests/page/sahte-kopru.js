// The launcher page's surroundings as the page tests play them, run in the page before its own
// script: the shell bridge (sahteKopru), the network connection (sahteBaglanti) and the API
// server's status answer (sahteSunucu). A classic script of function declarations, shared by
// the tests in headless Chromium (harness.mjs) and the layout test in the program's own web
// view (tests/app/launcher_layout_test.cpp).

// `ayar`:
//   cevaplar: {command: answer | [answer, ...]} where an answer is {deger: v}
//     (resolve), {hata: text} (reject with the bare text, as the shell does) or
//     {bekle: true} (pending until the test settles it); a list is used in turn
//     and its last answer repeats, going on where it stood across reloads of the
//     page (the shell outlives them); a command not listed rejects "Command X not found".
//   surum: the shell version (default "1.0.20"); surumHata: make the read fail.
//   monitorler, mevcutMonitor, tamEkran: what the window operations see.
//   dinlemeHatasi: make event.listen reject with this Error message.
//   komutYok: give a bridge without its command part.
function sahteKopru(ayar) {
  const kayit = (tur, veri) => window.__kayit && window.__kayit(tur, veri);
  kayit('belge', { yol: location.pathname, tarih: history.length });
  // Kept in the tab's session storage, so that a reload goes on with the next answer.
  const SIRA_ANAHTARI = '__sahteSiralar';
  const siralar = JSON.parse(sessionStorage.getItem(SIRA_ANAHTARI) || '{}');
  const bekleyenler = {};
  const dinleyiciler = {};
  const cagrilar = [];
  function cevapla(ad, argumanlar) {
    kayit('invoke', { ad, argumanlar: argumanlar === undefined ? null : argumanlar });
    cagrilar.push(ad);
    let cevap = (ayar.cevaplar || {})[ad];
    if (Array.isArray(cevap)) {
      const i = siralar[ad] || 0;
      siralar[ad] = i + 1;
      sessionStorage.setItem(SIRA_ANAHTARI, JSON.stringify(siralar));
      cevap = cevap[Math.min(i, cevap.length - 1)];
    }
    if (cevap === undefined) return Promise.reject('Command ' + ad + ' not found');
    if (cevap.bekle) return new Promise((coz, red) => (bekleyenler[ad] = bekleyenler[ad] || []).push({ coz, red }));
    if ('hata' in cevap) return Promise.reject(cevap.hata);
    return Promise.resolve(cevap.deger);
  }
  const pencere = {
    label: 'oyun',
    isFullscreen: async () => {
      kayit('pencere', ['isFullscreen']);
      return !!ayar.tamEkran;
    },
    setFullscreen: async (deger) => {
      kayit('pencere', ['setFullscreen', deger]);
    },
    setPosition: async (x, y) => {
      kayit('pencere', ['setPosition', x, y]);
    },
    currentMonitor: async () => ayar.mevcutMonitor || null,
  };
  const kopru = {
    app: {
      getVersion: () => (ayar.surumHata ? Promise.reject(new Error('surum yok')) : Promise.resolve(ayar.surum || '1.0.20')),
    },
    event: {
      listen: (ad, isleyici) => {
        kayit('listen', ad);
        if (ayar.dinlemeHatasi) return Promise.reject(new Error(ayar.dinlemeHatasi));
        (dinleyiciler[ad] = dinleyiciler[ad] || []).push(isleyici);
        return Promise.resolve(() => {});
      },
    },
    window: {
      getCurrentWindow: () => pencere,
      availableMonitors: async () => ayar.monitorler || [],
    },
    core: ayar.komutYok ? {} : { invoke: cevapla },
  };
  window.__KABUK__ = kopru;
  // Test handles: settle a pending command, emit an event.
  window.__sahte = {
    coz: (ad, deger) => bekleyenler[ad].shift().coz(deger),
    reddet: (ad, metin) => bekleyenler[ad].shift().red(metin),
    bekleyen: (ad) => (bekleyenler[ad] || []).length,
    komutlar: () => cagrilar.slice(),
    yay: (ad, payload) => (dinleyiciler[ad] || []).forEach((f) => f({ event: ad, payload })),
  };
}

// navigator.connection of the given type; __baglantiDegistir(type) changes it.
function sahteBaglanti(tur) {
  const hedef = new EventTarget();
  hedef.type = tur;
  Object.defineProperty(navigator, 'connection', { configurable: true, get: () => hedef });
  window.__baglantiDegistir = (yeni) => {
    hedef.type = yeni;
    hedef.dispatchEvent(new Event('change'));
  };
}

// The status poll ("/api/player/online-count") answered without a server: {kod, govde} (govde
// as text or as a value written as JSON). Other requests go out as they are.
function sahteSunucu(durum) {
  const asil = window.fetch.bind(window);
  window.fetch = (adres, secenek) => {
    if (!String(adres).endsWith('/api/player/online-count')) return asil(adres, secenek);
    const govde = typeof durum.govde === 'string' ? durum.govde : JSON.stringify(durum.govde);
    return Promise.resolve(new Response(govde, { status: durum.kod, headers: { 'Content-Type': 'application/json' } }));
  };
}
