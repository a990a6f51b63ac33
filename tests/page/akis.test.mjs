// Start flow of the launcher page against a fake shell bridge: the game status,
// the download with its progress events, install errors, retry and repair.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ortam, bekle, ekran, durum, UZAK, MB, TR } from './harness.mjs';

const ac = ortam();

const oyunaGitti = (p) => bekle(() => p.sunucu.kayit.sayfaIstekleri.includes('/index.html'), 'navigation to the game');

describe('game status', () => {
  test('hazir leaves for the game at once, replacing the history entry', async (t) => {
    // The clock stands still: a finish with its 900 ms wait could not leave.
    const p = await ac(t, {
      saat: Date.parse('2026-12-17T10:00:00Z'),
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ hazir: true, kurulu: true, yerel_surum: UZAK, notlar: { tr: ['yeni'] } }) } } },
    });
    await oyunaGitti(p);
    await bekle(() => p.olaylar.belge.length === 2, 'the game page');
    const [kabuk, oyun] = p.olaylar.belge;
    assert.deepEqual([kabuk.yol, oyun.yol], ['/kabuk.html', '/index.html']);
    assert.equal(oyun.tarih, kabuk.tarih, 'the launcher left no history entry');
    assert.deepEqual(p.komutlar(), ['kabuk_denetle', 'oyun_durumu']);
  });

  test('no server and nothing installed shows sunucuYok and the servers\' failures, retry only', async (t) => {
    const hata = 'https://a.example: baglanti reddedildi | https://b.example: zaman asimi';
    const p = await ac(t, { kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ uzak_surum: null, boyut: 0, hata }) } } } });
    await bekle(async () => (await ekran(p.sayfa)).hata, 'error text');
    const e = await ekran(p.sayfa);
    assert.equal(e.hata, TR.sunucuYok + '\n' + hata);
    assert.equal(e.asama, TR.durdu);
    assert.deepEqual(e.dugmeler, ['tekrar']);
    assert.match(e.govde, /is-hata/);
    assert.ok(!p.komutlar().includes('oyun_indir'));
  });

  test('no server but a version installed leaves for the game', async (t) => {
    const p = await ac(t, {
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ uzak_surum: null, kurulu: true, yerel_surum: 'eski', boyut: 0, hata: 'x: y' }) } } },
    });
    await oyunaGitti(p);
    assert.ok(!p.komutlar().includes('oyun_indir'));
  });

  test('the status is reported and the package version joins the corner text', async (t) => {
    const p = await ac(t, {
      kopru: { surum: '1.0.20', cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ kurulu: true, yerel_surum: 'eski.1', yarim: 0 }) }, oyun_indir: { bekle: true } } },
    });
    await bekle(() => p.sunucu.raporlar('durum').length, 'durum report');
    assert.equal(p.sunucu.raporlar('durum')[0].m, `hazir=false yerel=eski.1 uzak=${UZAK} yarim=0 hata=null`);
    assert.equal((await ekran(p.sayfa)).surum, 'İstemci v1.0.20  ·  Paket eski.1');
    assert.equal(p.sunucu.raporlar('basladi')[0].m, 'v=1.0.20 android=false ');
  });
});

