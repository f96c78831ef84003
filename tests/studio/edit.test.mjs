// Editing in the page, in the real browser, on a copy of the show's own
// timeline with the show running in debug mode: drag a clip, drag its edge,
// change a number in the inspector, drag a key of a curve, undo. After each
// gesture the source on disk has changed in the expected line alone, and the
// show says it has taken the timeline of exactly that text. The time from
// each edit to the show is printed as "measured".

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import {
  SHOW_DATA, SOURCE_DIR, launchBrowser, openStudio, startDisplay, startShow, startStudio, until, waitForOutput,
  workDir,
} from './harness.mjs';

let work, display, studio, show, browser, page, problems, file;

// The studio's version of a text: FNV-1a, 64 bits, as 16 hex digits.
function versionOf(text) {
  let h = 0xcbf29ce484222325n;
  for (const b of Buffer.from(text, 'utf8')) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h.toString(16).padStart(16, '0');
}

const disk = () => readFileSync(file, 'utf8');

// The lines where two texts differ, between their common first and last lines.
function hunk(a, b) {
  const x = a.split('\n'), y = b.split('\n');
  let p = 0;
  while (p < x.length && p < y.length && x[p] === y[p]) p++;
  let s = 0;
  while (s < x.length - p && s < y.length - p && x[x.length - 1 - s] === y[y.length - 1 - s]) s++;
  return [x.slice(p, x.length - s), y.slice(p, y.length - s)];
}

const times = [];
// Waits until the text on disk differs from `before`, then until the show
// has taken the timeline compiled from it; the new text.
async function shown(before, what) {
  const text = await until(`${what}: the source written`, async () => { const t = disk(); return t !== before ? t : null; });
  const v = versionOf(text);
  await until(`${what}: the show took it`, async () => {
    const s = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
    return s.loaded.version === v && s.loaded.count > 0;
  }, 20000);
  const m = await waitForOutput(studio.child, /the show took the page's edit ([\d.]+) ms/);
  studio.child.seenOutput = studio.child.seenOutput.replace(m[0], '');
  times.push(Number(m[1]));
  // The page shows that text too.
  await until(`${what}: the page shows it`, async () => (await page.getAttribute('body', 'data-version')) === v);
  return text;
}

const clipBox = (name) => page.$$eval('.clip', (els, n) => {
  const e = els.find((x) => x.textContent === n);
  const r = e.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height, id: Number(e.dataset.id) };
}, name);

