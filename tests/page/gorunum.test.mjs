// Launcher page display: gauge clamping, the detail line with speed and time left,
// release notes, language choice, the server-status poll with its maintenance
// banner, and the report requests with the two page-wide report handlers.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ortam, bekle, ekran, durum, MB } from './harness.mjs';

const ac = ortam();
const SAAT = Date.parse('2026-12-17T10:00:00Z');

// A page whose flow waits on the status, so that the test alone drives the screen.
const bosSayfa = (t, ek = {}) => ac(t, { ...ek, kopru: { ...(ek.kopru || {}), cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { bekle: true } } } });

test('ilerlet clamps to 0..100 and sets ring, bar and percentage', async (t) => {
  const p = await bosSayfa(t);
  const cases = [
    [-5, { yuzde: '0%', cubuk: '0%', halka: '578' }],
    [250, { yuzde: '100%', cubuk: '100%', halka: '0' }],
    [50, { yuzde: '50%', cubuk: '50%', halka: '289' }],
    [33.36, { yuzde: '33%', cubuk: '33.4%', halka: String(578 * (1 - 0.3336)) }],
    ['x', { yuzde: '0%', cubuk: '0%', halka: '578' }],
  ];
  for (const [girdi, beklenen] of cases) {
    const e = await p.sayfa.evaluate((g) => {
      ilerlet(g, 'etiket');
      const el = (id) => document.getElementById(id);
      return { yuzde: el('yuzde').textContent, cubuk: el('cubuk').style.width, halka: el('halka').style.strokeDashoffset, hale: el('hale').style.strokeDashoffset };
    }, girdi);
    assert.equal(e.hale, e.halka, 'both ring circles move together');
    delete e.hale;
    // The browser writes "50.0%" back as "50%"; compare as numbers.
    assert.equal(parseFloat(e.cubuk), parseFloat(beklenen.cubuk), `bar for ${girdi}`);
    assert.equal(e.yuzde, beklenen.yuzde, `percentage for ${girdi}`);
    assert.ok(Math.abs(parseFloat(e.halka) - parseFloat(beklenen.halka)) < 1e-3, `ring for ${girdi}: ${e.halka}`);
  }
});

test('the look follows the screen: sizes on small screens, no motion when reduced', async (t) => {
  const cases = [
    { ad: 'desktop', ekran: { width: 1600, height: 900 }, boy: ['224px', '96px', '280px'], hareket: 'don' },
    { ad: 'narrow', ekran: { width: 480, height: 800 }, boy: ['170px', '74px', '220px'], hareket: 'don' },
    { ad: 'low', ekran: { width: 1024, height: 500 }, boy: ['170px', '74px', '220px'], hareket: 'don' },
    { ad: 'reduced motion', ekran: { width: 1600, height: 900 }, azHareket: true, boy: ['224px', '96px', '280px'], hareket: 'none' },
  ];
  for (const c of cases) {
    await t.test(c.ad, async (t) => {
      const p = await bosSayfa(t, { ekran: c.ekran, azHareket: c.azHareket });
      const sonuc = await p.sayfa.evaluate(() => {
        const stil = (secici) => getComputedStyle(document.querySelector(secici));
        return {
          boy: ['.gosterge', '.amblem', '.cubuk'].map((s) => stil(s).width),
          hareket: stil('.uydu-yol').animationName,
        };
      });
      assert.deepEqual(sonuc, { boy: c.boy, hareket: c.hareket });
    });
  }
});

test('the error state colours the ring and hides the satellite', async (t) => {
  const p = await bosSayfa(t);
  const oku = () =>
    p.sayfa.evaluate(() => [getComputedStyle(document.getElementById('halka')).stroke, getComputedStyle(document.querySelector('.uydu')).display]);
  assert.deepEqual(await oku(), ['rgb(79, 182, 255)', 'block']);
  await p.sayfa.evaluate(() => hataGoster('x', false));
  // The colour glides over 0.3 s.
  await bekle(async () => (await oku())[0] === 'rgb(255, 138, 122)', 'error colour');
  assert.equal((await oku())[1], 'none');
});

