// Launcher page layout at the window sizes the program allows and on large screens,
// in both languages: every button lies inside the window and takes a click, the
// release notes and the corner pieces cover nothing, no word is broken across lines,
// and the text grows with the window. The cases and checks are shared with the same test in
// the program's own web view (yerlesim-ortak.js). Set QM_YERLESIM_EKRAN to a folder to keep a
// screenshot of each case.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { ortam, bekle, durum } from './harness.mjs';

const ac = ortam();
const EKRAN_KLASORU = process.env.QM_YERLESIM_EKRAN;
const ORTAK = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'yerlesim-ortak.js'), 'utf8');
const { BOYUTLAR, DILLER, DURUMLAR } = vm.runInNewContext(ORTAK + ';YERLESIM;');
const BAKIM = DURUMLAR[0].secenek.sunucuDurumu;

const gorunur = (p, secici) => p.sayfa.evaluate((s) => { const e = document.querySelector(s); return !!e && !e.hidden; }, secici);
const yerlesimHatalari = (p) => p.sayfa.evaluate(() => YERLESIM.hatalar());

describe('layout at every window size, in both languages', { concurrency: 6 }, () => {
  if (EKRAN_KLASORU) mkdirSync(EKRAN_KLASORU, { recursive: true });
  DURUMLAR.forEach((d, sira) => {
    for (const dil of DILLER) {
      test(`${d.ad}, ${dil}`, async (t) => {
        // One page per state, resized through the sizes as a player would drag the window.
        const [ilkGenislik, ilkYukseklik] = BOYUTLAR[0];
        const p = await ac(t, { ...d.secenek, dil, ekran: { width: ilkGenislik, height: ilkYukseklik }, azHareket: true, ekBetik: ORTAK });
        await p.sayfa.evaluate((i) => YERLESIM.hazirla(i), sira);
        for (const [genislik, yukseklik, enKucukYazi] of BOYUTLAR) {
          const boyut = `${genislik}x${yukseklik}`;
          await p.sayfa.setViewportSize({ width: genislik, height: yukseklik });
          await bekle(() => p.sayfa.evaluate(([g, y]) => innerWidth === g && innerHeight === y, [genislik, yukseklik]), boyut);
          await p.sayfa.evaluate(() => document.fonts.ready);
          if (EKRAN_KLASORU) {
            const dosya = `${d.ad.replace(/[^a-z]+/g, '-')}-${dil}-${boyut}.png`;
            await p.sayfa.screenshot({ path: path.join(EKRAN_KLASORU, dosya) });
          }
          const { hatalar, enKucuk } = await yerlesimHatalari(p);
          assert.deepEqual(hatalar, [], boyut);
          assert.ok(enKucuk >= enKucukYazi, `${boyut}: the smallest text is ${enKucuk} px, below ${enKucukYazi} px`);
        }
      });
    }
  });
});

test('an error taller than the window scrolls in its own box; the buttons stay in view', async (t) => {
  const uzun = Array.from({ length: 40 }, (_, i) => `https://sunucu-${i}.quillmarrow.com: surum alinamadi: HTTP 503 Service Unavailable`).join('\n');
  const p = await ac(t, {
    ekran: { width: 1024, height: 576 },
    azHareket: true,
    ekBetik: ORTAK,
    sunucuDurumu: BAKIM,
    kopru: { cevaplar: { kabuk_denetle: { deger: null }, oyun_durumu: { deger: durum({ uzak_surum: null, boyut: 0, hata: uzun }) } } },
  });
  await bekle(() => gorunur(p, '#tekrar'), 'the retry button');
  await bekle(() => gorunur(p, '#bakim'), 'the banner');
  await p.sayfa.evaluate(() => document.fonts.ready);
  const { hatalar } = await yerlesimHatalari(p);
  assert.equal(hatalar.length, 1, hatalar.join('\n'));
  assert.match(hatalar[0], /^the error text is cut/);

  // The wheel over the text scrolls it to its last line.
  const kutu = await p.sayfa.locator('#hata').boundingBox();
  await p.sayfa.mouse.move(kutu.x + kutu.width / 2, kutu.y + kutu.height / 2);
  await p.sayfa.mouse.wheel(0, 5000);
  await bekle(() => p.sayfa.evaluate(() => { const e = document.getElementById('hata'); return e.scrollTop + e.clientHeight >= e.scrollHeight - 1; }), 'the end of the error text');
  assert.equal(await p.sayfa.evaluate(() => scrollY), 0, 'the page itself stays put');
});
