// kelp studio's filmstrip on a fixture timeline six seconds long, with a
// copy of the show's archive as its data folder and a cache folder of the
// test's own: the strip and its progress in the page, a thumbnail against
// the engine's own capture of that frame, an edit that captures only the
// frames from the edited event on, and the cache found again by a new
// studio.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { SHOW, SHOW_DATA, launchBrowser, openStudio, save, startDisplay, startStudio, until, workDir } from './harness.mjs';

const timeline = (second) => `title "filmstrip"
start 0f
end 360f

event red
  start 0f
  length 180f
  layer 0
  command GL CLEARCOLOR
    R = 1
    G = 0
    B = 0
    A = 1
  command GL STATE
    NAME = "CLEAR"
    VALUE = 1

event second
  start 180f
  length 181f
  layer 0
  command GL CLEARCOLOR
${second}
    A = 1
  command GL STATE
    NAME = "CLEAR"
    VALUE = 1
`;
const blue = '    R = 0\n    G = 0\n    B = 1';
const green = '    R = 0\n    G = 1\n    B = 0';

let work, data, cache, display, studio, browser, page, problems;

function studioOptions() {
  return { dir: work.dir, source: path.join(work.dir, 'strip.sqt'), data,
           env: { DISPLAY: display.name, LIBGL_ALWAYS_SOFTWARE: '1', XDG_CACHE_HOME: cache } };
}

async function api(p) {
  const u = new URL(studio.url);
  const r = await fetch(`${u.origin}${p}`, { headers: { 'X-Studio-Token': u.searchParams.get('token') } });
  return r;
}
async function filmstrip() { return (await api('/api/filmstrip')).json(); }
async function thumbnail(frame) {
  const r = await api(`/api/thumbnail?frame=${frame}`);
  return { status: r.status, bytes: Buffer.from(await r.arrayBuffer()) };
}
const settled = (f) => f.key && !f.running && f.have.every(Boolean);

before(async () => {
  work = workDir('filmstrip');
  data = path.join(work.dir, 'data');
  cache = path.join(work.dir, 'cache');
  mkdirSync(data);
  for (const f of ['nyx.dat', 'strom.mp3']) copyFileSync(path.join(SHOW_DATA, f), path.join(data, f));
  save(path.join(work.dir, 'strip.sqt'), timeline(blue));
  display = await startDisplay();
  studio = await startStudio(studioOptions());
  browser = await launchBrowser();
  ({ page, problems } = await openStudio(browser, studio.url));
});

after(async () => {
  await browser?.close();
  await studio?.stop();
  await display?.stop();
  work?.remove();
});

test('the filmstrip appears along the ruler with its progress', async () => {
  const seen = new Set();
  await until('six thumbnails', async () => {
    const d = await page.$eval('#filmstrip-progress', (e) => ({ ...e.dataset }));
    seen.add(`${d.done}/${d.total}`);
    return d.have === '6' && d.running === '0' ? d : null;
  }, 60000, 20);
  assert.ok(seen.has('6/6'), `progress seen: ${[...seen]}`);
  console.log(`measured: filmstrip progress as the page saw it: ${[...seen].join(' ')}`);
  // The thumbnail of frame 120 (red) where the ruler has 2 s, of 300 (blue) at 5 s.
  await until('the strip drawn', async () => Number(await page.getAttribute('#filmstrip', 'data-shown')) >= 2);
  await until('frames 120 and 300 drawn', async () => {
    const placed = JSON.parse((await page.getAttribute('#filmstrip', 'data-placed')) || '[]');
    return placed.some((p) => p[0] === 120) && placed.some((p) => p[0] === 300);
  });
  const colours = await page.evaluate(() => {
    const c = document.getElementById('filmstrip');
    const placed = new Map(JSON.parse(c.dataset.placed));
    // The middle of each thumbnail, inside the letterbox band.
    const at = (f) => [...c.getContext('2d').getImageData(placed.get(f) + 40, 32, 1, 1).data].slice(0, 3);
    return { red: at(120), blue: at(300) };
  });
  assert.ok(colours.red[0] > 200 && colours.red[2] < 50, `frame 120: ${colours.red}`);
  assert.ok(colours.blue[2] > 200 && colours.blue[0] < 50, `frame 300: ${colours.blue}`);
  const dirMode = statSync(path.join(cache, 'kelp-studio', 'filmstrip')).mode & 0o777;
  assert.equal(dirMode, 0o700);
  assert.equal(statSync(path.join(cache, 'kelp-studio')).mode & 0o777, 0o700);
  assert.deepEqual(problems, []);
});

