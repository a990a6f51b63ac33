// Launcher page without the shell: the demo bar and its canned flows, on a fake
// clock; nothing is invoked, polled or reported.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ortam, ekran, bekle } from './harness.mjs';

const ac = ortam();
const SAAT = Date.parse('2026-12-17T10:00:00Z');
const ETIKETLER = ['İndirme', 'Kaldığı yerden', 'Mobil veri', 'İstemci güncelleme', 'Hata + onar', 'Bakım', 'Android APK'];

const demoAc = (t, ek = {}) => ac(t, { kopru: null, saat: SAAT, ...ek });

// Advances the fake clock in steps until the screen satisfies `kosul`; answers the
// fake milliseconds it took.
async function ilerleKadar(p, kosul, adim = 250, enFazla = 60000) {
  for (let gecen = 0; gecen <= enFazla; gecen += adim) {
    if (kosul(await ekran(p.sayfa))) return gecen;
    await p.sayfa.clock.runFor(adim);
  }
  throw new Error('the demo never reached the awaited state');
}

describe('demo mode', () => {
  const cases = [
    ['no bridge', null],
    ['a bridge without its command part', { komutYok: true }],
  ];
  for (const [ad, kopru] of cases) {
    test(`${ad}: the demo bar plays "indir" in a loop and sends no request`, async (t) => {
      const p = await demoAc(t, { kopru });
      let e = await ekran(p.sayfa);
      assert.ok(e.demo);
      const dugmeler = await p.sayfa.$$eval('#demo button', (bs) => bs.map((b) => [b.textContent, b.classList.contains('is-on')]));
      assert.deepEqual(dugmeler, ETIKETLER.map((etiket, i) => [etiket, i === 0]));
      assert.equal(e.surum, 'İstemci v0.8.0  ·  Paket 20260928.1200-6742383');
      assert.equal(e.sunucu, '1.240 pilot çevrimiçi');
      assert.equal(e.asama, 'Sürüm denetleniyor');

      await p.sayfa.clock.runFor(1199);
      assert.equal((await ekran(p.sayfa)).asama, 'Sürüm denetleniyor');
      await p.sayfa.clock.runFor(1);
      e = await ekran(p.sayfa);
      assert.equal(e.asama, 'Oyun dosyaları indiriliyor');
      assert.equal(e.not, 'Yeni sürüm mevcut, güncelleniyor.Boyut: 286 MB');
      assert.equal(e.yenilikler.length, 4);

      // 286 MiB at 24 MiB/s, give or take 15 %: between about 10 and 15 s.
      const indirme = await ilerleKadar(p, (e) => e.asama === 'Dosyalar açılıyor');
      assert.ok(indirme >= 10000 && indirme <= 15000, `download took ${indirme} ms`);
      const detay = (await p.sayfa.evaluate(() => document.getElementById('ayrinti').textContent));
      assert.equal(detay, '');
      await ilerleKadar(p, (e) => e.asama === 'Hazır', 120, 3000);
      e = await ekran(p.sayfa);
      assert.match(e.govde, /is-bitti/);

      await p.sayfa.clock.runFor(900);
      assert.doesNotMatch((await ekran(p.sayfa)).govde, /is-bitti/);
      await p.sayfa.clock.runFor(2600);
      e = await ekran(p.sayfa);
      assert.deepEqual([e.asama, e.yuzde], ['Sürüm denetleniyor', '0%']);
      await p.sayfa.clock.runFor(1200);
      assert.equal((await ekran(p.sayfa)).asama, 'Oyun dosyaları indiriliyor');

      assert.deepEqual(p.sunucu.kayit.apiIstekleri, []);
      const yabanci = p.sunucu.kayit.sayfaIstekleri.filter((y) => y !== '/kabuk.html' && !y.startsWith('/kabuk-varlik/') && y !== '/favicon.ico');
      assert.deepEqual(yabanci, []);
      assert.deepEqual(p.olaylar.invoke, []);
    });
  }

  test('"hata": the error with repair; the first click asks, the second repairs and downloads 1200 ms later', async (t) => {
    const p = await demoAc(t);
    await p.sayfa.click('#demo-hata');
    await p.sayfa.clock.runFor(900);
    let e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde], ['Dosyalar açılıyor', '100%']);
    await ilerleKadar(p, (e) => e.hata !== '', 100, 3000);
    e = await ekran(p.sayfa);
    assert.equal(e.hata, 'acilamadi (yer yetmiyor olabilir): No space left on device');
    assert.deepEqual([e.asama, e.dugmeler, e.onar], ['Durdu', ['tekrar', 'onar'], 'Oyunu onar']);

    await p.sayfa.click('#onar');
    e = await ekran(p.sayfa);
    assert.deepEqual([e.onar, e.asama], ['Onayla: dosyaları sil, yeniden indir', 'Durdu']);
    await p.sayfa.click('#onar');
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.yuzde, e.hata, e.dugmeler], ['Oyun dosyaları siliniyor', '0%', '', []]);
    await p.sayfa.clock.runFor(1199);
    assert.equal((await ekran(p.sayfa)).asama, 'Oyun dosyaları siliniyor');
    await p.sayfa.clock.runFor(1);
    assert.equal((await ekran(p.sayfa)).asama, 'Oyun dosyaları indiriliyor');
  });

  test('the retry button runs "indir"', async (t) => {
    const p = await demoAc(t);
    await p.sayfa.click('#demo-hata');
    await ilerleKadar(p, (e) => e.dugmeler.includes('tekrar'), 100, 3000);
    await p.sayfa.click('#tekrar');
    const e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.hata], ['Sürüm denetleniyor', '']);
    const acik = await p.sayfa.$$eval('#demo button.is-on', (bs) => bs.map((b) => b.id));
    assert.deepEqual(acik, ['demo-indir']);
  });

  test('"apk": the package screen, whose button does nothing', async (t) => {
    const p = await demoAc(t);
    await p.sayfa.click('#demo-apk');
    await p.sayfa.clock.runFor(700);
    const once = await ekran(p.sayfa);
    assert.deepEqual([once.asama, once.dugmeler], ['Yeni sürüm mevcut', ['apk']]);
    const istekler = p.sunucu.kayit.sayfaIstekleri.length;
    await p.sayfa.click('#apk');
    await p.sayfa.clock.runFor(5000);
    assert.deepEqual(await ekran(p.sayfa), once);
    assert.equal(p.sunucu.kayit.sayfaIstekleri.length, istekler);
    assert.deepEqual(p.sunucu.kayit.apiIstekleri, []);
  });

  test('a button stops the running flow at once: no timer of the old flow fires afterwards', async (t) => {
    const p = await demoAc(t);
    await p.sayfa.click('#demo-devam');
    await p.sayfa.clock.runFor(1000);
    let e = await ekran(p.sayfa);
    assert.equal(e.not, 'Kaldığı yerden devam ediliyor (117 MB inmişti).Boyut: 286 MB');
    assert.equal(e.yuzde, '41%');
    await p.sayfa.clock.runFor(2000);
    assert.match((await ekran(p.sayfa)).ayrinti, /MB\/sn/);

    await p.sayfa.click('#demo-apk');
    await p.sayfa.clock.runFor(700);
    const apk = await ekran(p.sayfa);
    assert.equal(apk.asama, 'Yeni sürüm mevcut');
    await p.sayfa.clock.runFor(30000);
    assert.deepEqual(await ekran(p.sayfa), apk);
  });

  test('"veri": notes and the mobile-data question; waiting, then downloading anyway', async (t) => {
    const p = await demoAc(t);
    await p.sayfa.click('#demo-veri');
    await p.sayfa.clock.runFor(900);
    let e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.dugmeler], ['Mobil veri', ['veriIndir', 'veriBekle']]);
    assert.equal(e.not, "Mobil veri kullanıyorsun, indirilecek: 286 MB. Wi-Fi'a bağlanınca indirme kendiliğinden başlar.");
    assert.equal(e.yenilikler.length, 4);
    await p.sayfa.click('#veriBekle');
    e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.dugmeler], ['Wi-Fi bekleniyor', ['veriIndir']]);
    await p.sayfa.click('#veriIndir');
    await bekle(async () => (await ekran(p.sayfa)).asama === 'Oyun dosyaları indiriliyor', 'download');
    assert.deepEqual((await ekran(p.sayfa)).dugmeler, []);
  });

  test('"kabuk": the shell download at 1.2 MB/s, then installing', async (t) => {
    const p = await demoAc(t);
    await p.sayfa.click('#demo-kabuk');
    await p.sayfa.clock.runFor(1000);
    let e = await ekran(p.sayfa);
    assert.deepEqual([e.asama, e.not], ['Yeni istemci indiriliyor', 'Yeni sürüm mevcut, güncelleniyor.  (v0.8.1)']);
    await p.sayfa.clock.runFor(1000);
    assert.match((await ekran(p.sayfa)).ayrinti, /^1 \/ 4 MB  ·  1,2 MB\/sn/);
    // 3.6 MiB at 1.2 MiB/s: 3 s.
    const sure = await ilerleKadar(p, (e) => e.asama === 'Kuruluyor · oyun yeniden açılacak');
    e = await ekran(p.sayfa);
    assert.equal(e.yuzde, '100%');
    assert.ok(sure >= 1750 && sure <= 2250, `took ${sure + 1000} ms in all`);
  });

  test('"bakim": an active maintenance ending 45 minutes from now, in the page language', async (t) => {
    const cases = [
      ['tr-TR', 'Bakımda', ['Sunucu bakımda', 'Sunucu donanım yükseltmesi · Tahmini bitiş: 13:45']],
      ['en-US', 'Maintenance', ['Server maintenance', 'Server hardware upgrade · Estimated end: 13:45']],
    ];
    for (const [dil, sunucu, bakim] of cases) {
      await t.test(dil, async (t) => {
        const p = await demoAc(t, { dil });
        await p.sayfa.click('#demo-bakim');
        await p.sayfa.clock.runFor(900);
        const e = await ekran(p.sayfa);
        assert.equal(e.sunucu, sunucu);
        assert.ok(e.sunucuBakim);
        assert.deepEqual(e.bakim, bakim);
        assert.equal(e.asama, dil === 'tr-TR' ? 'Oyun dosyaları indiriliyor' : 'Downloading game files');
      });
    }
  });
});
