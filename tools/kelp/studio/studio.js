// The studio's page: the time line of the show, its play head following
// the running show, and the transport (docs/studio.md).

import { getJson, stream, transport } from './api.js';
import { TimelineView, GUTTER } from './timeline.js';
import { installEditing } from './edit.js';

const $ = (id) => document.getElementById(id);
const view = new TimelineView($('view'), $('content'), $('ruler'), $('wave'), $('rows'));

const state = {
  link: 'none',
  paused: false,
  loop: null,
  frame: -1,        // where the show last said it plays
  at: 0,            // when it said so (performance.now())
  selected: null,   // event id
  following: true,  // the view keeps the play head in sight while playing
};
const editing = installEditing({ view, state, select, headFrame });

// ---- Position and play head ----------------------------------------------------

function fmt(frame) {
  if (frame < 0) return '--';
  const s = frame / 60;
  const m = Math.floor(s / 60);
  const t = view.timeline;
  const beat = 3600 / (t ? t.tempo : 120);
  const bar = Math.floor(frame / (beat * 4)) + 1;
  const b = Math.floor((frame % (beat * 4)) / beat) + 1;
  return `${m}:${(s - m * 60).toFixed(2).padStart(5, '0')}  ${frame} f  bar ${bar}.${b}`;
}

// Between two reports (25 a second at most) the head moves on with the
// music's clock, never more than a report's worth ahead.
function headFrame(now) {
  if (state.frame < 0) return -1;
  if (state.paused || state.link !== 'debug') return state.frame;
  return state.frame + Math.min(now - state.at, 120) * 0.06;
}

function animate(now) {
  const f = headFrame(now);
  const head = $('playhead');
  head.style.display = f < 0 ? 'none' : 'block';
  if (f >= 0) {
    const x = view.x(f);
    head.style.transform = `translateX(${x}px)`;
    if (state.following && !state.paused && state.link === 'debug') {
      const v = view.view;
      if (x < v.scrollLeft + GUTTER || x > v.scrollLeft + v.clientWidth - 20) {
        v.scrollLeft = Math.max(0, x - GUTTER - 40);
      }
    }
  }
  requestAnimationFrame(animate);
}

function onPosition(p) {
  state.frame = p.frame;
  state.at = performance.now();
  const el = $('position');
  el.dataset.frame = p.frame;
  el.textContent = fmt(p.frame);
}

function onState(s) {
  state.link = s.link;
  state.paused = s.paused;
  state.loop = s.loop;
  const link = $('link');
  link.dataset.link = s.link;
  link.textContent = { none: 'no show connected', debug: 'show connected (debug mode)',
                       choosing: 'show connected, choosing its mode',
                       not_debug: 'show connected, not in debug mode: it plays by itself' }[s.link] || s.link;
  $('play').textContent = s.paused ? 'play' : 'pause';
  $('play').dataset.paused = s.paused;
  document.body.dataset.paused = s.paused;
  drawLoop();
}

function drawLoop() {
  const el = $('loop');
  const l = state.loop;
  el.hidden = !l;
  $('loopinfo').textContent = l ? `loop ${fmt(l[0]).split('  ')[0]} – ${fmt(l[1]).split('  ')[0]}` : '';
  if (l) {
    el.style.left = `${view.x(l[0])}px`;
    el.style.width = `${Math.max(1, (l[1] - l[0]) * view.scale)}px`;
  }
}

// ---- Timeline, details and problems ---------------------------------------------

// The event a source line belongs to: the last one that begins at or before it.
function eventOfLine(line) {
  let found = null;
  for (const e of view.timeline.events) if (e.line <= line && (!found || e.line >= found.line)) found = e;
  return found;
}

// kelp check's findings on the data folder (null: not checked, as without
// a data folder); one about an event marks its clip.
function showChecks(checks) {
  const list = $('checks');
  list.replaceChildren();
  const add = (cls, text) => {
    const li = document.createElement('li');
    li.className = cls;
    li.textContent = text;
    list.append(li);
    return li;
  };
  if (!checks) {
    add('none', 'not checked (kelp check needs the show\'s data folder: --data)');
    document.body.dataset.checks = '';
    return;
  }
  for (const f of checks) {
    const li = add(f.severity, '');
    const where = document.createElement('span');
    where.className = 'where';
    where.textContent = f.line ? `${f.file}:${f.line}` : f.file;
    li.append(where, document.createTextNode(`: ${f.severity}: ${f.message}`));
    if (f.event !== null && view.clips.has(f.event)) {
      if (f.severity !== 'note') view.clips.get(f.event).classList.add(`has-check-${f.severity}`);
      li.addEventListener('click', () => select(f.event));
    }
  }
  if (!checks.length) add('none', 'no findings');
  document.body.dataset.checks = checks.length;
}

