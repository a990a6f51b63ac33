// Launcher page on Android: the package screen for an old shell, the mobile-data
// question, and the version comparison behind them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ortam, bekle, ekran, durum, sonrasi, MB } from './harness.mjs';

const ac = ortam();

describe('Android', () => {
  const android = (t, ek) => ac(t, { android: true, ...ek });

  test('a shell below en_dusuk shows the package screen, the others go on', async (t) => {
    const cases = [
      { surum: '1.0.9', en_dusuk: '1.0.10', ekran: true },
      { surum: '1.0.10', en_dusuk: '1.0.10', ekran: false },
      { surum: '1.2', en_dusuk: '1.2.0', ekran: false },
      { surum: null, en_dusuk: '0.0.1', ekran: true }, // unreadable version "?"
      { surum: '2.0.0', en_dusuk: null, ekran: false },
    ];
    for (const c of cases) {
      await t.test(`${c.surum} against ${c.en_dusuk}`, async (t) => {
        const kabuk = { android: c.en_dusuk ? { en_dusuk: c.en_dusuk } : {} };
        const p = await android(t, {
          kopru: { surum: c.surum ?? undefined, surumHata: c.surum === null, cevaplar: { oyun_durumu: { deger: durum({ kabuk }) }, oyun_indir: { bekle: true } } },
        });
        if (c.ekran) {
          await bekle(async () => (await ekran(p.sayfa)).dugmeler.includes('apk'), 'package screen');
          const e = await ekran(p.sayfa);
          assert.equal(e.asama, 'Yeni sürüm mevcut');
          assert.equal(e.not, 'Oyunun yeni sürümünü indirip kurman gerekiyor. İndirme bitince dosyaya dokun ve "Güncelle"yi seç.');
          await bekle(() => p.sunucu.raporlar('apk-eski').length, 'apk-eski report');
          assert.equal(p.sunucu.raporlar('apk-eski')[0].m, `${c.surum ?? '?'} < ${c.en_dusuk}`);
          assert.deepEqual(p.komutlar(), ['oyun_durumu']);
        } else {
          await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
        }
        assert.ok(!p.komutlar().includes('kabuk_denetle'), 'the desktop shell check is not made on Android');
      });
    }
  });

  test('the package link opens through the shell, relative addresses on the API server', async (t) => {
    const cases = [
      { adres: undefined, beklenen: (taban) => taban + '/quillmarrow.apk' },
      { adres: '/indir/qm-1.0.10.apk', beklenen: (taban) => taban + '/indir/qm-1.0.10.apk' },
      { adres: 'https://cdn.example/qm.apk', beklenen: () => 'https://cdn.example/qm.apk' },
    ];
    for (const c of cases) {
      await t.test(String(c.adres), async (t) => {
        const kabuk = { android: { en_dusuk: '9.0.0', adres: c.adres } };
        const p = await android(t, { kopru: { cevaplar: { oyun_durumu: { deger: durum({ kabuk }) }, 'plugin:opener|open_url': { hata: 'url not allowed' } } } });
        await bekle(async () => (await ekran(p.sayfa)).dugmeler.includes('apk'), 'package screen');
        await p.sayfa.click('#apk');
        await bekle(() => p.komutlar().includes('plugin:opener|open_url'), 'open_url');
        assert.deepEqual(p.olaylar.invoke.at(-1).argumanlar, { url: c.beklenen(p.sunucu.taban) });
        await bekle(() => p.sunucu.raporlar('apk-ac-hata').length, 'apk-ac-hata report');
      });
    }
  });

  test('mobile data asks before more than 20 MiB; Wi-Fi or the button starts the download', async (t) => {
    await t.test('18 MiB left to fetch: no question', async (t) => {
      const p = await android(t, { baglanti: 'cellular', kopru: { cevaplar: { oyun_durumu: { deger: durum({ boyut: 30 * MB, yarim: 12 * MB }) }, oyun_indir: { bekle: true } } } });
      await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
      assert.equal(p.sunucu.raporlar('mobil-veri').length, 0);
    });

    await t.test('on Wi-Fi: no question', async (t) => {
      const p = await android(t, { baglanti: 'wifi', kopru: { cevaplar: { oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } } });
      await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
    });

    await t.test('30 MiB: asked; "download anyway" starts it', async (t) => {
      const p = await android(t, { baglanti: 'cellular', kopru: { cevaplar: { oyun_durumu: { deger: durum({ boyut: 30 * MB }) }, oyun_indir: { bekle: true } } } });
      await bekle(async () => (await ekran(p.sayfa)).dugmeler.includes('veriIndir'), 'question');
      let e = await ekran(p.sayfa);
      assert.deepEqual(e.dugmeler, ['veriIndir', 'veriBekle']);
      assert.equal(e.asama, 'Mobil veri');
      assert.equal(e.not, "Mobil veri kullanıyorsun, indirilecek: 30 MB. Wi-Fi'a bağlanınca indirme kendiliğinden başlar.");
      await bekle(() => p.sunucu.raporlar('mobil-veri').length, 'mobil-veri report');
      assert.equal(p.sunucu.raporlar('mobil-veri')[0].m, '30 MB');
      assert.ok(!p.komutlar().includes('oyun_indir'));
      await p.sayfa.click('#veriIndir');
      await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
      e = await ekran(p.sayfa);
      assert.deepEqual(e.dugmeler, []);
    });

    await t.test('"wait for Wi-Fi" waits until the connection changes to Wi-Fi', async (t) => {
      const p = await android(t, { baglanti: 'cellular', kopru: { cevaplar: { oyun_durumu: { deger: durum() }, oyun_indir: { bekle: true } } } });
      await bekle(async () => (await ekran(p.sayfa)).dugmeler.includes('veriBekle'), 'question');
      await p.sayfa.click('#veriBekle');
      let e = await ekran(p.sayfa);
      assert.deepEqual([e.asama, e.dugmeler], ['Wi-Fi bekleniyor', ['veriIndir']]);
      await p.sayfa.evaluate(() => __baglantiDegistir('cellular'));
      await sonrasi(p);
      assert.ok(!p.komutlar().includes('oyun_indir'), 'still on mobile data');
      await p.sayfa.evaluate(() => __baglantiDegistir('wifi'));
      await bekle(() => p.komutlar().includes('oyun_indir'), 'oyun_indir');
      e = await ekran(p.sayfa);
      assert.deepEqual(e.dugmeler, []);
    });
  });
});

test('versions compare by their first three numbers', async (t) => {
  const p = await ac(t, { kopru: { cevaplar: { oyun_durumu: { bekle: true } } } });
  const cases = [
    ['1.0.20', '1.0.21', true],
    ['1.0.21', '1.0.20', false],
    ['1.0.9', '1.0.10', true],
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2', false],
    ['1.2.3.9', '1.2.3.1', false],
    ['2.0.0-beta', '2.0.0', false],
    ['1.0.0+7', '1.0.1', true],
    ['?', '0.0.1', true],
    [null, '0.0.0', false],
    ['1.x.5', '1.0.4', false],
    ['v1.0.0', '0.0.1', true], // a piece without leading digits counts as 0
  ];
  const sonuc = await p.sayfa.evaluate((cs) => cs.map(([a, b]) => surumKucuk(a, b)), cases);
  assert.deepEqual(sonuc, cases.map((c) => c[2]));
});
