// The curve editor of a keyed parameter: the curve the show computes (the
// server samples the engine's own track code, GET /api/curve) over the
// event's span, its keys as handles, and the play head. Drag a key in time
// and value, double-click to add one, right-click a key to remove it.
// Keys are fractions of the event: the show puts a key at local frame
// rnd((L + 1) × fraction).

import { getJson } from './api.js';

const W = 300, H = 130, PAD = 8;

export class CurveEditor {
  // where: the element to draw in; ctx: {version, event, command, param, keys: [[t, v]], edit(ops), headFrame()}
  constructor(where, ctx) {
    this.ctx = ctx;
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'curve';
    this.canvas.width = W;
    this.canvas.height = H;
    this.canvas.dataset.param = ctx.param.name;
    this.readout = document.createElement('div');
    this.readout.className = 'curve-readout';
    where.append(this.canvas, this.readout);
    this.curve = null;
    this.drag = null;
    this.keys = ctx.keys.map((k) => [...k]);
    this.bind();
    this.load();
  }

  async load() {
    const { version, event, command, param } = this.ctx;
    try {
      this.curve = await getJson(`/api/curve?version=${version}&id=${event.id}&command=${command}&param=${param.index}&points=600`);
    } catch (err) {
      this.curve = null;
      this.readout.textContent = `no curve: ${err.message}`;
    }
    this.canvas.dataset.loaded = this.curve ? '1' : '0';
    this.draw();
  }

  get length() { return this.curve ? this.curve.length : this.ctx.event.length; }

  range() {
    let lo = Infinity, hi = -Infinity;
    for (const v of this.curve ? this.curve.values : []) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    for (const [, v] of this.keys) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    if (!isFinite(lo)) { lo = 0; hi = 1; }
    if (hi - lo < 1e-6) { lo -= 0.5; hi += 0.5; }
    const pad = (hi - lo) * 0.1;
    return this.fixed || [lo - pad, hi + pad];
  }

  // Local frames and values to pixels and back.
  px(frame) { return PAD + (frame / Math.max(1, this.length)) * (W - 2 * PAD); }
  py(v) { const [lo, hi] = this.range(); return H - PAD - ((v - lo) / (hi - lo)) * (H - 2 * PAD); }
  frameAt(x) { return Math.max(0, Math.min(this.length, ((x - PAD) / (W - 2 * PAD)) * Math.max(1, this.length))); }
  valueAt(y) { const [lo, hi] = this.range(); return lo + ((H - PAD - y) / (H - 2 * PAD)) * (hi - lo); }
  keyFrame(t) { return Math.round((this.length + 1) * t); }
  fraction(frame) { return Math.max(0, Math.min(1, Math.round((frame / (this.length + 1)) * 10000) / 10000)); }

  draw() {
    const g = this.canvas.getContext('2d');
    g.fillStyle = '#15171b';
    g.fillRect(0, 0, W, H);
    g.strokeStyle = '#343844';
    g.strokeRect(PAD - 0.5, PAD - 0.5, W - 2 * PAD + 1, H - 2 * PAD + 1);
    const [lo, hi] = this.range();
    if (lo < 0 && hi > 0) {
      g.strokeStyle = '#2a2e37';
      g.beginPath(); g.moveTo(PAD, this.py(0)); g.lineTo(W - PAD, this.py(0)); g.stroke();
    }
    if (this.curve && !this.drag) {
      g.strokeStyle = '#8fd0ff';
      g.beginPath();
      this.curve.frames.forEach((f, i) => {
        const x = this.px(f), y = this.py(this.curve.values[i]);
        if (i) g.lineTo(x, y); else g.moveTo(x, y);
      });
      g.stroke();
    }
    if (this.drag) {
      // While a key moves, the keys joined by straight lines stand in until
      // the server samples the new curve.
      g.strokeStyle = '#59606e';
      g.setLineDash([3, 3]);
      g.beginPath();
      this.keys.forEach(([t, v], i) => {
        const x = this.px(this.keyFrame(t)), y = this.py(v);
        if (i) g.lineTo(x, y); else g.moveTo(x, y);
      });
      g.stroke();
      g.setLineDash([]);
    }
    this.keys.forEach(([t, v], i) => {
      g.fillStyle = this.drag && this.drag.index === i ? '#ffffff' : '#ffd25a';
      g.beginPath();
      g.arc(this.px(this.keyFrame(t)), this.py(v), 4, 0, Math.PI * 2);
      g.fill();
    });
    this.drawHead();
  }