function onTimeline(t) {
  view.setTimeline(t);
  editing.timeline(t);
  document.title = `studio: ${t.title || t.source || 'timeline'}`;
  $('title').textContent = t.title || 'studio';
  const list = $('errors');
  list.replaceChildren();
  for (const err of t.errors) {
    const li = document.createElement('li');
    li.className = 'error';
    const where = document.createElement('span');
    where.className = 'where';
    where.textContent = `${err.file}:${err.line}${err.column ? ':' + err.column : ''}`;
    li.append(where, document.createTextNode(`: ${err.message}`));
    const e = eventOfLine(err.line);
    if (e) {
      view.clips.get(e.id)?.classList.add('has-error');
      li.addEventListener('click', () => select(e.id));
    }
    list.append(li);
  }
  if (!t.errors.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = 'none';
    list.append(li);
  }
  document.body.dataset.errors = t.errors.length;
  showChecks(t.checks);
  document.body.dataset.version = t.version;
  if (state.selected !== null && !view.clips.has(state.selected)) state.selected = null;
  select(state.selected);
  drawLoop();
  // Ready once the style sheets apply too: before that the clips are not
  // yet placed and the view has not its final width.
  if (document.readyState === 'complete') {
    document.body.dataset.ready = '1';
  } else if (!state.awaitingLoad) {
    state.awaitingLoad = true;
    window.addEventListener('load', () => {
      if (view.fitted) view.setScale(0);
      document.body.dataset.ready = '1';
    }, { once: true });
  }
}

function select(id) {
  for (const c of document.querySelectorAll('.clip.selected')) c.classList.remove('selected');
  state.selected = id;
  editing.inspect();
  const box = $('details');
  box.replaceChildren();
  const h = document.createElement('h2');
  h.textContent = 'Event';
  box.append(h);
  const e = id === null ? null : view.timeline.events.find((x) => x.id === id);
  if (!e) {
    const p = document.createElement('p');
    p.className = 'hint';
    p.textContent = 'Select a clip to see its commands.';
    box.append(p);
    return;
  }
  view.clips.get(id)?.classList.add('selected');
  const head = document.createElement('p');
  head.innerHTML = '';
  head.append(`${e.name}`, document.createElement('br'),
    `layer ${e.layer}, frames ${e.start} to ${e.start + e.length} (${e.length} long), line ${e.line}`);
  box.append(head);
  for (const c of e.commands) {
    const div = document.createElement('div');
    div.className = 'cmd';
    const ch = document.createElement('div');
    ch.className = 'head';
    const ln = document.createElement('span');
    ln.className = 'line';
    ln.textContent = `${c.line}  `;
    ch.append(ln, `${c.class} ${c.action}`);
    div.append(ch);
    for (const p of c.params) {
      const pd = document.createElement('div');
      pd.className = 'param';
      pd.textContent = `${p.line}  ${p.name} = ${p.value}`;
      div.append(pd);
    }
    box.append(div);
  }
}

// ---- Transport -------------------------------------------------------------------

const send = (body) => transport(body).catch((err) => console.warn(err));

function togglePlay() { send({ play: state.paused }); }

function seek(frame) {
  frame = Math.max(0, Math.round(frame));
  // The head goes there at once; the show's report confirms it.
  state.frame = frame;
  state.at = performance.now();
  send({ seek: frame });
}

function beatFrames() { return 3600 / (view.timeline ? view.timeline.tempo : 120); }

// Steps land on the beat grid: from between two beats the first step goes
// to the next (or the previous) beat.
function stepBeats(n) {
  const beat = beatFrames();
  const at = headFrame(performance.now()) / beat;
  const target = n > 0 ? Math.floor(at + 1e-6) + n : Math.ceil(at - 1e-6) + n;
  seek(Math.max(0, target) * beat);
}