test('a thumbnail is the engine capture of that frame, and the frame is bounded by the timeline', async () => {
  const f = await until('settled', async () => { const x = await filmstrip(); return settled(x) ? x : null; }, 60000);
  assert.deepEqual(f.frames, [60, 120, 180, 240, 300, 360]);
  const out = path.join(work.dir, 'engine');
  const r = spawnSync(SHOW, ['--data', data, '--capture', out, '--every', '120', '--size', '160x120', '--to', '2', '--batch'],
                      { env: { ...process.env, DISPLAY: display.name, LIBGL_ALWAYS_SOFTWARE: '1', NEBEL_BATCH: '1' } });
  assert.equal(r.status, 0, String(r.stderr));
  const own = readFileSync(path.join(out, 'frame_000120.png'));
  const t = await thumbnail(120);
  assert.equal(t.status, 200);
  assert.ok(t.bytes.equals(own), 'the thumbnail of frame 120 is the engine capture of frame 120');
  // Off the grid: captured on demand, and the same as the engine's too.
  const t97 = await thumbnail(97);
  assert.equal(t97.status, 200);
  const r97 = spawnSync(SHOW, ['--data', data, '--capture', out, '--every', '97', '--size', '160x120', '--to', '1.62', '--batch'],
                        { env: { ...process.env, DISPLAY: display.name, LIBGL_ALWAYS_SOFTWARE: '1', NEBEL_BATCH: '1' } });
  assert.equal(r97.status, 0, String(r97.stderr));
  assert.ok(t97.bytes.equals(readFileSync(path.join(out, 'frame_000097.png'))));
  for (const bad of ['361', '-1', 'x', '1e3', '', '99999999999']) {
    assert.equal((await thumbnail(bad)).status, 400, `frame=${bad}`);
  }
});

test('an edit captures the frames from the edited event on and keeps the earlier ones', async () => {
  const before = await until('settled', async () => { const x = await filmstrip(); return settled(x) ? x : null; }, 60000);
  const early = await thumbnail(120);
  save(path.join(work.dir, 'strip.sqt'), timeline(green));
  const after = await until('the new key settled', async () => {
    const x = await filmstrip();
    return x.key !== before.key && settled(x) ? x : null;
  }, 60000);
  // The second event starts at 180: 180, 240, 300 and 360 captured again,
  // 60 and 120 taken over.
  assert.equal(after.captured - before.captured, 4);
  assert.equal(after.kept - before.kept, 2);
  assert.ok((await thumbnail(120)).bytes.equals(early.bytes));
  await until('the page shows the new key', async () =>
    (await page.getAttribute('#filmstrip', 'data-key')) === after.key);
});

test('a new studio finds the thumbnails in the cache', async () => {
  const last = await until('settled', async () => { const x = await filmstrip(); return settled(x) ? x : null; }, 60000);
  await studio.stop();
  studio = await startStudio(studioOptions());
  const again = await until('settled', async () => { const x = await filmstrip(); return settled(x) ? x : null; }, 60000);
  assert.equal(again.key, last.key);
  assert.equal(again.captured, 0, 'nothing captured again');
  assert.equal(again.total, 0);
});
