// The time line's drawing: frames to pixels, the ruler in seconds and in
// bars and beats with the markers, the music's waveform, and the layer rows
// with one clip per event. Clips are elements (the show has tens to
// hundreds of events); the ruler and the waveform are canvases as wide as
// the view, redrawn for what is in view.

export const GUTTER = 44;
export const MAX_SCALE = 24;  // pixels a frame at the closest zoom

export function classOf(event) {
  const classes = [...new Set(event.commands.map((c) => c.class.toUpperCase()))];
  return classes.length ? classes[0] : '';
}

export class TimelineView {
  constructor(view, content, ruler, wave, rows) {
    Object.assign(this, { view, content, ruler, wave, rows });
    this.scale = 0.1;
    // At the whole-show zoom until the author zooms in: a new timeline or a
    // new size of the view then fits the whole show again.
    this.fitted = true;
    this.timeline = null;
    this.peaks = null;
    this.unfold = false;
    this.clips = new Map();
  }

  get end() { return Math.max(1, this.timeline ? this.timeline.end + 1 : 600); }
  fitScale() { return Math.max(0.001, (this.view.clientWidth - GUTTER - 16) / this.end); }
  x(frame) { return GUTTER + frame * this.scale; }
  frameAt(clientX) {
    const r = this.content.getBoundingClientRect();
    return Math.max(0, Math.round((clientX - r.left - GUTTER) / this.scale));
  }

  setScale(scale, anchorClientX) {
    const min = this.fitScale();
    scale = Math.min(MAX_SCALE, Math.max(min, scale));
    this.fitted = scale <= min;
    const vr = this.view.getBoundingClientRect();
    const ax = anchorClientX === undefined ? vr.left + this.view.clientWidth / 2 : anchorClientX;
    const frame = (ax - vr.left + this.view.scrollLeft - GUTTER) / this.scale;
    this.scale = scale;
    this.layout();
    this.view.scrollLeft = Math.max(0, GUTTER + frame * scale - (ax - vr.left));
    this.draw();
  }

  setTimeline(timeline) {
    const first = !this.timeline;
    this.timeline = timeline;
    if (first || this.fitted) this.scale = this.fitScale();
    this.buildRows();
    this.layout();
    this.draw();
  }

  buildRows() {
    const t = this.timeline;
    const used = new Set(t.events.map((e) => e.layer));
    const layers = [];
    for (let l = 0; l < 64; l++) if (this.unfold || used.has(l)) layers.push(l);
    for (const e of t.events) if (e.layer >= 64 && !layers.includes(e.layer)) layers.push(e.layer);
    const frag = document.createDocumentFragment();
    const rowOf = new Map();
    for (const l of layers) {
      const row = document.createElement('div');
      row.className = used.has(l) ? 'row' : 'row empty';
      row.dataset.layer = l;
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = l;
      row.append(label);
      rowOf.set(l, row);
      frag.append(row);
    }
    this.clips.clear();
    for (const e of t.events) {
      const clip = document.createElement('div');
      clip.className = 'clip' + (e.enabled === false ? ' disabled' : '');
      clip.dataset.id = e.id;
      clip.dataset.layer = e.layer;
      clip.dataset.start = e.start;
      clip.dataset.length = e.length;
      clip.dataset.class = classOf(e);
      clip.textContent = e.name;
      clip.title = `${e.name}  layer ${e.layer}  frames ${e.start}–${e.start + e.length}  line ${e.line}`;
      rowOf.get(e.layer).append(clip);
      this.clips.set(e.id, clip);
    }
    this.rows.replaceChildren(frag);
  }

  layout() {
    const width = this.x(this.end) + 16;
    this.content.style.width = `${width}px`;
    for (const e of this.timeline ? this.timeline.events : []) {
      const clip = this.clips.get(e.id);
      clip.style.left = `${this.x(e.start)}px`;
      // An event is active from its start to start + length, both included.
      clip.style.width = `${Math.max(2, (e.length + 1) * this.scale)}px`;
    }
  }

  draw() {
    this.drawRuler();
    this.drawWave();
  }

  sizeCanvas(c) {
    const w = this.view.clientWidth;
    const ratio = window.devicePixelRatio || 1;
    const h = Number(c.getAttribute('height'));
    if (c.width !== Math.round(w * ratio)) {
      c.width = Math.round(w * ratio);
      c.height = Math.round(h * ratio);
      c.style.width = `${w}px`;
      c.style.height = `${h}px`;
    }
    const g = c.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { g, w, h };
  }

  visible() {
    const left = this.view.scrollLeft;
    return { left, f0: (left - GUTTER) / this.scale, f1: (left + this.view.clientWidth - GUTTER) / this.scale };
  }

  // A step between ticks of at least min pixels, from a list of nice steps.
  step(steps, min) {
    for (const s of steps) if (s * this.scale >= min) return s;
    return steps[steps.length - 1];
  }