  // The play head within the event, and the value the show computes there:
  // asked of the server (the event's speed and offset make the local time)
  // whenever the head stands on another frame.
  drawHead() {
    const f = Math.round(this.ctx.headFrame());
    const e = this.ctx.event;
    if (f < 0 || f < e.start || f > e.start + e.length || !this.curve) {
      this.readout.textContent = this.curve ? 'the play head is outside the event' : this.readout.textContent;
      this.readout.dataset.value = '';
      return;
    }
    if (this.atFrame !== f && !this.asking) {
      this.asking = true;
      const { version, event, command, param } = this.ctx;
      getJson(`/api/curve?version=${version}&id=${event.id}&command=${command}&param=${param.index}&points=2&frame=${f}`)
        .then((c) => { this.at = c.at; this.atFrame = f; })
        .catch(() => { this.at = null; })
        .finally(() => { this.asking = false; });
    }
    const at = this.at;
    if (!at) return;
    const g = this.canvas.getContext('2d');
    const x = Math.round(this.px(Math.min(at.local, this.length))) + 0.5;
    g.strokeStyle = '#ff4d4d';
    g.beginPath(); g.moveTo(x, PAD); g.lineTo(x, H - PAD); g.stroke();
    this.readout.textContent = `at the play head (frame ${at.frame}, local ${at.local}): ${+at.value.toPrecision(5)}`;
    this.readout.dataset.value = at.value;
    this.readout.dataset.frame = at.frame;
  }

  hit(x, y) {
    return this.keys.findIndex(([t, v]) => Math.hypot(this.px(this.keyFrame(t)) - x, this.py(v) - y) <= 6);
  }

  bind() {
    const c = this.canvas;
    const at = (ev) => { const r = c.getBoundingClientRect(); return [ev.clientX - r.left, ev.clientY - r.top]; };
    c.addEventListener('mousedown', (ev) => {
      if (ev.button !== 0) return;
      const [x, y] = at(ev);
      const index = this.hit(x, y);
      if (index < 0) return;
      ev.preventDefault();
      this.fixed = this.range();  // the scale holds still while dragging
      this.drag = { index, moved: false };
      const move = (e) => {
        const [mx, my] = at(e);
        const k = this.keys;
        let t = this.fraction(this.frameAt(mx));
        // A key stays between its neighbours: the keys must rise.
        if (this.drag.index > 0) t = Math.max(t, k[this.drag.index - 1][0]);
        if (this.drag.index + 1 < k.length) t = Math.min(t, k[this.drag.index + 1][0]);
        k[this.drag.index] = [t, Math.round(this.valueAt(my) * 10000) / 10000];
        this.drag.moved = true;
        this.draw();
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        const d = this.drag;
        this.drag = null;
        this.fixed = null;
        if (!d.moved) { this.draw(); return; }
        const [t, v] = this.keys[d.index];
        this.ctx.edit([{ op: 'move_key', ...this.where(), index: d.index, t, v }]);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    });
    c.addEventListener('dblclick', (ev) => {
      const [x, y] = at(ev);
      if (this.hit(x, y) >= 0) return;
      this.ctx.edit([{ op: 'add_key', ...this.where(), t: this.fraction(this.frameAt(x)),
                       v: Math.round(this.valueAt(y) * 10000) / 10000 }]);
    });
    c.addEventListener('contextmenu', (ev) => {
      const [x, y] = at(ev);
      const index = this.hit(x, y);
      if (index < 0) return;
      ev.preventDefault();
      this.ctx.edit([{ op: 'remove_key', ...this.where(), index }]);
    });
  }

  where() { return { id: this.ctx.event.id, command: this.ctx.command, param: this.ctx.param.name }; }
}
