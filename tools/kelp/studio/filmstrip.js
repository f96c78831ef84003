// The filmstrip along the ruler (docs/studio.md): the engine's thumbnails of
// the show, one a second, placed at their frames and thinned out where they
// would overlap; a progress bar in the header while the engine captures.
// The page never waits for them: each thumbnail shows once it is there.

import { getJson } from './api.js';
import { view } from './studio.js';

const THUMB_W = 80, THUMB_H = 60;  // drawn at half the captured 160 x 120

const top = document.getElementById('top');
const strip = document.createElement('canvas');
strip.id = 'filmstrip';
strip.height = THUMB_H + 4;
top.append(strip);
top.style.height = `${top.offsetHeight + strip.height}px`;

const progress = document.createElement('span');
progress.id = 'filmstrip-progress';
const bar = document.createElement('progress');
const label = document.createElement('span');
progress.append('filmstrip ', bar, ' ', label);
document.getElementById('bar').append(progress);

const state = { info: null, images: new Map(), loading: 0, drawn: '' };

function image(key, frame) {
  const id = `${key}:${frame}`;
  let entry = state.images.get(id);
  if (!entry && state.loading < 4) {
    const img = new Image();
    entry = { img, ready: false };
    state.images.set(id, entry);
    state.loading++;
    img.onload = () => { entry.ready = true; state.loading--; state.drawn = ''; };
    img.onerror = () => { state.loading--; state.images.delete(id); };
    img.src = `/api/thumbnail?frame=${frame}&k=${key}`;
  }
  return entry && entry.ready ? entry.img : null;
}

function draw() {
  const info = state.info;
  const width = view.view.clientWidth;
  const sig = `${info ? info.key : ''}|${info ? info.have.join('') : ''}|${view.scale}|${view.view.scrollLeft}|${width}|${state.images.size}`;
  if (sig === state.drawn) return;
  state.drawn = sig;
  if (strip.width !== width) strip.width = width;
  const g = strip.getContext('2d');
  g.fillStyle = '#15171b';
  g.fillRect(0, 0, strip.width, strip.height);
  if (!info) return;
  let right = -Infinity, shown = 0;
  const placed = [];
  for (let i = 0; i < info.frames.length; i++) {
    const f = info.frames[i];
    const x = Math.round(view.x(f) - view.view.scrollLeft - THUMB_W / 2);
    if (x + THUMB_W < 0 || x > width) continue;
    if (x < right + 2) continue;  // at this zoom its neighbour stands there
    right = x + THUMB_W;
    const img = info.have[i] ? image(info.key, f) : null;
    if (img) {
      g.drawImage(img, x, 2, THUMB_W, THUMB_H);
      placed.push([f, x]);
      shown++;
    } else {
      g.strokeStyle = '#343844';
      g.strokeRect(x + 0.5, 2.5, THUMB_W - 1, THUMB_H - 1);
    }
  }
  strip.dataset.shown = shown;
  strip.dataset.placed = JSON.stringify(placed);  // [frame, left] of each drawn
  strip.dataset.key = info.key;
}

function frameLoop() {
  draw();
  requestAnimationFrame(frameLoop);
}

async function poll() {
  try {
    const info = await getJson('/api/filmstrip');
    if (state.info && state.info.key !== info.key) {
      for (const id of state.images.keys()) if (!id.startsWith(`${info.key}:`)) state.images.delete(id);
    }
    state.info = info;
    const have = info.have.filter(Boolean).length;
    bar.max = Math.max(1, info.total);
    bar.value = info.done;
    progress.dataset.done = info.done;
    progress.dataset.total = info.total;
    progress.dataset.running = info.running ? '1' : '0';
    progress.dataset.have = have;
    label.textContent = info.error ? info.error
      : info.running ? `${info.done} / ${info.total}` : `${have} / ${info.frames.length}`;
    progress.title = info.error || `thumbnails captured by the engine, cached as ${info.key}`;
    progress.classList.toggle('running', info.running);
  } catch (e) {
    // No data folder (the studio has no filmstrip), or restarting.
    progress.hidden = true;
  }
  setTimeout(poll, 500);
}

requestAnimationFrame(frameLoop);
poll();