  drawRuler() {
    const { g, w, h } = this.sizeCanvas(this.ruler);
    const { left, f0, f1 } = this.visible();
    g.fillStyle = '#23262d';
    g.fillRect(0, 0, w, h);
    g.font = '10px "DejaVu Sans", sans-serif';
    g.textBaseline = 'top';
    const sx = (f) => GUTTER + f * this.scale - left;
    // Seconds on the upper half.
    const secStep = this.step([1, 2, 5, 10, 30, 60, 120, 300, 600, 1200, 3600, 7200], 60);  // frames
    g.strokeStyle = '#59606e';
    g.fillStyle = '#aab0bd';
    for (let f = Math.max(0, Math.floor(f0 / secStep) * secStep); f <= f1; f += secStep) {
      const x = Math.round(sx(f)) + 0.5;
      g.beginPath(); g.moveTo(x, 0); g.lineTo(x, 8); g.stroke();
      const s = f / 60;
      const fine = secStep % 60 !== 0;
      g.fillText(s >= 60 ? `${Math.floor(s / 60)}:${(s % 60).toFixed(fine ? 2 : 0).padStart(fine ? 5 : 2, '0')}` : `${+s.toFixed(2)} s`, x + 3, 1);
    }
    // Bars and beats on the lower half.
    const beat = 3600 / (this.timeline ? this.timeline.tempo : 120);
    const bar = beat * 4;
    const beatTicks = beat * this.scale >= 8;
    const barStep = bar * this.step([1, 2, 4, 8, 16, 32, 64], 40 / bar);
    g.fillStyle = '#8fd0ff';
    const tickStep = beatTicks ? beat : barStep;
    for (let i = Math.max(0, Math.floor(f0 / tickStep)); i * tickStep <= f1; i++) {
      const f = i * tickStep;
      const x = Math.round(sx(f)) + 0.5;
      const onBar = Math.abs(f / bar - Math.round(f / bar)) < 1e-6;
      g.strokeStyle = onBar ? '#6aa8d8' : '#3b4f60';
      g.beginPath(); g.moveTo(x, onBar ? 18 : 28); g.lineTo(x, h); g.stroke();
      const barNo = Math.round(f / bar);
      if (onBar && Math.abs(f / barStep - Math.round(f / barStep)) < 1e-6) g.fillText(`${barNo + 1}`, x + 3, 19);
      else if (!onBar && beat * this.scale >= 28) g.fillText(`${barNo + 1}.${Math.round((f - Math.floor(f / bar + 1e-9) * bar) / beat) + 1}`, x + 2, 29);
    }
    // Markers: a flag and a name.
    for (const m of this.timeline ? this.timeline.markers : []) {
      const x = Math.round(sx(m.frame)) + 0.5;
      if (x < -200 || x > w + 2) continue;
      g.strokeStyle = '#ffd25a';
      g.beginPath(); g.moveTo(x, 10); g.lineTo(x, h); g.stroke();
      if (m.name) {
        const tw = g.measureText(m.name).width + 6;
        g.fillStyle = '#ffd25a';
        g.fillRect(x, 10, tw, 12);
        g.fillStyle = '#1b1d22';
        g.fillText(m.name, x + 3, 11);
      }
    }
    g.fillStyle = '#23262d';
    g.fillRect(0, 0, GUTTER, h);
  }

  drawWave() {
    const { g, w, h } = this.sizeCanvas(this.wave);
    const { left } = this.visible();
    g.fillStyle = '#15171b';
    g.fillRect(0, 0, w, h);
    const p = this.peaks;
    if (!p || !p.points || !p.frames) {
      g.fillStyle = '#59606e';
      g.fillText(p && p.error ? p.error : 'no music', GUTTER + 6, h / 2);
      return;
    }
    const mid = h / 2;
    g.fillStyle = '#4e7fa8';
    const perPoint = p.frames / p.points;  // frames a point
    for (let x = GUTTER; x < w; x++) {
      const fa = (x + left - GUTTER) / this.scale, fb = (x + 1 + left - GUTTER) / this.scale;
      if (fb < 0 || fa > p.frames) continue;
      let a = Math.max(0, Math.floor(fa / perPoint)), b = Math.min(p.points - 1, Math.floor(fb / perPoint));
      if (a >= p.points) break;
      let lo = p.min[a], hi = p.max[a];
      for (let i = a + 1; i <= b; i++) { lo = Math.min(lo, p.min[i]); hi = Math.max(hi, p.max[i]); }
      const y0 = mid - hi * (mid - 1), y1 = mid - lo * (mid - 1);
      g.fillRect(x, y0, 1, Math.max(1, y1 - y0));
    }
    g.fillStyle = '#15171b';
    g.fillRect(0, 0, GUTTER, h);
  }
}
