// kelp studio on the show's own timeline, the show itself running in debug
// mode on an X server of the test's own: every event a clip, the play head
// following the show, a click on the ruler moving the show, space pausing
// and playing it; then the show as it plays by itself, which the page says
// and does not steer. The figures the page reaches are printed as "measured".

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import {
  SHOW_DATA, SOURCE_DIR, clips, launchBrowser, openStudio, reportedFrame, startDisplay, startShow, startStudio,
  until, waitForOutput, workDir,
} from './harness.mjs';

let work, display, studio, show, browser, page, readyMs, events;

before(async () => {
  work = workDir('show');
  // The studio writes every good timeline into DIR/nyx.dat: a copy of the
  // built show's, so the build stays as it is. The music is only read.
  const data = path.join(work.dir, 'data');
  await import('node:fs').then((fs) => fs.mkdirSync(data));
  copyFileSync(path.join(SHOW_DATA, 'nyx.dat'), path.join(data, 'nyx.dat'));
  for (const f of ['strom.mp3', 'zumm#02x.xm']) symlinkSync(path.join(SHOW_DATA, f), path.join(data, f));
  studio = await startStudio({ dir: work.dir, source: path.join(SOURCE_DIR, 'content/scr/script.sqt'), data });
  events = Number((await waitForOutput(studio.child, /compiled .*script\.sqt: (\d+) events/))[1]);
  display = await startDisplay();
  show = startShow({ display: display.name, data, socket: studio.socket });
  await waitForOutput(studio.child, /the show plays the new timeline/, 60000);
  browser = await launchBrowser();
  ({ page, readyMs } = await openStudio(browser, studio.url));
  console.log(`# measured: the page drew the show's timeline ${readyMs} ms after it was opened`);
});

after(async () => {
  await browser?.close();
  await studio?.stop();
  await show?.stop();
  await display?.stop();
  work?.remove();
});

test('every event of the show is a clip on its layer', async () => {
  const got = await clips(page);
  assert.equal(got.length, events);
  const t = await page.evaluate(() => fetch('/api/timeline').then((r) => r.json()));
  assert.equal(t.events.length, events);
  const key = (a) => a.sort((x, y) => (x[1] - y[1]) || (x[2] - y[2]) || x[0].localeCompare(y[0]));
  assert.deepEqual(key(got.map((c) => [c.name, c.layer, c.start, c.length])),
                   key(t.events.map((e) => [e.name, e.layer, e.start, e.length])));
  const layers = [...new Set(t.events.map((e) => e.layer))].sort((a, b) => a - b);
  assert.deepEqual(await page.$$eval('.row', (rs) => rs.map((x) => Number(x.dataset.layer))), layers);
  // The show's own markers and tempo are on the ruler.
  assert.equal(t.tempo, 120);
  assert.ok(t.markers.some((m) => m.name === 'guitar' && m.frame === 2400));
});

test('the play head follows the playing show', async () => {
  await until('the show in debug mode', async () => (await page.getAttribute('#link', 'data-link')) === 'debug', 20000);
  const a = await until('a position', async () => { const f = await reportedFrame(page); return f >= 0 ? f : 0; });
  const b = await until('a later position', async () => { const f = await reportedFrame(page); return f > a + 10 ? f : 0; });
  assert.ok(b > a);
  // While it plays the page draws as often as the browser lets it.
  const fps = await page.evaluate(() => new Promise((resolve) => {
    let n = 0;
    const t0 = performance.now();
    const tick = (t) => { n++; if (t - t0 < 2000) requestAnimationFrame(tick); else resolve(n * 1000 / (t - t0)); };
    requestAnimationFrame(tick);
  }));
  console.log(`# measured: ${fps.toFixed(1)} frames a second drawn while the show plays`);
  const head = await page.$eval('#playhead', (h) => h.getBoundingClientRect().left);
  assert.ok(head > 0, 'the play head is drawn');
});

test('space pauses the show and plays it again', async () => {
  await page.focus('#view');
  await page.keyboard.press(' ');
  await until('paused', async () => (await page.getAttribute('body', 'data-paused')) === 'true');
  // Reports may still be on their way: wait for them to settle.
  await new Promise((r) => setTimeout(r, 400));
  const held = await reportedFrame(page);
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(await reportedFrame(page), held, 'the show went on playing');
  await page.keyboard.press(' ');
  await until('playing', async () => (await page.getAttribute('body', 'data-paused')) === 'false');
  await until('the show moving again', async () => (await reportedFrame(page)) > held + 10);
});

test('a click on the ruler moves the show there', async () => {
  await page.keyboard.press(' ');
  await until('paused', async () => (await page.getAttribute('body', 'data-paused')) === 'true');
  // Where the ruler is at the start of an event: its clip's left edge.
  const all = await clips(page);
  const target = all.find((c) => c.name === 'n_moon');
  const first = all.find((c) => c.name === 'clear');
  // With the whole show in view a pixel is several frames, and the link
  // counts in 40 ms units (2.4 frames): the show lands within both.
  const framesAPixel = (target.start - first.start) / (target.left - first.left);
  const near = Math.ceil(framesAPixel) + 3;
  const ruler = await page.$eval('#ruler', (r) => { const b = r.getBoundingClientRect(); return { top: b.top, height: b.height }; });
  await page.mouse.click(target.left + 0.5, ruler.top + ruler.height / 2);
  let last = -1;
  const got = await until('the show at the clicked place',
    async () => { const f = await reportedFrame(page); last = f; return Math.abs(f - target.start) <= near ? f : 0; })
    .catch((e) => { throw new Error(`${e.message}; at ${last} for ${target.start}\n${studio.child.seenOutput}`); });
  assert.ok(Math.abs(got - target.start) <= near, `${got} for ${target.start}`);
  // A second place, further back: the show follows each click.
  const earlier = (await clips(page)).find((c) => c.name === 'g_spectrum');
  await page.mouse.click(earlier.left + 0.5, ruler.top + ruler.height / 2);
  await until('the show at the second place',
    async () => { const f = await reportedFrame(page); return Math.abs(f - earlier.start) <= near ? f : 0; });
  await page.keyboard.press(' ');
});

test('a show not in debug mode: the page says it plays by itself and does not steer it', async () => {
  await show.stop();
  await until('no show', async () => (await page.getAttribute('#link', 'data-link')) === 'none', 10000);
  const before = studio.child.seenOutput.length;
  show = startShow({ display: display.name, data: path.join(work.dir, 'data'), socket: studio.socket, debug: false });
  await waitForOutput(studio.child, /connected, but the show is not in debug mode: it plays by itself/, 60000);
  await until('the page told', async () => (await page.getAttribute('#link', 'data-link')) === 'not_debug', 10000);
  assert.match(await page.textContent('#link'), /not in debug mode: it plays by itself/);
  const state = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
  assert.equal(state.link, 'not_debug');
  // A click on the ruler reaches the editor, which leaves the show alone
  // and says why, as for the terminal's commands; nothing is sent to it.
  const ruler = await page.$eval('#ruler', (r) => { const b = r.getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height }; });
  await page.mouse.click(ruler.left + ruler.width / 3, ruler.top + ruler.height / 2);
  await waitForOutput(studio.child, /the page's seek had no effect: the show is not in debug mode: it plays by itself/);
  const said = studio.child.seenOutput.slice(before);
  assert.doesNotMatch(said, /sent the timeline to the show|^position /m, said);
});
