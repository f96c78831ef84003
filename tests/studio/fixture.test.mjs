// kelp studio on a small timeline of the test's own, no show connected:
// the clips where their events are, the layers folded and unfolded, an
// event's commands with their source lines, a save on disk reaching the
// page, and a compile error listed with its line; with the show's data
// folder, kelp check's findings on their source lines.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { copyFileSync, mkdirSync } from 'node:fs';
import { SHOW_DATA, clips, launchBrowser, openStudio, save, startStudio, until, workDir } from './harness.mjs';

const fixture = `title "fixture"
tempo 90
start 0f
end 1200f
marker 300f "verse"
marker 840f "chorus"

event one
  start 60f
  length 119f
  layer 0
  command GL CLEARCOLOR
    R = 0.5
    G = 0
    B = 0
    A = 1

event two
  start 240f
  length 359f
  layer 2
  command GL STATE
    NAME = "BLEND"
    VALUE = 1
  command SPRITE ANIMATE
    NAME = "Kaktus"

event three
  start 900f
  length 59f
  layer 5
  command GL CLEARCOLOR
    R = 1
    G = 1
    B = 1
    A = 1
`;

const lineOf = (text, needle) => text.slice(0, text.indexOf(needle)).split('\n').length;

let work, studio, browser, page, problems;

before(async () => {
  work = workDir('fixture');
  save(path.join(work.dir, 'fixture.sqt'), fixture);
  studio = await startStudio({ dir: work.dir, source: path.join(work.dir, 'fixture.sqt') });
  browser = await launchBrowser();
  ({ page, problems } = await openStudio(browser, studio.url));
});

after(async () => {
  await browser?.close();
  await studio?.stop();
  work?.remove();
});

test('the address loses its token and the page says no show is there', async () => {
  assert.equal(new URL(page.url()).search, '');
  assert.match(await page.textContent('#link'), /no show/);
  assert.deepEqual(problems, []);
});

test('each event is a clip on its layer, at its start and length', async () => {
  // Under load the first layout may still be on its way when the page says
  // it is ready; the clips must reach their places within a few seconds.
  await until('the clips spread along the time line', async () => {
    const c = await clips(page).catch(() => []);
    return c.length === 3 && c[2].left > c[0].left;
  }, 5000).catch((e) => console.log(`# ${e.message}`));
  const got = await clips(page);
  assert.deepEqual(got.map((c) => [c.name, c.layer, c.start, c.length]),
                   [['one', 0, 60, 119], ['two', 2, 240, 359], ['three', 5, 900, 59]]);
  // One scale for all: left = a + b * start and width = b * (length + 1).
  const [p, q, r] = got;
  const b = (r.left - p.left) / (r.start - p.start);
  assert.ok(b > 0, `clips drawn at ${JSON.stringify(got)}`);
  assert.ok(Math.abs(q.left - (p.left + b * (q.start - p.start))) < 1.5, `two at ${q.left}`);
  for (const c of got) assert.ok(Math.abs(c.width - b * (c.length + 1)) < 1.5, `${c.name} is ${c.width} wide`);
  // Rows from top to bottom in the order of their layers, empty ones folded.
  assert.ok(p.top < q.top && q.top < r.top);
  assert.deepEqual(await page.$$eval('.row', (rs) => rs.map((x) => Number(x.dataset.layer))), [0, 2, 5]);
  await page.check('#unfold');
  assert.equal(await page.locator('.row').count(), 64);
  await page.uncheck('#unfold');
  assert.equal(await page.locator('.row').count(), 3);
});

test('the timeline keeps the tempo and the named markers', async () => {
  const t = await page.evaluate(() => fetch('/api/timeline').then((r) => r.json()));
  assert.equal(t.tempo, 90);
  assert.deepEqual(t.markers.map((m) => [m.frame, m.name, m.line]),
                   [[300, 'verse', lineOf(fixture, 'marker 300f')], [840, 'chorus', lineOf(fixture, 'marker 840f')]]);
  assert.equal(t.end, 1200);
});

