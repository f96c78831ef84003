// The studio's edit API over HTTP, against a real kelp studio on a small
// timeline (no show, no browser): an edit rewrites only its line on disk
// and the studio publishes the new version; an edit of a version a text
// editor has saved over is refused with 409 and the current version; a
// refused edit changes nothing; undo and redo step through the page's
// edits and the text editor's save, each byte for byte; the curve is
// sampled by the server.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { save, startStudio, until, workDir } from './harness.mjs';

const fixture = `# a timeline for the edit API
end 1200f

# the first event
event one
  start 60f   # not at the start
  length 119f
  layer 0
  command GL CLEARCOLOR
    R = 0.5
    G = linear 0:0 0.5:1 1:0

event two
  start 240f
  length 359f
  layer 2
  command GL STATE
    NAME = "BLEND"
    VALUE = 1
`;

let work, studio, file, base, token;

const api = (p, body) => fetch(new URL(p, base), {
  method: body === undefined ? 'GET' : 'POST',
  headers: { 'X-Studio-Token': token, 'Content-Type': 'application/json' },
  body: body === undefined ? undefined : JSON.stringify(body),
});
const disk = () => readFileSync(file, 'utf8');
const timeline = async () => (await api('/api/timeline')).json();

before(async () => {
  work = workDir('edit-api');
  file = path.join(work.dir, 'fixture.sqt');
  save(file, fixture);
  studio = await startStudio({ dir: work.dir, source: file });
  const u = new URL(studio.url);
  token = u.searchParams.get('token');
  base = `${u.origin}/`;
});

after(async () => {
  await studio?.stop();
  work?.remove();
});

test('an edit, a save underneath, the 409, undo and redo', async () => {
  const t0 = await until('the first timeline', async () => { const t = await timeline(); return t.version ? t : null; });
  assert.equal(typeof t0.version, 'string');

  // A move: the start line alone changes; the compile result comes back.
  let r = await api('/api/edit', { version: t0.version, ops: [{ op: 'move', id: 0, start: 90 }] });
  assert.equal(r.status, 200);
  const moved = await r.json();
  assert.equal(moved.compile.ok, true);
  assert.notEqual(moved.version, t0.version);
  const afterMove = fixture.replace('  start 60f   # not at the start', '  start 90f   # not at the start');
  assert.equal(disk(), afterMove);
  // The editor compiles the written text and publishes it under the new version.
  const t1 = await until('the moved timeline', async () => { const t = await timeline(); return t.version === moved.version ? t : null; });
  assert.equal(t1.events[0].start, 90);

  // A refused edit answers why and leaves the text as it was.
  r = await api('/api/edit', { version: moved.version, ops: [{ op: 'add_key', id: 0, command: 0, param: 'R', t: 0.5, v: 1 }] });
  assert.equal(r.status, 422);
  assert.match((await r.json()).error, /not keyed/);
  assert.equal(disk(), afterMove);

  // A text editor saves: an edit of the version before is refused with the current one.
  const saved = afterMove.replace('    VALUE = 1', '    VALUE = 0');
  save(file, saved);
  r = await api('/api/edit', { version: moved.version, ops: [{ op: 'delete', id: 1 }] });
  assert.equal(r.status, 409);
  const stale = await r.json();
  assert.notEqual(stale.version, moved.version);
  assert.equal(disk(), saved);
  await until('the saved timeline', async () => (await timeline()).version === stale.version);

  // The save is a step of its own: undo takes it back first, then the move.
  r = await api('/api/undo', {});
  assert.equal(r.status, 200);
  assert.equal(disk(), afterMove);
  assert.equal((await r.json()).version, moved.version);
  r = await api('/api/undo', {});
  assert.equal(r.status, 200);
  assert.equal(disk(), fixture);
  assert.equal((await r.json()).version, t0.version);
  r = await api('/api/undo', {});
  assert.equal(r.status, 422);
  r = await api('/api/redo', {});
  assert.equal(disk(), afterMove);
  r = await api('/api/redo', {});
  assert.equal(disk(), saved);
  await until('the redone timeline', async () => (await timeline()).events[1].commands[0].params[1].value === '0');
});

test('several operations are one step, and one undo', async () => {
  const t = await timeline();
  const before = disk();
  const r = await api('/api/edit', {
    version: t.version,
    ops: [{ op: 'create', layer: 4, start: 600, length: 60, name: 'third', command: { class: 'GL', action: 'FULLSCREENPOLY' } },
          { op: 'resize', id: 1, length: 300 }],
  });
  assert.equal(r.status, 200);
  assert.match(disk(), /\nevent third\n  start 600f\n  length 60f\n  layer 4\n  command GL FULLSCREENPOLY\n$/);
  assert.match(disk(), /\n  length 300f\n/);
  await api('/api/undo', {});
  assert.equal(disk(), before);
});

test('the curve of a keyed parameter comes from the server', async () => {
  const t = await until('a timeline', async () => { const x = await timeline(); return x.version ? x : null; });
  const r = await api(`/api/curve?version=${t.version}&id=0&command=0&param=1`);
  assert.equal(r.status, 200);
  const c = await r.json();
  assert.equal(c.length, 119);
  assert.equal(c.values.length, 120);
  assert.equal(c.values[0], 0);
  assert.ok(Math.abs(c.values[60] - 1) < 0.05, `the middle key: ${c.values[60]}`);
  // At a frame of the show: the event (now at frame 90) is 60 frames in.
  const at = await (await api(`/api/curve?id=0&command=0&param=1&points=2&frame=150`)).json();
  assert.deepEqual([at.at.frame, at.at.local], [150, 60]);
  assert.equal(at.at.value, c.values[60]);
  assert.equal(at.values.length, 2);
  assert.equal((await api('/api/curve?version=0000&id=0&command=0&param=1')).status, 409);
  assert.equal((await api(`/api/curve?id=0&command=0&param=7`)).status, 404);
});

test('an edit needs the token', async () => {
  const r = await fetch(new URL('/api/edit', base), { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
  assert.ok(r.status === 401 || r.status === 403, `status ${r.status}`);
});
