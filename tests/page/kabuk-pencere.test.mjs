// Launcher page: the shell's own update, and the window mode and monitor the game stored.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ortam, bekle, ekran, durum, sonrasi, MB, TR } from './harness.mjs';

const ac = ortam();

describe('shell update', () => {
  test('a newer shell is downloaded with its own events and the game status is never asked', async (t) => {
    const p = await ac(t, { kopru: { surum: '1.0.20', cevaplar: { kabuk_denetle: { deger: '1.0.21' }, kabuk_guncelle: { bekle: true } } } });
    await bekle(() => p.komutlar().includes('kabuk_guncelle'), 'kabuk_guncelle');
    let e = await ekran(p.sayfa);
    assert.equal(e.not, 'Yeni sürüm mevcut, güncelleniyor.  (v1.0.21)');
    assert.deepEqual([e.asama, e.yuzde], [TR.kabukIniyor, '0%']);
    await bekle(() => p.sunucu.raporlar('kabuk-guncelleme').length, 'report');
    assert.equal(p.sunucu.raporlar('kabuk-guncelleme')[0].m, '1.0.20 -> 1.0.21');

    const yay = (payload) => p.sayfa.evaluate((pl) => __sahte.yay('kabuk-ilerleme', pl), payload);
    await yay({ asama: 'indiriliyor', inen: 2 * MB, toplam: 4 * MB, yuzde: 50 });
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde, e.ayrinti], [TR.kabukIniyor, '50%', '2 / 4 MB']);
    await yay({ asama: 'kuruluyor', inen: 0, toplam: 0, yuzde: 100 });
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde, e.ayrinti], [TR.kabukKuruluyor, '100%', '']);

    // Should the command answer after all, the flow ends where the shell left it.
    await p.sayfa.evaluate(() => __sahte.coz('kabuk_guncelle', null));
    await sonrasi(p);
    assert.deepEqual(p.komutlar(), ['kabuk_denetle', 'kabuk_guncelle']);
    assert.equal((await ekran(p.sayfa)).asama, TR.kabukKuruluyor);
  });

  test('no update, or a failing check or update, goes on to the game status', async (t) => {
    const cases = [
      { ad: 'null', cevaplar: { kabuk_denetle: { deger: null } }, komutlar: ['kabuk_denetle'], rapor: null },
      { ad: 'check fails', cevaplar: { kabuk_denetle: { hata: 'guncelleme denetlenemedi: 404' } }, komutlar: ['kabuk_denetle'], rapor: 'guncelleme denetlenemedi: 404' },
      { ad: 'command missing', cevaplar: {}, komutlar: ['kabuk_denetle'], rapor: 'Command kabuk_denetle not found' },
      {
        ad: 'update fails',
        cevaplar: { kabuk_denetle: { deger: '1.0.21' }, kabuk_guncelle: { hata: 'imza gecersiz' } },
        komutlar: ['kabuk_denetle', 'kabuk_guncelle'],
        rapor: 'imza gecersiz',
      },
    ];
    for (const c of cases) {
      await t.test(c.ad, async (t) => {
        const p = await ac(t, { kopru: { cevaplar: { ...c.cevaplar, oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } } });
        await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
        assert.deepEqual(p.komutlar(), [...c.komutlar, 'oyun_durumu', 'oyun_indir']);
        if (c.rapor === null) {
          assert.equal(p.sunucu.raporlar('kabuk-hata').length, 0);
        } else {
          await bekle(() => p.sunucu.raporlar('kabuk-hata').length, 'kabuk-hata report');
          assert.equal(p.sunucu.raporlar('kabuk-hata')[0].m, c.rapor);
        }
      });
    }
  });
});