test('selecting a clip shows its commands and parameters with their source lines', async () => {
  await page.click('.clip[data-id="1"]');
  const details = await page.textContent('#details');
  assert.match(details, /two/);
  assert.match(details, new RegExp(`line ${lineOf(fixture, 'event two')}`));
  assert.match(details, new RegExp(`${lineOf(fixture, 'command GL STATE')}\\s+GL STATE`));
  assert.match(details, new RegExp(`${lineOf(fixture, 'NAME = "BLEND"')}\\s+NAME = "BLEND"`));
  assert.match(details, new RegExp(`${lineOf(fixture, 'command SPRITE ANIMATE')}\\s+SPRITE ANIMATE`));
  assert.match(details, new RegExp(`${lineOf(fixture, 'NAME = "Kaktus"')}\\s+NAME = "Kaktus"`));
  assert.equal(await page.locator('.clip.selected').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.clip.selected').count(), 0);
});

test('a save of the source on disk reaches the page', async () => {
  const before = await page.getAttribute('body', 'data-version');
  const more = fixture + `
event four
  start 1000f
  length 100f
  layer 7
  command GL CLEARCOLOR
    R = 0
`;
  const saved = Date.now();
  save(path.join(work.dir, 'fixture.sqt'), more);
  await until('the fourth clip', async () => (await page.locator('.clip').count()) === 4);
  console.log(`# measured: a save shown in the page after ${Date.now() - saved} ms`);
  // The version names the text: a new text, a new version.
  assert.notEqual(await page.getAttribute('body', 'data-version'), before);
  const four = (await clips(page)).find((c) => c.name === 'four');
  assert.deepEqual([four.layer, four.start, four.length], [7, 1000, 100]);
  assert.equal(await page.textContent('#errors'), 'none');
});

test('an error in the source is listed with its line, over the last good timeline', async () => {
  const broken = fixture.replace('    VALUE = 1\n', '    VALUE = 1\n    = oops\n');
  const line = lineOf(broken, '= oops');
  save(path.join(work.dir, 'fixture.sqt'), broken);
  const item = await until('the error', async () => {
    const text = await page.textContent('#errors');
    return text.includes('fixture.sqt:') ? text : null;
  });
  assert.match(item, new RegExp(`fixture\\.sqt:${line}(:\\d+)?: `));
  // The show would keep the last good timeline; so does the page.
  assert.equal(await page.locator('.clip').count(), 4);
  assert.equal(await page.getAttribute('body', 'data-errors'), '1');
  // The event the line lies in is marked.
  assert.deepEqual(await page.$$eval('.clip.has-error', (cs) => cs.map((c) => c.textContent)), ['two']);
  // Mended, the error goes.
  save(path.join(work.dir, 'fixture.sqt'), fixture);
  await until('no error', async () => (await page.getAttribute('body', 'data-errors')) === '0');
  assert.equal(await page.locator('.clip').count(), 3);
});

test("the compile's checks against the actions are listed, every one with line and column", async () => {
  const wrong = fixture.replace('command SPRITE ANIMATE', 'command SPRITE DRAW').replace('    G = 0\n', '    G = 7\n    Q = 1\n');
  save(path.join(work.dir, 'fixture.sqt'), wrong);
  await until('the errors', async () => (await page.getAttribute('body', 'data-errors')) === '2');
  const text = await page.textContent('#errors');
  assert.match(text, new RegExp(`fixture\\.sqt:${lineOf(wrong, 'command SPRITE DRAW')}:18: .*no action "DRAW"`));
  assert.match(text, new RegExp(`fixture\\.sqt:${lineOf(wrong, 'Q = 1')}:5: .*no parameter "Q"`));
  // A warning (G clamped to 1) is no error: the terminal has it, the list not.
  assert.ok(!text.includes('CLEARCOLOR G'), text);
  save(path.join(work.dir, 'fixture.sqt'), fixture);
  await until('no error', async () => (await page.getAttribute('body', 'data-errors')) === '0');
});

test('without a data folder nothing is checked, and the page says so', async () => {
  assert.match(await page.textContent('#checks'), /not checked/);
});

test("kelp check's findings are listed with file:line, and their event is marked", async () => {
  // A studio of its own with a copy of the built show's archive as its data
  // folder: the fixture's timeline goes into it and kelp check reads it
  // with the show's scene scripts.
  const own = workDir('checks');
  const data = path.join(own.dir, 'data');
  mkdirSync(data);
  copyFileSync(path.join(SHOW_DATA, 'nyx.dat'), path.join(data, 'nyx.dat'));
  const source = path.join(own.dir, 'fixture.sqt');
  // An action the show does not have: the compile's own checks would refuse
  // it, so the text asks to be taken exactly as written ("exact") and the
  // mistake reaches the data folder for kelp check to find.
  const mistaken = 'exact\n' + fixture.replace('command SPRITE ANIMATE', 'command SPRITE DRAW');
  save(source, mistaken);
  const second = await startStudio({ dir: own.dir, source, data });
  const other = await openStudio(browser, second.url);
  try {
    const p = other.page;
    await until('the findings', async () => Number(await p.getAttribute('body', 'data-checks')) > 0, 15000);
    const items = await p.$$eval('#checks li', (ls) => ls.map((l) => ({ cls: l.className, text: l.textContent })));
    // "SPRITE DRAW" of event two is no action: on the command's own line.
    const line = lineOf(mistaken, 'command SPRITE DRAW');
    const bad = items.find((i) => i.text.includes('SPRITE DRAW'));
    assert.ok(bad, JSON.stringify(items));
    assert.equal(bad.cls, 'error');
    assert.ok(bad.text.startsWith(`${source}:${line}: error: event 2 "two", command 2`), bad.text);
    assert.deepEqual(await p.$$eval('.clip.has-check-error', (cs) => cs.map((c) => c.textContent)), ['two']);
    // The scene scripts' findings carry their own file and line.
    assert.ok(items.some((i) => /^scr\/script_\w+\.ini:\d+: warning: /.test(i.text)), JSON.stringify(items));
    // Mended, the finding goes with the next check.
    save(source, mistaken.replace('  command SPRITE DRAW\n    NAME = "Kaktus"\n', ''));
    await until('the finding gone', async () => {
      const text = await p.textContent('#checks');
      return (await p.locator('.clip').count()) === 3 && !text.includes('SPRITE DRAW') && text.includes('.ini:');
    }, 15000);
    assert.equal(await p.locator('.clip.has-check-error').count(), 0);
  } finally {
    await other.page.close();
    await second.stop();
    own.remove();
  }
});