describe('download', () => {
  test('the note tells why it downloads; a resume starts the gauge at the part on disk', async (t) => {
    const cases = [
      { ad: 'first install', d: durum(), not: 'İlk kurulum: oyun dosyaları cihazına indiriliyor.Boyut: 286 MB', yuzde: '0%', rapor: UZAK },
      { ad: 'update', d: durum({ kurulu: true, yerel_surum: 'eski' }), not: 'Yeni sürüm mevcut, güncelleniyor.Boyut: 286 MB', yuzde: '0%', rapor: UZAK },
      {
        ad: 'resume',
        d: durum({ boyut: 30 * MB, yarim: 12 * MB }),
        not: 'Kaldığı yerden devam ediliyor (12 MB inmişti).Boyut: 30 MB',
        yuzde: '40%',
        rapor: `${UZAK} devam ${12 * MB}`,
      },
    ];
    for (const c of cases) {
      await t.test(c.ad, async (t) => {
        const p = await ac(t, { kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: c.d }, oyun_indir: { bekle: true } } } });
        await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
        const e = await ekran(p.sayfa);
        assert.equal(e.not, c.not);
        assert.match(e.notHtml, /<br>.*<b>\d+ MB<\/b>$/);
        assert.equal(e.yuzde, c.yuzde);
        assert.equal(e.asama, TR.iniyor);
        await bekle(() => p.sunucu.raporlar('indirme-basliyor').length, 'indirme-basliyor report');
        assert.equal(p.sunucu.raporlar('indirme-basliyor')[0].m, c.rapor);
      });
    }
  });

  test('progress events move the gauge; the answer finishes and leaves after 900 ms', async (t) => {
    const p = await ac(t, {
      saat: Date.parse('2026-12-17T10:00:00Z'),
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ notlar: { tr: ['a'] } }) }, oyun_indir: { bekle: true } } },
    });
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    const yay = (payload) => p.sayfa.evaluate((pl) => __sahte.yay('oyun-ilerleme', pl), payload);

    await yay({ asama: 'indiriliyor', inen: 150 * MB, toplam: 300 * MB, yuzde: 50 });
    let e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde, e.ayrinti], [TR.iniyor, '50%', '150 / 300 MB']);

    await yay({ asama: 'aciliyor', inen: 100, toplam: 400, yuzde: 25 });
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde, e.ayrinti], [TR.aciliyor, '25%', '']);

    // "bitti" is learnt from the command's answer, not from the event.
    await yay({ asama: 'bitti', inen: 1, toplam: 1, yuzde: 100 });
    assert.equal((await ekran(p.sayfa)).yuzde, '25%');

    await p.sayfa.evaluate(() => __sahte.coz('oyun_indir', 'yeni'));
    await bekle(() => p.sunucu.raporlar('indirme-bitti').length, 'indirme-bitti report');
    assert.equal(p.sunucu.raporlar('indirme-bitti')[0].m, UZAK);
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde], [TR.hazir, '100%']);
    assert.match(e.govde, /is-bitti/);

    await p.sayfa.clock.runFor(899);
    assert.ok(!p.sunucu.kayit.sayfaIstekleri.includes('/index.html'), 'left before 900 ms');
    await p.sayfa.clock.runFor(1);
    await oyunaGitti(p);
  });

  test('a failed subscription is reported and the install still runs', async (t) => {
    const p = await ac(t, {
      kopru: { dinlemeHatasi: 'olay yok', cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } },
    });
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    await bekle(() => p.sunucu.raporlar('dinleyici-hata').length, 'dinleyici-hata report');
    assert.equal(p.sunucu.raporlar('dinleyici-hata')[0].m, 'olay yok');
  });
});