before(async () => {
  work = workDir('edit');
  const data = path.join(work.dir, 'data');
  mkdirSync(data);
  copyFileSync(path.join(SHOW_DATA, 'nyx.dat'), path.join(data, 'nyx.dat'));
  for (const f of ['strom.mp3', 'zumm#02x.xm']) symlinkSync(path.join(SHOW_DATA, f), path.join(data, f));
  file = path.join(work.dir, 'script.sqt');
  copyFileSync(path.join(SOURCE_DIR, 'content/scr/script.sqt'), file);
  studio = await startStudio({ dir: work.dir, source: file, data });
  display = await startDisplay();
  show = startShow({ display: display.name, data, socket: studio.socket });
  await waitForOutput(studio.child, /the show plays the new timeline/, 60000);
  browser = await launchBrowser();
  ({ page, problems } = await openStudio(browser, studio.url));
  await until('the show in debug mode', async () => (await page.getAttribute('#link', 'data-link')) === 'debug', 20000);
  // Pause the show, so that the play head stays where the tests put it.
  await page.evaluate(() => fetch('/api/transport', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"play": false}' }));
  // Closer, so that a few pixels are a few frames.
  await page.focus('#view');
  for (let i = 0; i < 4; i++) await page.keyboard.press('+');
});

after(async () => {
  if (times.length) console.log(`# measured: edits reached the show in ${times.map((t) => t.toFixed(1)).join(', ')} ms`);
  await browser?.close();
  await studio?.stop();
  await show?.stop();
  await display?.stop();
  work?.remove();
});

test('drag a clip: its start line alone changes, on the beat', async () => {
  const before = disk();
  await page.$eval('#view', (v) => { v.scrollLeft = 0; });
  const b = await clipBox('k_sun');
  await page.mouse.move(b.x + 20, b.y + b.h / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + 60, b.y + b.h / 2, { steps: 5 });
  await page.mouse.move(b.x + 80, b.y + b.h / 2, { steps: 5 });
  await page.mouse.up();
  const after = await shown(before, 'the drag');
  const [was, now] = hunk(before, after);
  assert.equal(was.length, 1);
  assert.equal(now.length, 1);
  const m = now[0].match(/^ {2}start (\d+)f$/);
  assert.ok(m, now[0]);
  const start = Number(m[1]);
  assert.ok(start > 0);
  assert.equal(start % 30, 0, 'snapped to a beat (30 frames at 120 beats a minute)');
  // The section above the event still begins as it did.
  assert.ok(after.includes('# The sun rises through the intro and then breathes with the bass drum.\nevent k_sun\n'));
  assert.deepEqual(problems, []);
});

test('several clips selected move together, by the same frames', async () => {
  const before = disk();
  await page.$eval('#view', (v) => { v.scrollLeft = 0; });
  const a = await clipBox('k_logo'), b = await clipBox('k_title');
  await page.mouse.click(a.x + 5, a.y + a.h / 2);
  await page.keyboard.down('Shift');
  await page.mouse.click(b.x + 5, b.y + b.h / 2);
  await page.keyboard.up('Shift');
  assert.equal((await page.getAttribute('body', 'data-selection')).split(',').length, 2);
  // The drag's own redraws are counted while it goes on.
  await page.evaluate(() => {
    window.dragFrames = 0;
    const tick = () => { window.dragFrames++; if (window.counting) requestAnimationFrame(tick); };
    window.counting = true;
    window.dragStart = performance.now();
    requestAnimationFrame(tick);
  });
  await page.mouse.move(a.x + 20, a.y + a.h / 2);
  await page.mouse.down();
  for (let i = 1; i <= 60; i++) await page.mouse.move(a.x + 20 + i, a.y + a.h / 2);
  const fps = await page.evaluate(() => { window.counting = false; return window.dragFrames * 1000 / (performance.now() - window.dragStart); });
  console.log(`# measured: ${fps.toFixed(1)} frames a second drawn while a clip is dragged`);
  await page.mouse.up();
  const after = await shown(before, 'the group');
  const [was, now] = hunk(before, after);
  const starts = (lines) => lines.filter((l) => /^ {2}start /.test(l)).map((l) => Number(l.match(/(\d+)f/)[1]));
  const [s0, s1] = starts(was), [t0, t1] = starts(now);
  assert.equal(starts(was).length, 2, was.join('\n'));
  assert.ok(t0 !== s0);
  assert.equal(t0 - s0, t1 - s1);
  // Only the two start lines changed, in between all is as it was.
  assert.equal(was.length, now.length);
  assert.equal(was.filter((l, i) => l !== now[i]).length, 2);
});

test('drag an edge: the length line alone changes', async () => {
  const before = disk();
  const b = await clipBox('k_trails');
  await page.mouse.move(b.x + b.w - 2, b.y + b.h / 2);
  await page.mouse.down();
  await page.keyboard.down('Alt');  // suspends the snap: any frame
  await page.mouse.move(b.x + b.w - 30, b.y + b.h / 2, { steps: 6 });
  await page.mouse.up();
  await page.keyboard.up('Alt');
  const after = await shown(before, 'the edge');
  const [was, now] = hunk(before, after);
  assert.deepEqual(was, ['  length 1439f']);
  assert.equal(now.length, 1);
  const length = Number(now[0].match(/^ {2}length (\d+)f$/)[1]);
  assert.ok(length < 1439 && length > 1000, `${length}`);
});

test('a number in the inspector: that parameter\'s value alone changes', async () => {
  const before = disk();
  const b = await clipBox('k_sun');
  await page.mouse.click(b.x + 5, b.y + b.h / 2);
  await page.waitForSelector('#inspector .edit-cmd[data-command="2"] .edit-param[data-param="X"] input');
  const input = await page.$('#inspector .edit-cmd[data-command="2"] .edit-param[data-param="X"] input');
  // Its NAME offers the sprites the scene scripts define.
  const sprites = await until('the names of sprites', async () => page.$eval(
    '#inspector .edit-cmd[data-command="2"] .edit-param[data-param="NAME"] input',
    (i) => (i.list ? [...i.list.options].map((o) => o.value) : null)).then((l) => (l && l.length ? l : null)));
  assert.ok(sprites.includes('K_SUN') && sprites.includes('K_SKY'), sprites.join(' '));
  // Words as menus: the GL STATE's NAME.
  const words = await page.$$eval('#inspector .edit-cmd[data-command="0"] .edit-param[data-param="NAME"] select option', (os) => os.map((o) => o.value));
  assert.ok(words.includes('BLEND') && words.includes('CLEAR'), words.join(' '));
  await input.fill('0.375');
  await input.press('Enter');
  const after = await shown(before, 'the inspector');
  assert.deepEqual(hunk(before, after), [['    X = 0.5'], ['    X = 0.375']]);
});

test('drag a key of a curve: that key alone changes', async () => {
  const before = disk();
  await page.$eval('#view', (v) => { v.scrollLeft = 0; });
  const b = await clipBox('k_sky');
  await page.mouse.click(b.x + 5, b.y + b.h / 2);
  const sel = '#inspector .edit-cmd[data-command="1"] .edit-param[data-param="R1"] canvas.curve[data-loaded="1"]';
  await page.waitForSelector(sel);
  await page.$eval(sel, (e) => e.scrollIntoView({ block: 'center' }));
  const c = await page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top }; });
  // R1 = linear 0:0.06 0.33:0.95 1:1: the middle key's handle, found by
  // its colour in the canvas's pixels.
  const spot = await page.$eval(sel, (canvas) => {
    const g = canvas.getContext('2d');
    const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const xs = [];
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4;
        if (d[i] === 0xff && d[i + 1] === 0xd2 && d[i + 2] === 0x5a) xs.push([x, y]);
      }
    }
    // The three handles; the middle one is the one a third of the way along.
    const mid = xs.filter(([x]) => x > canvas.width * 0.2 && x < canvas.width * 0.5);
    const mx = mid.reduce((a, [x]) => a + x, 0) / mid.length, my = mid.reduce((a, [, y]) => a + y, 0) / mid.length;
    return [mx, my];
  });
  await page.mouse.move(c.x + spot[0], c.y + spot[1]);
  await page.mouse.down();
  await page.mouse.move(c.x + spot[0] + 30, c.y + spot[1] + 20, { steps: 5 });
  await page.mouse.up();
  const after = await shown(before, 'the key');
  const [was, now] = hunk(before, after);
  assert.deepEqual(was, ['    R1 = linear 0:0.06 0.33:0.95 1:1']);
  const m = now[0].match(/^ {4}R1 = linear 0:0\.06 ([\d.]+):([\d.]+) 1:1$/);
  assert.ok(m, now[0]);
  assert.ok(Number(m[1]) > 0.33 && Number(m[1]) < 1, m[1]);
  assert.ok(Number(m[2]) < 0.95, m[2]);
});

test('undo: the source is back to the bytes before the last edit, and the show has it', async () => {
  const before = disk();
  await page.focus('#view');
  await page.keyboard.press('Control+z');
  const after = await shown(before, 'the undo');
  assert.ok(after.includes('    R1 = linear 0:0.06 0.33:0.95 1:1\n'));
  assert.equal(hunk(before, after)[0].length, 1);
  await page.click('#redo');
  const redone = await shown(after, 'the redo');
  assert.equal(redone, before);
  assert.deepEqual(problems, []);
});
