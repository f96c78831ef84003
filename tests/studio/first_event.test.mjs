// An author's first event, made in the page alone: on an empty layer a new
// event, a command that fills the screen, its red keyed with three keys;
// the show, paused in the event, draws it (its pixels read back from the
// test's own X server) and the source on disk holds what the page made,
// written in the file's style.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import {
  SHOW_DATA, launchBrowser, openStudio, save, startDisplay, startShow, startStudio, until, waitForOutput, workDir,
} from './harness.mjs';

const fixture = `# black, and nothing else yet
end 600f

event base
  start 0f
  length 599f
  layer 0
  command GL CLEARCOLOR
    R = 0
    G = 0
    B = 0
    A = 1
  command GL STATE
    NAME = "CLEAR"
    VALUE = 7
`;

let work, display, studio, show, browser, page, problems, file;

// The test's X server's screen as RGB bytes, by ffmpeg's X11 grabber.
function screen() {
  const r = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '640x480', '-i', display.name,
                                 '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                      { maxBuffer: 8 << 20 });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
  return r.stdout;
}
function redPixels() {
  const d = screen();
  let n = 0;
  for (let i = 0; i + 2 < d.length; i += 3) if (d[i] > 90 && d[i + 1] < 30 && d[i + 2] < 30) n++;
  return n;
}

const api = (p, body) => page.evaluate(([p, body]) => fetch(p, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
}).then((r) => r.json()), [p, body]);

before(async () => {
  work = workDir('first');
  const data = path.join(work.dir, 'data');
  mkdirSync(data);
  copyFileSync(path.join(SHOW_DATA, 'nyx.dat'), path.join(data, 'nyx.dat'));
  for (const f of ['strom.mp3', 'zumm#02x.xm']) symlinkSync(path.join(SHOW_DATA, f), path.join(data, f));
  file = path.join(work.dir, 'first.sqt');
  save(file, fixture);
  studio = await startStudio({ dir: work.dir, source: file, data });
  display = await startDisplay();
  show = startShow({ display: display.name, data, socket: studio.socket });
  await waitForOutput(studio.child, /the show plays the new timeline/, 60000);
  browser = await launchBrowser();
  ({ page, problems } = await openStudio(browser, studio.url));
  await until('the show in debug mode', async () => (await page.getAttribute('#link', 'data-link')) === 'debug', 20000);
  await api('/api/transport', { play: false });
  await api('/api/transport', { seek: 60 });
  await until('the show at frame 60', async () => Number(await page.getAttribute('#position', 'data-frame')) === 60);
});

after(async () => {
  await browser?.close();
  await studio?.stop();
  await show?.stop();
  await display?.stop();
  work?.remove();
});

test('an event made in the page alone, drawn by the show', async () => {
  await until('a black screen', async () => redPixels() === 0);
  // Layer 3 is empty: show the empty layers, double-click its row at frame 0.
  await page.check('#unfold');
  const row = await page.$eval('.row[data-layer="3"]', (r) => { const b = r.getBoundingClientRect(); return { x: b.left, y: b.top, h: b.height }; });
  const x0 = await page.$eval('#content', (c) => c.getBoundingClientRect().left + 44);
  await page.mouse.dblclick(Math.max(row.x + 50, x0 + 2), row.y + row.h / 2);
  await until('the new event selected', async () => (await page.$('#inspector #ev-name')) !== null &&
    (await page.$eval('#inspector #ev-name', (e) => e.value)) === 'new');
  assert.match(readFileSync(file, 'utf8'), /\nevent new\n {2}start 0f\n {2}length 119f\n {2}layer 3\n$/);

  // Its command: a screen filled with one colour.
  await page.selectOption('#inspector .add-class', 'GL');
  await page.selectOption('#inspector .add-action', 'FULLSCREENPOLY');
  await page.click('#inspector .add-command button');
  await page.waitForSelector('#inspector .edit-cmd[data-command="0"] .add-param');
  // Its red, then keyed.
  await page.selectOption('#inspector .edit-cmd[data-command="0"] .add-param', 'R');
  await page.waitForSelector('#inspector .edit-param[data-param="R"] select.mode');
  await page.selectOption('#inspector .edit-param[data-param="R"] select.mode', 'linear');
  const sel = '#inspector .edit-param[data-param="R"] canvas.curve[data-loaded="1"]';
  await page.waitForSelector(sel);
  assert.match(readFileSync(file, 'utf8'), /\n {4}R = linear 0:0 1:0\n$/);
  // A third key, high in the middle of the event.
  // (the locator scrolls the inspector to the curve first)
  const w = await page.$eval(sel, (e) => e.getBoundingClientRect().width);
  await page.locator(sel).dblclick({ position: { x: w / 2, y: 12 } });
  await until('three keys', async () => /\n {4}R = linear 0:0 0\.\d+:0\.\d+ 1:0\n$/.test(readFileSync(file, 'utf8')));
  const text = readFileSync(file, 'utf8');
  // Everything before the new event is as it was.
  assert.ok(text.startsWith(fixture));
  assert.match(text.slice(fixture.length), /^\nevent new\n {2}start 0f\n {2}length 119f\n {2}layer 3\n {2}command GL FULLSCREENPOLY\n {4}R = linear 0:0 0\.\d+:0\.\d+ 1:0\n$/);
  // The show draws it: red at frame 60, near the middle key.
  const n = await until('the show drawing red', async () => { const k = redPixels(); return k > 20000 ? k : 0; }, 15000, 200);
  console.log(`# measured: ${n} red pixels of the show's window after the page's edits`);
  // The curve editor reads the show's value at the play head, frame 60.
  const value = await until('the value at the play head', async () => page.$eval('#inspector .curve-readout',
    (e) => (e.dataset.frame === '60' && e.dataset.value ? Number(e.dataset.value) : 0)));
  assert.ok(value > 0.35, `the value at the play head: ${value}`);
  assert.deepEqual(problems, []);
});