describe('an install that is already running', () => {
  const SURUYOR = 'baska bir kurulum suruyor';
  const yay = (p, payload) => p.sayfa.evaluate((pl) => __sahte.yay('oyun-ilerleme', pl), payload);

  test('a reload during an install shows the running install and reaches the game when it ends', async (t) => {
    const p = await ac(t, {
      kopru: {
        cevaplar: {
          kabuk_denetle: { deger: null },
          oyun_durumu: [{ deger: durum() }, { deger: durum() }, { deger: durum({ hazir: true, kurulu: true, yerel_surum: UZAK }) }],
          oyun_indir: [{ bekle: true }, { hata: SURUYOR }],
        },
      },
    });
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    await yay(p, { asama: 'indiriliyor', inen: 90 * MB, toplam: 300 * MB, yuzde: 30 });
    await p.sayfa.reload();
    await bekle(() => p.sunucu.raporlar('kurulum-suruyor').length, 'kurulum-suruyor report');
    assert.equal(p.sunucu.raporlar('kurulum-suruyor')[0].m, UZAK);

    // The install the first page started still sends its progress: the reloaded page shows
    // it, with no error and nothing to press.
    await yay(p, { asama: 'indiriliyor', inen: 180 * MB, toplam: 300 * MB, yuzde: 60 });
    let e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde, e.ayrinti, e.hata, e.dugmeler], [TR.iniyor, '60%', '180 / 300 MB', '', []]);
    assert.doesNotMatch(e.govde, /is-hata/);
    await yay(p, { asama: 'aciliyor', inen: 50, toplam: 100, yuzde: 50 });
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde], [TR.aciliyor, '50%']);
    assert.equal(p.komutlar().filter((k) => k === 'oyun_durumu').length, 2, 'no status while it runs');

    // It ends ("bitti", then "sonlandi" once its lock is free, as the shell sends them): the
    // status is read again, and the game is ready.
    await p.sayfa.evaluate((son) => son.forEach((pl) => __sahte.yay('oyun-ilerleme', pl)), [
      { asama: 'bitti', inen: 300 * MB, toplam: 300 * MB, yuzde: 100 },
      { asama: 'sonlandi', inen: 0, toplam: 0, yuzde: 0 },
    ]);
    await oyunaGitti(p);
    assert.deepEqual(p.komutlar().slice(3), ['kabuk_denetle', 'oyun_durumu', 'oyun_indir', 'kabuk_denetle', 'oyun_durumu']);
    assert.equal(p.sunucu.raporlar('catch').length, 0);
  });

  test('a running install that failed leads to an install of the page\'s own', async (t) => {
    const p = await ac(t, {
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: [{ hata: SURUYOR }, { bekle: true }] } },
    });
    await bekle(() => p.sunucu.raporlar('kurulum-suruyor').length, 'kurulum-suruyor report');
    await yay(p, { asama: 'sonlandi', inen: 0, toplam: 0, yuzde: 0 });
    await bekle(() => p.komutlar().filter((k) => k === 'oyun_indir').length === 2, 'the page\'s own install');
    assert.deepEqual(p.komutlar(), ['kabuk_denetle', 'oyun_durumu', 'oyun_indir', 'kabuk_denetle', 'oyun_durumu', 'oyun_indir']);
    assert.equal((await ekran(p.sayfa)).hata, '');
  });

  test('an end that comes before the refusal is not missed', async (t) => {
    const p = await ac(t, {
      kopru: {
        cevaplar: {
          kabuk_denetle: { deger: null },
          oyun_durumu: [{ deger: durum() }, { deger: durum({ hazir: true, kurulu: true, yerel_surum: UZAK }) }],
          oyun_indir: { bekle: true },
        },
      },
    });
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    await yay(p, { asama: 'sonlandi', inen: 0, toplam: 0, yuzde: 0 });
    await p.sayfa.evaluate((metin) => __sahte.reddet('oyun_indir', metin), SURUYOR);
    await oyunaGitti(p);
  });

  test('a running install that falls silent for 30 s is looked at again', async (t) => {
    const p = await ac(t, {
      saat: Date.parse('2026-12-17T10:00:00Z'),
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: [{ hata: SURUYOR }, { bekle: true }] } },
    });
    await bekle(() => p.sunucu.raporlar('kurulum-suruyor').length, 'kurulum-suruyor report');
    await p.sayfa.clock.runFor(20000);
    // An event starts the 30 s again.
    await yay(p, { asama: 'indiriliyor', inen: 1, toplam: 2, yuzde: 50 });
    await p.sayfa.clock.runFor(29999);
    assert.equal(p.komutlar().filter((k) => k === 'oyun_durumu').length, 1, 'looked again too early');
    await p.sayfa.clock.runFor(1);
    await bekle(() => p.komutlar().filter((k) => k === 'oyun_indir').length === 2, 'the status again, then an install');
  });
});