describe('detail line', () => {
  // Each step: [ms to wait first, bytes done, bytes in all]; answers the line after each.
  async function satirlar(p, adimlar) {
    const sonuc = [];
    for (const [ms, inen, toplam] of adimlar) {
      if (ms) await p.sayfa.clock.runFor(ms);
      sonuc.push(await p.sayfa.evaluate(([i, tp]) => {
        ayrintiYaz(i, tp);
        return document.getElementById('ayrinti').textContent;
      }, [inen, toplam]));
    }
    return sonuc;
  }

  test('amounts first; speed and time left once the samples span more than 400 ms', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT });
    const satir = await satirlar(p, [
      [0, 300 * MB, 600 * MB],
      [400, 304 * MB, 600 * MB],
      [100, 305 * MB, 600 * MB],
    ]);
    assert.deepEqual(satir, ['300 / 600 MB', '304 / 600 MB', '305 / 600 MB  ·  10,0 MB/sn  ·  kalan ~30 sn']);
  });

  test('time left: 89.6 s in seconds, 95 s in minutes, 0.2 s as 1 second', async (t) => {
    const cases = [
      [89.6, '10 / 906 MB  ·  10,0 MB/sn  ·  kalan ~90 sn'],
      [95, '10 / 960 MB  ·  10,0 MB/sn  ·  kalan ~2 dk'],
      [0.2, '10 / 12 MB  ·  10,0 MB/sn  ·  kalan ~1 sn'],
    ];
    for (const [kalan, beklenen] of cases) {
      await t.test(`${kalan} s`, async (t) => {
        const p = await bosSayfa(t, { saat: SAAT });
        // 10 MiB in 1 s, then `kalan` seconds' worth still to fetch.
        const toplam = 10 * MB + kalan * 10 * MB;
        const satir = await satirlar(p, [
          [0, 0, toplam],
          [1000, 10 * MB, toplam],
        ]);
        assert.equal(satir[1], beklenen);
      });
    }
  });

  test('English writes a decimal point and its own units', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT, dil: 'en-US' });
    const satir = await satirlar(p, [
      [0, 0, 100 * MB],
      [2000, 5 * MB, 100 * MB],
    ]);
    assert.equal(satir[1], '5 / 100 MB  ·  2.5 MB/s  ·  left ~38 s');
  });

  test('speed is measured over the last 3 s, not since the start', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT });
    // A burst of 100 MiB in the first second, then 1 MiB per second.
    const satir = await satirlar(p, [
      [0, 0, 1000 * MB],
      [1000, 100 * MB, 1000 * MB],
      [1000, 101 * MB, 1000 * MB],
      [1000, 102 * MB, 1000 * MB],
      [1000, 103 * MB, 1000 * MB],
      [1000, 104 * MB, 1000 * MB],
    ]);
    assert.match(satir[5], /  ·  1,0 MB\/sn  ·  kalan ~15 dk$/);
  });

  test('fewer bytes than before start a new measurement', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT });
    const satir = await satirlar(p, [
      [0, 0, 100 * MB],
      [1000, 50 * MB, 100 * MB],
      [1000, 10 * MB, 100 * MB],
      [300, 12 * MB, 100 * MB],
      [200, 13 * MB, 100 * MB],
    ]);
    assert.match(satir[1], /MB\/sn/);
    assert.equal(satir[2], '10 / 100 MB');
    assert.equal(satir[3], '12 / 100 MB');
    assert.equal(satir[4], '13 / 100 MB  ·  6,0 MB/sn  ·  kalan ~15 sn');
  });

  test('a shell download without a size shows 0 as the total and an empty time left', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT });
    const satir = await satirlar(p, [
      [0, 0, 0],
      [1000, 2 * MB, 0],
    ]);
    assert.equal(satir[1], '2 / 0 MB  ·  2,0 MB/sn  ·  kalan ');
  });

  test('the tilde of the time left sits at the height of a hyphen, not raised like an accent', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT });
    const satir = await satirlar(p, [
      [0, 0, 100 * MB],
      [1000, 10 * MB, 100 * MB],
    ]);
    assert.match(satir[1], /~9 sn$/);
    // Ink heights above the baseline, in the line's own font stack, large for precision.
    const [yaklasik, tire] = await p.sayfa.evaluate(async () => {
      const stil = getComputedStyle(document.getElementById('ayrinti'));
      const yazi = `${stil.fontWeight} 100px ${stil.fontFamily}`;
      await document.fonts.load(yazi, '~-');
      const c = document.createElement('canvas').getContext('2d');
      c.font = yazi;
      const orta = (h) => {
        const m = c.measureText(h);
        return (m.actualBoundingBoxAscent - m.actualBoundingBoxDescent) / 2;
      };
      return [orta('~'), orta('-')];
    });
    assert.ok(Math.abs(yaklasik - tire) < 10, `tilde middle at ${yaklasik}, hyphen middle at ${tire} (of 100)`);
  });

  test('a reset clears the measurement', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT });
    await satirlar(p, [[0, 0, 100 * MB]]);
    await p.sayfa.clock.runFor(1000);
    await p.sayfa.evaluate(() => sifirla());
    const satir = await satirlar(p, [[0, 50 * MB, 100 * MB]]);
    assert.equal(satir[0], '50 / 100 MB');
  });
});