function stepEvent(forward) {
  const now = headFrame(performance.now());
  const starts = [...new Set(view.timeline.events.map((e) => e.start))].sort((a, b) => a - b);
  const target = forward ? starts.find((s) => s > now + 1) : starts.reverse().find((s) => s < now - 1);
  if (target !== undefined) seek(target);
}

// Click or drag on the ruler moves the show; with shift, a drag sets the
// loop range.
let drag = null;
let lastSeekSent = 0;
$('ruler').addEventListener('mousedown', (ev) => {
  ev.preventDefault();
  const frame = view.frameAt(ev.clientX);
  drag = { loop: ev.shiftKey, from: frame };
  if (!drag.loop) seek(frame);
});
window.addEventListener('mousemove', (ev) => {
  if (!drag) return;
  const frame = view.frameAt(ev.clientX);
  if (drag.loop) {
    state.loop = [Math.min(drag.from, frame), Math.max(drag.from, frame)];
    drawLoop();
  } else if (performance.now() - lastSeekSent > 40) {
    lastSeekSent = performance.now();
    seek(frame);
  }
});
window.addEventListener('mouseup', (ev) => {
  if (!drag) return;
  const frame = view.frameAt(ev.clientX);
  if (drag.loop) {
    const a = Math.min(drag.from, frame), b = Math.max(drag.from, frame);
    send({ loop: b > a ? [a, b] : null });
  } else {
    seek(frame);
  }
  drag = null;
});

$('rows').addEventListener('click', (ev) => {
  const clip = ev.target.closest('.clip');
  select(clip ? Number(clip.dataset.id) : null);
});
$('play').addEventListener('click', togglePlay);
$('unfold').addEventListener('change', (ev) => {
  view.unfold = ev.target.checked;
  if (view.timeline) onTimeline(view.timeline);
});

function zoom(factor, clientX) {
  view.setScale(view.scale * factor, clientX);
  drawLoop();
  $('zoominfo').textContent = view.scale >= 1 ? `${view.scale.toFixed(1)} px/frame` : `${(view.scale * 60).toFixed(1)} px/s`;
}

// The wheel zooms over the ruler and with Ctrl; elsewhere it scrolls.
$('view').addEventListener('wheel', (ev) => {
  if (!(ev.ctrlKey || ev.target === $('ruler') || ev.target === $('wave'))) return;
  ev.preventDefault();
  zoom(Math.exp(-ev.deltaY * 0.002), ev.clientX);
}, { passive: false });
$('view').addEventListener('scroll', () => {
  view.draw();
}, { passive: true });
// Scrolling by hand stops the view following the head until play resumes.
$('view').addEventListener('pointerdown', () => { state.following = false; });
// A view at the whole-show zoom stays so (setScale keeps a scale at least
// the fitting one).
window.addEventListener('resize', () => { view.setScale(view.fitted ? 0 : view.scale); });

window.addEventListener('keydown', (ev) => {
  if (ev.target instanceof HTMLInputElement) return;
  const k = ev.key;
  if (k === ' ') { togglePlay(); state.following = true; }
  else if (k === 'ArrowRight') stepBeats(ev.shiftKey ? 4 : 1);
  else if (k === 'ArrowLeft') stepBeats(ev.shiftKey ? -4 : -1);
  else if (k === 'n') stepEvent(true);
  else if (k === 'b') stepEvent(false);
  else if (k === '+' || k === '=') zoom(1.5);
  else if (k === '-') zoom(1 / 1.5);
  else if (k === '0') zoom(0);
  else if (k === 'Escape') select(null);
  else return;
  ev.preventDefault();
});

// ---- Start ----------------------------------------------------------------------

async function start() {
  const [t, s] = await Promise.all([getJson('/api/timeline'), getJson('/api/state')]);
  onState(s);
  if (s.position.frame >= 0) onPosition(s.position);
  onTimeline(t);
  requestAnimationFrame(animate);
  stream({ state: onState, timeline: onTimeline, position: onPosition });
  // The waveform needs the music decoded once; the page works without it.
  const points = Math.min(20000, Math.max(2000, Math.round(view.end / 2)));
  getJson(`/api/waveform?points=${points}`).then((p) => { view.peaks = p; view.draw(); }).catch(() => {});
}
start();

// The pictures panel and the filmstrip (panels.js) place themselves by the view.
export { view };