describe('errors, retry and repair', () => {
  test('network failures offer retry only; other install errors offer repair too', async (t) => {
    const cases = [
      ['indirme koptu: connection reset by peer', ['tekrar']],
      ['indirme baslamadi: https://u.example/p.zip: dns', ['tekrar']],
      ['surum alinamadi: 503 Service Unavailable', ['tekrar']],
      ['paket bozuk indi (5/10 bayt), tekrar dene', ['tekrar', 'onar']],
      ['Indirme koptu: letter case differs', ['tekrar', 'onar']],
    ];
    for (const [metin, dugmeler] of cases) {
      await t.test(metin, async (t) => {
        const p = await ac(t, { kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: { hata: metin } } } });
        await bekle(async () => (await ekran(p.sayfa)).hata, 'error text');
        const e = await ekran(p.sayfa);
        assert.equal(e.hata, metin);
        assert.deepEqual(e.dugmeler, dugmeler);
        assert.equal(e.asama, TR.durdu);
        await bekle(() => p.sunucu.raporlar('catch').length, 'catch report');
        assert.equal(p.sunucu.raporlar('catch')[0].m, metin);
      });
    }
  });

  test('repair asks once, then deletes and runs the flow again', async (t) => {
    const p = await ac(t, {
      kopru: {
        cevaplar: {
          kabuk_denetle: { deger: null },
          oyun_durumu: { deger: durum() },
          oyun_indir: [{ hata: 'paket bozuk indi (5/10 bayt), tekrar dene' }, { bekle: true }],
          oyun_onar: { deger: null },
        },
      },
    });
    await bekle(async () => (await ekran(p.sayfa)).dugmeler.includes('onar'), 'repair button');
    assert.equal((await ekran(p.sayfa)).onar, TR.onar);
    await p.sayfa.click('#onar');
    assert.equal((await ekran(p.sayfa)).onar, TR.onarEmin);
    assert.ok(!p.komutlar().includes('oyun_onar'), 'the first click only asks');
    await p.sayfa.click('#onar');
    await bekle(() => p.komutlar().filter((k) => k === 'oyun_indir').length === 2, 'second install');
    assert.deepEqual(p.komutlar(), ['kabuk_denetle', 'oyun_durumu', 'oyun_indir', 'oyun_onar', 'kabuk_denetle', 'oyun_durumu', 'oyun_indir']);
    assert.equal(p.sunucu.raporlar('onar').length, 1);
    assert.equal((await ekran(p.sayfa)).hata, '');
  });

  test('retry runs the flow again without subscribing twice', async (t) => {
    const p = await ac(t, {
      kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: [{ hata: 'indirme koptu: x' }, { bekle: true }] } },
    });
    await bekle(async () => (await ekran(p.sayfa)).dugmeler.includes('tekrar'), 'retry button');
    await p.sayfa.click('#tekrar');
    await bekle(() => p.komutlar().filter((k) => k === 'oyun_indir').length === 2, 'second install');
    const e = await ekran(p.sayfa);
    assert.deepEqual([e.hata, e.dugmeler, e.asama], ['', [], TR.iniyor]);
    assert.doesNotMatch(e.govde, /is-hata/);
    assert.deepEqual(p.olaylar.listen, ['oyun-ilerleme', 'kabuk-ilerleme']);
    assert.equal(p.sunucu.kayit.apiIstekleri.filter((a) => a.startsWith('/api/')).length, 1, 'the poll is not started again');
  });

  test('"#onar" repairs once, drops the fragment and then runs the flow; a reload does not repair again', async (t) => {
    const p = await ac(t, {
      parca: '#onar',
      kopru: { cevaplar: { oyun_onar: { deger: null }, kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } },
    });
    await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    assert.deepEqual(p.komutlar(), ['oyun_onar', 'kabuk_denetle', 'oyun_durumu', 'oyun_indir']);
    assert.equal((await ekran(p.sayfa)).yol, '/kabuk.html');
    assert.equal(p.sunucu.raporlar('basladi')[0].m, 'v=1.0.20 android=false #onar');

    await p.sayfa.reload();
    await bekle(() => p.komutlar().filter((k) => k === 'oyun_indir').length === 2, 'flow after reload');
    assert.equal(p.komutlar().filter((k) => k === 'oyun_onar').length, 1);
  });

  test('a failed repair shows its text with retry only', async (t) => {
    const p = await ac(t, { parca: '#onar', kopru: { cevaplar: { oyun_onar: { hata: 'oyun silinemedi: Permission denied (os error 13)' } } } });
    await bekle(async () => (await ekran(p.sayfa)).hata, 'error text');
    const e = await ekran(p.sayfa);
    assert.equal(e.hata, 'oyun silinemedi: Permission denied (os error 13)');
    assert.deepEqual(e.dugmeler, ['tekrar']);
    assert.deepEqual(p.komutlar(), ['oyun_onar']);
  });

  test('a fault of the script itself ends in the error state with its message', async (t) => {
    // A status that is no object: reading its members throws a TypeError.
    const p = await ac(t, { kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: null } } } });
    await bekle(async () => (await ekran(p.sayfa)).hata, 'error text');
    const e = await ekran(p.sayfa);
    assert.match(e.hata, /null/);
    assert.deepEqual(e.dugmeler, ['tekrar', 'onar']);
    await bekle(() => p.sunucu.raporlar('catch').length, 'catch report');
    assert.equal(p.sunucu.raporlar('catch')[0].m, e.hata);
  });
});