describe('release notes', () => {
  const liste = (n) => Array.from({ length: n }, (_, i) => `madde ${i + 1}`);
  const cases = [
    { ad: 'the page language picks its list', depo: { qm_locale: 'tr' }, notlar: { en: ['e'], tr: ['t'] }, beklenen: ['t'] },
    { ad: 'another stored language falls back to en', depo: { qm_locale: 'de' }, notlar: { en: ['e'], tr: ['t'] }, beklenen: ['e'] },
    { ad: 'a stored language with its own list gets it', depo: { qm_locale: 'de' }, notlar: { de: ['d'], en: ['e'] }, beklenen: ['d'] },
    { ad: 'without en, tr', depo: { qm_locale: 'de' }, notlar: { tr: ['t'] }, beklenen: ['t'] },
    { ad: 'at most 6 entries', depo: { qm_locale: 'en' }, notlar: { en: liste(9) }, beklenen: liste(6) },
    { ad: 'entries as text', depo: { qm_locale: 'en' }, notlar: { en: [42, true, null] }, beklenen: ['42', 'true', 'null'] },
    { ad: 'an empty list hides the panel', depo: { qm_locale: 'en' }, notlar: { en: [] }, beklenen: null },
    { ad: 'a list that is no array hides the panel', depo: { qm_locale: 'en' }, notlar: { en: 'metin' }, beklenen: null },
    { ad: 'no notes hide the panel', depo: { qm_locale: 'en' }, notlar: null, beklenen: null },
  ];
  for (const c of cases) {
    test(c.ad, async (t) => {
      // Through the flow: the notes come with the status and show while downloading.
      const p = await ac(t, { depo: c.depo, kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ notlar: c.notlar }) }, oyun_indir: { bekle: true } } } });
      await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
      const e = await ekran(p.sayfa);
      assert.deepEqual(e.yenilikler, c.beklenen);
      if (c.beklenen) assert.equal(e.yenilikBaslik, c.depo.qm_locale === 'tr' ? 'Yenilikler' : "What's new");
    });
  }

  test('markup in a note is shown as text', async (t) => {
    const p = await bosSayfa(t);
    const sonuc = await p.sayfa.evaluate(() => {
      yenilikleriGoster({ tr: ['<img src=x onerror="window.__xss=1"><b>kalin</b>'], en: ['<i>x</i>'] });
      const li = document.querySelector('#yenilikListe li');
      return { metin: li.textContent, cocuk: li.children.length };
    });
    assert.deepEqual(sonuc, { metin: '<img src=x onerror="window.__xss=1"><b>kalin</b>', cocuk: 0 });
  });
});