describe('bounded wait on the shell update', () => {
  const SAAT = Date.parse('2026-12-17T10:00:00Z');
  const yay = (p, payload) => p.sayfa.evaluate((pl) => __sahte.yay('kabuk-ilerleme', pl), payload);

  test('a check or an update that stays silent is left for the game after its time', async (t) => {
    const cases = [
      { ad: 'check', cevaplar: { kabuk_denetle: { bekle: true } }, bekleyen: 'kabuk_denetle', sure: 30000 },
      {
        ad: 'update',
        cevaplar: { kabuk_denetle: { deger: '1.0.21' }, kabuk_guncelle: { bekle: true } },
        bekleyen: 'kabuk_guncelle',
        sure: 90000,
      },
    ];
    for (const c of cases) {
      await t.test(c.ad, async (t) => {
        const hazir = durum({ hazir: true, kurulu: true, yerel_surum: 'x' });
        const p = await ac(t, { saat: SAAT, kopru: { cevaplar: { ...c.cevaplar, oyun_durumu: { deger: hazir } } } });
        await bekle(() => p.komutlar().includes(c.bekleyen), c.bekleyen);
        await p.sayfa.clock.runFor(c.sure - 1);
        assert.ok(!p.komutlar().includes('oyun_durumu'), 'went on before its time');
        await p.sayfa.clock.runFor(1);
        await bekle(() => p.sunucu.kayit.sayfaIstekleri.includes('/index.html'), 'the game');
        await bekle(() => p.sunucu.raporlar('kabuk-hata').length, 'kabuk-hata report');
        assert.equal(p.sunucu.raporlar('kabuk-hata')[0].m, c.bekleyen + ': ' + c.sure / 1000 + ' s icinde cevap yok');
      });
    }
  });

  test('each progress event of the update gives it its time again; once left, its events move nothing', async (t) => {
    const p = await ac(t, {
      saat: SAAT,
      kopru: { cevaplar: { kabuk_denetle: { deger: '1.0.21' }, kabuk_guncelle: { bekle: true }, oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } },
    });
    await bekle(() => p.komutlar().includes('kabuk_guncelle'), 'kabuk_guncelle');
    await p.sayfa.clock.runFor(60000);
    await yay(p, { asama: 'indiriliyor', inen: 1 * MB, toplam: 4 * MB, yuzde: 25 });
    await p.sayfa.clock.runFor(89999);
    assert.ok(!p.komutlar().includes('oyun_durumu'), 'a moving update was left');
    assert.deepEqual([(await ekran(p.sayfa)).asama, (await ekran(p.sayfa)).yuzde], [TR.kabukIniyor, '25%']);
    await p.sayfa.clock.runFor(1);
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    assert.deepEqual(p.komutlar(), ['kabuk_denetle', 'kabuk_guncelle', 'oyun_durumu', 'oyun_indir']);
    const e = await ekran(p.sayfa);
    await yay(p, { asama: 'indiriliyor', inen: 3 * MB, toplam: 4 * MB, yuzde: 75 });
    await yay(p, { asama: 'kuruluyor', inen: 0, toplam: 0, yuzde: 100 });
    const sonra = await ekran(p.sayfa);
    assert.deepEqual([sonra.asama, sonra.yuzde, sonra.ayrinti], [e.asama, e.yuzde, e.ayrinti]);
  });
});

describe('window task', () => {
  const monitorler = [
    { name: 'DP-1', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
    { name: 'HDMI-1', position: { x: 1920, y: -200 }, size: { width: 2560, height: 1440 } },
  ];
  const cases = [
    {
      ad: 'windowed mode without a monitor leaves fullscreen and shows decorations',
      depo: { 'qm-pencere-kipi': 'pencere' },
      kopru: { tamEkran: true, monitorler },
      pencere: [],
      komutlar: [
        ['plugin:window|set_fullscreen', { label: 'oyun', value: false }],
        ['plugin:window|set_decorations', { label: 'oyun', value: true }],
      ],
    },
    {
      ad: 'a stored monitor moves a fullscreen window there and back to fullscreen',
      depo: { 'qm-monitor': 'HDMI-1' },
      kopru: { tamEkran: true, monitorler, mevcutMonitor: monitorler[0] },
      pencere: [['isFullscreen'], ['setFullscreen', false], ['setPosition', 1960, -160], ['setFullscreen', true]],
      komutlar: [],
    },
    {
      ad: 'a stored monitor in windowed mode moves the window and stays windowed',
      depo: { 'qm-monitor': 'HDMI-1', 'qm-pencere-kipi': 'pencere' },
      kopru: { tamEkran: true, monitorler, mevcutMonitor: null },
      pencere: [['isFullscreen'], ['setFullscreen', false], ['setPosition', 1960, -160]],
      komutlar: [
        ['plugin:window|set_fullscreen', { label: 'oyun', value: false }],
        ['plugin:window|set_decorations', { label: 'oyun', value: true }],
      ],
    },
    {
      ad: 'the monitor the window is on already moves nothing',
      depo: { 'qm-monitor': 'DP-1' },
      kopru: { tamEkran: true, monitorler, mevcutMonitor: monitorler[0] },
      pencere: [],
      komutlar: [],
    },
    {
      ad: 'an unknown monitor name moves nothing',
      depo: { 'qm-monitor': 'dp-1' },
      kopru: { tamEkran: true, monitorler },
      pencere: [],
      komutlar: [],
    },
  ];
  for (const c of cases) {
    test(c.ad, async (t) => {
      const p = await ac(t, {
        depo: c.depo,
        kopru: { ...c.kopru, cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true }, 'plugin:window|set_fullscreen': { deger: null }, 'plugin:window|set_decorations': { deger: null } } },
      });
      const pencereKomutlari = () => p.olaylar.invoke.filter((c) => c.ad.startsWith('plugin:')).map((c) => [c.ad, c.argumanlar]);
      await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
      await bekle(() => p.olaylar.pencere.length >= c.pencere.length && pencereKomutlari().length >= c.komutlar.length, 'window steps');
      await sonrasi(p); // nothing more may follow
      assert.deepEqual(p.olaylar.pencere, c.pencere);
      assert.deepEqual(pencereKomutlari(), c.komutlar);
      assert.equal(p.sunucu.raporlar('pencere-kipi-hata').length, 0);
    });
  }

  test('a refused window command is reported and the flow goes on', async (t) => {
    const p = await ac(t, {
      depo: { 'qm-pencere-kipi': 'pencere' },
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } },
    });
    await bekle(() => p.sunucu.raporlar('pencere-kipi-hata').length, 'pencere-kipi-hata report');
    // A rejected command gives a bare text: the report carries the (empty) message only.
    assert.equal(p.sunucu.raporlar('pencere-kipi-hata')[0].m, '');
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
  });
});