test('language: the stored choice wins, else the browser language', async (t) => {
  const cases = [
    { depo: { qm_locale: 'tr' }, dil: 'en-US', lang: 'tr', tekrar: 'Tekrar dene' },
    { depo: { qm_locale: 'en' }, dil: 'tr-TR', lang: 'en', tekrar: 'Try again' },
    { depo: { qm_locale: 'de' }, dil: 'tr-TR', lang: 'en', tekrar: 'Try again' },
    { depo: { qm_locale: '' }, dil: 'tr-TR', lang: 'tr', tekrar: 'Tekrar dene' },
    { depo: undefined, dil: 'TR', lang: 'tr', tekrar: 'Tekrar dene' },
    { depo: undefined, dil: 'en-GB', lang: 'en', tekrar: 'Try again' },
  ];
  for (const c of cases) {
    await t.test(`${JSON.stringify(c.depo)} ${c.dil}`, async (t) => {
      const p = await bosSayfa(t, { depo: c.depo, dil: c.dil });
      const sonuc = await p.sayfa.evaluate(() => [document.documentElement.lang, document.getElementById('tekrar').textContent]);
      assert.deepEqual(sonuc, [c.lang, c.tekrar]);
    });
  }
});

describe('server status', () => {
  // Times in UTC; the test browser runs in Europe/Istanbul (UTC+3).
  const cases = [
    { ad: 'players online, grouped', govde: { count: 1234567 }, sunucu: '1.234.567 pilot çevrimiçi', bakim: null },
    { ad: 'no count counts 0', govde: {}, sunucu: '0 pilot çevrimiçi', bakim: null },
    {
      ad: 'scheduled maintenance: count and start time',
      govde: { count: 12, maintenance: { active: false, startsAt: '2026-12-17T18:30:00Z', reason: 'Yama' } },
      sunucu: '12 pilot çevrimiçi',
      bakim: ['Bakım planlandı', 'Yama · 21:30'],
    },
    { ad: 'inactive maintenance without a start time: no banner', govde: { count: 3, maintenance: { active: false } }, sunucu: '3 pilot çevrimiçi', bakim: null },
    { ad: 'active without an end: the reason alone', govde: { count: 5, maintenance: { active: true, reason: 'Donanım' } }, sunucu: 'Bakımda', bakim: ['Sunucu bakımda', 'Donanım'] },
    {
      ad: 'active: the reason in the page language and the end time',
      govde: { maintenance: { active: true, reason: 'genel', reasons: { tr: 'Veritabanı', en: 'Database' }, endsAt: '2026-12-17T19:05:00Z' } },
      sunucu: 'Bakımda',
      bakim: ['Sunucu bakımda', 'Veritabanı · Tahmini bitiş: 22:05'],
    },
    { ad: 'active without reason or end: the heading alone', govde: { maintenance: { active: true } }, sunucu: 'Bakımda', bakim: ['Sunucu bakımda', ''] },
    {
      ad: 'an unreadable time leaves the time out',
      govde: { maintenance: { active: true, reason: 'R', endsAt: 'yakında' } },
      sunucu: 'Bakımda',
      bakim: ['Sunucu bakımda', 'R'],
    },
    {
      ad: 'markup in a reason is shown as text',
      govde: { maintenance: { active: true, reason: '<b>kalin</b>' } },
      sunucu: 'Bakımda',
      bakim: ['Sunucu bakımda', '<b>kalin</b>'],
    },
  ];
  for (const c of cases) {
    test(c.ad, async (t) => {
      const p = await bosSayfa(t);
      p.sunucu.kayit.durum = { kod: 200, govde: c.govde };
      await p.sayfa.evaluate(() => sunucuDenetle());
      const e = await ekran(p.sayfa);
      assert.equal(e.sunucu, c.sunucu);
      assert.equal(e.sunucuBakim, c.sunucu === 'Bakımda');
      assert.deepEqual(e.bakim, c.bakim);
      assert.equal(await p.sayfa.evaluate(() => document.querySelectorAll('#bakim b, #sunucuMetin b').length), 1, 'only the count or word is bold');
    });
  }

  test('English groups in the American manner and shows a 24-hour time', async (t) => {
    const p = await bosSayfa(t, { dil: 'en-US' });
    p.sunucu.kayit.durum = { kod: 200, govde: { count: 1234567, maintenance: { active: false, startsAt: '2026-12-17T18:30:00Z', reasons: { en: 'Patch' } } } };
    await p.sayfa.evaluate(() => sunucuDenetle());
    const e = await ekran(p.sayfa);
    assert.equal(e.sunucu, '1,234,567 pilots online');
    assert.deepEqual(e.bakim, ['Maintenance scheduled', 'Patch · 21:30']);
  });

  test('polled at start and every 15 s; a failed poll hides the indicator and keeps the banner', async (t) => {
    const p = await bosSayfa(t, { saat: SAAT, sunucuDurumu: { kod: 200, govde: { count: 7, maintenance: { active: true, reason: 'R' } } } });
    const sorgular = () => p.sunucu.kayit.apiIstekleri.filter((a) => a === '/api/player/online-count').length;
    await bekle(async () => (await ekran(p.sayfa)).sunucu, 'first poll');
    assert.equal(sorgular(), 1);

    await p.sayfa.clock.runFor(14999);
    assert.equal(sorgular(), 1);
    p.sunucu.kayit.durum = { kod: 503, govde: { count: 9 } };
    await p.sayfa.clock.runFor(1);
    await bekle(async () => (await ekran(p.sayfa)).sunucu === null, 'indicator hidden');
    assert.equal(sorgular(), 2);
    assert.deepEqual((await ekran(p.sayfa)).bakim, ['Sunucu bakımda', 'R']);

    p.sunucu.kayit.durum = { kod: 200, govde: 'bu json degil' };
    await p.sayfa.clock.runFor(15000);
    await bekle(() => sorgular() === 3, 'third poll');
    assert.equal((await ekran(p.sayfa)).sunucu, null);

    p.sunucu.kayit.durum = { kod: 200, govde: { count: 8 } };
    await p.sayfa.clock.runFor(15000);
    await bekle(async () => (await ekran(p.sayfa)).sunucu === '8 pilot çevrimiçi', 'indicator back');
    assert.equal((await ekran(p.sayfa)).bakim, null);
  });
});

describe('reports', () => {
  test('a detail is cut to 200 characters before it is encoded', async (t) => {
    const uzun = 'ç&=#'.repeat(75); // 300 characters that all need encoding
    const p = await ac(t, { kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { hata: uzun } } } });
    await bekle(() => p.sunucu.raporlar('catch').length, 'catch report');
    assert.equal(p.sunucu.raporlar('catch')[0].m, uzun.slice(0, 200));
    assert.equal((await ekran(p.sayfa)).hata, uzun, 'the screen shows the whole text');
  });

  test('a cut through a surrogate pair drops the half and still reports', async (t) => {
    const p = await bosSayfa(t);
    await p.sayfa.evaluate(() => bildir('deneme', 'a'.repeat(199) + '😀 sonra'));
    await bekle(() => p.sunucu.raporlar('deneme').length, 'report');
    assert.equal(p.sunucu.raporlar('deneme')[0].m, 'a'.repeat(199));
  });

  test('stage and detail are encoded as URI components; none gives an empty detail', async (t) => {
    const p = await bosSayfa(t);
    await p.sayfa.evaluate(() => {
      bildir('a b&c', 'x=1&t=kabuk-sahte #z');
      bildir('bos');
    });
    await bekle(() => p.sunucu.raporlar('bos').length, 'reports');
    assert.deepEqual(p.sunucu.raporlar('a b&c').map((r) => r.m), ['x=1&t=kabuk-sahte #z']);
    assert.equal(p.sunucu.raporlar('bos')[0].m, '');
  });

  test('uncaught errors and unhandled rejections are reported', async (t) => {
    const p = await bosSayfa(t);
    await p.sayfa.addScriptTag({ content: '\n\nthrow new Error("patladi");' });
    await p.sayfa.addScriptTag({ content: 'Promise.reject(new Error("soz bozuldu")); Promise.reject("duz metin");' });
    await bekle(() => p.sunucu.raporlar('jshata').length && p.sunucu.raporlar('soz').length === 2, 'reports');
    assert.equal(p.sunucu.raporlar('jshata')[0].m, 'Uncaught Error: patladi @3');
    assert.deepEqual(p.sunucu.raporlar('soz').map((r) => r.m).sort(), ['duz metin', 'soz bozuldu']);
  });
});
