// Editing in the page: clips dragged in time and across layers, an edge
// dragged to change the length, several clips moved together, duplicate,
// delete, create, rename; the inspector's fields for every command and
// parameter; undo and redo. Every edit is a POST /api/edit of the version
// the page shows; the studio writes it into the source and the new
// timeline comes back on the stream (docs/studio.md).

import { getJson } from './api.js';
import { CurveEditor } from './curve.js';

const $ = (id) => document.getElementById(id);

async function post(path, body) {
  const r = await fetch(path, {
    method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  let j = {};
  try { j = await r.json(); } catch { /* an empty answer */ }
  return { status: r.status, ...j };
}

// A parameter's value text as the source writes it: its mode and fields.
export function parseValue(text) {
  const words = [];
  const re = /"((?:[^"\\]|\\.)*)"|(\S+)/g;
  let m;
  while ((m = re.exec(text))) {
    if (m[2] && m[2].startsWith('#')) break;
    words.push(m[1] !== undefined ? { quoted: true, text: m[1].replace(/\\(.)/g, '$1') } : { text: m[2] });
  }
  const first = words[0];
  const num = (w) => (w ? Number(w.text.replace(/deg$/, '')) : 0);
  if (!first) return { mode: 'none', words };
  if (first.quoted) return { mode: 'text', text: first.text, words };
  if (first.text === 'linear' || first.text === 'smooth') {
    const keys = [];
    for (const w of words.slice(1)) {
      if (w.quoted || !w.text.includes(':')) break;
      const [t, v] = w.text.split(':').map(Number);
      keys.push([t, v]);
    }
    return { mode: first.text, keys, words };
  }
  if (first.text === 'sine') return { mode: 'sine', freq: num(words[1]), amp: num(words[2]), offset: num(words[3]), phase: num(words[4]), words };
  if (first.text === 'spectrum') return { mode: 'spectrum', centre: num(words[1]), width: num(words[2]), amp: num(words[3]), offset: num(words[4]), words };
  if (!Number.isNaN(Number(first.text)) || /^[-+]?(inf|nan)/.test(first.text)) return { mode: 'constant', value: Number(first.text), words };
  return { mode: 'fields', words };
}

export function installEditing({ view, state, select, headFrame }) {
  let timeline = null;
  let actions = [];
  let sceneNames = {};  // what the scene scripts define, by the declarations' kind words
  const selection = new Set();
  const message = $('editmsg');

  const say = (text, kind = '') => {
    message.textContent = text;
    message.dataset.kind = kind;
  };

  // Edits go one after the other, each of the version the page showed
  // when it was made: one made while the last is on its way waits for it
  // (and is refused, 409, if it was made of the text before that one).
  let chain = Promise.resolve();
  function edit(ops) {
    if (!timeline) return Promise.resolve(null);
    const version = timeline.version;
    const run = chain.then(() => send(version, ops));
    chain = run.catch(() => {});
    return run;
  }

  async function send(version, ops) {
    document.body.dataset.editing = '1';
    try {
      const r = await post('/api/edit', { version, ops });
      if (r.status === 409) {
        say('The source changed underneath (a save from a text editor?): the edit was not made. The page shows the text as it is now.', 'error');
        timeline = await getJson('/api/timeline');
        view.setTimeline(timeline);
        inspect(true);
      } else if (r.status !== 200) {
        say(r.error || `the edit failed (${r.status})`, 'error');
        inspect(true);  // the fields show the text as it is again
      } else {
        const w = r.compile.warnings || [];
        if (!r.compile.ok) say(`the source has an error: ${r.compile.errors[0].message}`, 'error');
        else say(w.length ? `line ${w[0].line}: ${w[0].message}` : '', w.length ? 'warning' : '');
        pendingVersion = r.version;
      }
      return r;
    } finally {
      document.body.dataset.editing = '0';
    }
  }
  let pendingVersion = null;

  async function step(undo) {
    const r = await post(undo ? '/api/undo' : '/api/redo', {});
    if (r.status !== 200) say(r.error || `${undo ? 'undo' : 'redo'} failed`, 'error');
    else say('');
  }

  // ---- Snapping ------------------------------------------------------------------
  // To frames always. With the toggle on and Alt not held, to the nearest
  // beat, or to a marker within 8 pixels when one is nearer.
  function snap(frame, ev) {
    frame = Math.max(0, Math.round(frame));
    if (!$('snap').checked || ev.altKey || !timeline) return frame;
    const beat = 3600 / timeline.tempo;
    let best = Math.round(Math.round(frame / beat) * beat), dist = Math.abs(best - frame);
    for (const m of timeline.markers) {
      const d = Math.abs(m.frame - frame);
      if (d * view.scale <= 8 && d < dist) { best = m.frame; dist = d; }
    }
    return best;
  }

  // ---- Clips -----------------------------------------------------------------------

  function markSelection() {
    for (const c of document.querySelectorAll('.clip.multi')) c.classList.remove('multi');
    for (const id of selection) view.clips.get(id)?.classList.add('multi');
    document.body.dataset.selection = [...selection].join(',');
  }

  const rows = $('rows');
  // Shift-click adds a clip to the selection (the plain click of the
  // studio's own handler selects one).
  rows.addEventListener('click', (ev) => {
    const clip = ev.target.closest('.clip');
    if (dragged) { dragged = false; ev.stopPropagation(); return; }
    if (!clip) { selection.clear(); markSelection(); return; }
    const id = Number(clip.dataset.id);
    if (ev.shiftKey) {
      ev.stopPropagation();
      if (selection.has(id)) selection.delete(id); else selection.add(id);
      markSelection();
      return;
    }
    selection.clear();
    selection.add(id);
    markSelection();
  }, true);

  let drag = null, dragged = false;
  const EDGE = 6;
  rows.addEventListener('mousedown', (ev) => {
    const clip = ev.target.closest('.clip');
    if (!clip || ev.button !== 0 || !timeline) return;
    const id = Number(clip.dataset.id);
    const r = clip.getBoundingClientRect();
    const resize = r.right - ev.clientX <= EDGE;
    const ids = !resize && selection.has(id) && selection.size > 1 ? [...selection] : [id];
    const events = ids.map((i) => timeline.events.find((e) => e.id === i)).filter(Boolean);
    drag = { id, resize, x0: ev.clientX, y0: ev.clientY, events, moved: false,
             primary: timeline.events.find((e) => e.id === id), dStart: 0, dLayer: 0, length: 0 };
    // No preventDefault: the click must still take the focus from a field
    // (the keys act on the clips then); #rows selects no text instead.
  });

  function layerAt(clientX, clientY) {
    const el = document.elementFromPoint(clientX, clientY);
    const row = el && el.closest('.row');
    return row ? Number(row.dataset.layer) : null;
  }

  function rowTop(layer) {
    const row = rows.querySelector(`.row[data-layer="${layer}"]`);
    return row ? row.offsetTop : null;
  }

  window.addEventListener('mousemove', (ev) => {
    if (!drag) return;
    if (!drag.moved && Math.hypot(ev.clientX - drag.x0, ev.clientY - drag.y0) < 3) return;
    drag.moved = true;
    document.body.dataset.dragging = '1';
    const p = drag.primary;
    const df = (ev.clientX - drag.x0) / view.scale;
    if (drag.resize) {
      const end = snap(p.start + p.length + df, ev);
      drag.length = Math.max(0, end - p.start);
      const clip = view.clips.get(p.id);
      clip.style.width = `${Math.max(2, (drag.length + 1) * view.scale)}px`;
      say(`length ${drag.length} frames (keys are fractions of the event: the curves stretch with it)`);
      return;
    }
    const start = snap(p.start + df, ev);
    drag.dStart = start - p.start;
    const over = layerAt(ev.clientX, ev.clientY);
    drag.dLayer = over === null ? drag.dLayer : over - p.layer;
    for (const e of drag.events) {
      const clip = view.clips.get(e.id);
      clip.style.left = `${view.x(Math.max(0, e.start + drag.dStart))}px`;
      const to = Math.min(63, Math.max(0, e.layer + drag.dLayer));
      const a = rowTop(e.layer), b = rowTop(to);
      clip.style.transform = a !== null && b !== null ? `translateY(${b - a}px)` : '';
    }
    say(`start ${p.start + drag.dStart}, layer ${Math.min(63, Math.max(0, p.layer + drag.dLayer))}`);
  });

  window.addEventListener('mouseup', async () => {
    if (!drag) return;
    const d = drag;
    drag = null;
    document.body.dataset.dragging = '0';
    if (!d.moved) return;
    dragged = true;
    setTimeout(() => { dragged = false; }, 0);
    let ops;
    if (d.resize) {
      if (d.length === d.primary.length) return;
      ops = [{ op: 'resize', id: d.primary.id, length: d.length }];
    } else {
      if (!d.dStart && !d.dLayer) { view.layout(); return; }
      ops = d.events.map((e) => {
        const op = { op: 'move', id: e.id, start: Math.max(0, e.start + d.dStart) };
        if (d.dLayer) op.layer = Math.min(63, Math.max(0, e.layer + d.dLayer));
        return op;
      });
    }
    const r = await edit(ops);
    if (!r || r.status !== 200) { for (const c of view.clips.values()) c.style.transform = ''; view.layout(); }
  });

  // A double-click on a row's free space creates an event there.
  rows.addEventListener('dblclick', (ev) => {
    if (ev.target.closest('.clip') || !timeline) return;
    const row = ev.target.closest('.row');
    if (!row) return;
    const layer = Number(row.dataset.layer);
    createAt(layer, snap(view.frameAt(ev.clientX), ev));
  });

  async function createAt(layer, start) {
    const newId = timeline.events.length;  // appended at the end of the file
    const r = await edit([{ op: 'create', layer, start, length: 119, name: 'new' }]);
    if (r && r.status === 200) selectAfter = newId;
  }
  let selectAfter = null;

  async function removeSelected() {
    const ids = selection.size ? [...selection] : state.selected !== null ? [state.selected] : [];
    if (!ids.length) return;
    selection.clear();
    await edit(ids.map((id) => ({ op: 'delete', id })));
    select(null);
  }

  async function duplicateSelected() {
    const id = state.selected;
    if (id === null) return;
    const e = timeline.events.find((x) => x.id === id);
    const r = await edit([{ op: 'duplicate', id, start: e.start + e.length + 1 }]);
    if (r && r.status === 200) selectAfter = id + 1;
  }

  // ---- Inspector -------------------------------------------------------------------

  const el = (tag, props = {}, ...children) => {
    const n = document.createElement(tag);
    Object.assign(n, props);
    n.append(...children);
    return n;
  };

  function declOf(cmd) {
    return actions.find((a) => a.class === cmd.class.toUpperCase() && a.action === cmd.action.toUpperCase());
  }

  // A number field; with the action's declared range, its ends and what
  // the engine does beyond them, said when a value goes past one.
  function numberInput(value, decl, onChange, title = '') {
    const input = el('input', { type: 'number', value: String(value), step: 'any', title });
    const r = decl && decl.range;
    if (r) {
      input.min = r.min;
      input.max = r.max;
      input.title = `${r.min} to ${r.max}; below ${r.below}, above ${r.above}`;
    }
    input.addEventListener('change', () => {
      const v = Number(input.value);
      if (input.value === '' || !Number.isFinite(v)) return;
      Promise.resolve(onChange(v)).then(() => {
        if (r && (v < r.min || v > r.max)) say(`${v} is outside ${r.min} to ${r.max}: the show ${v < r.min ? r.below : r.above} it`, 'error');
      });
    });
    return input;
  }

  // The inspector is rebuilt only for another event or another text: the
  // same timeline comes again with kelp check's findings, and a rebuild
  // then would take a field or a curve from under the author's hand.
  let shown = null;
  function inspect(force = false) {
    const key = `${timeline ? timeline.version : ''}/${state.selected}`;
    if (!force && key === shown) return;
    shown = key;
    const box = $('inspector');
    box.replaceChildren(el('h2', { textContent: 'Edit' }));
    const e = state.selected === null || !timeline ? null : timeline.events.find((x) => x.id === state.selected);
    if (!e) {
      box.append(el('p', { className: 'hint', textContent: 'Select a clip to edit it; double-click a row to create an event. Shift-click selects several.' }));
      return;
    }
    const id = e.id;
    const name = el('input', { type: 'text', value: e.name, id: 'ev-name' });
    name.addEventListener('change', () => edit([{ op: 'rename', id, name: name.value }]));
    const start = numberInput(e.start, null, (v) => edit([{ op: 'move', id, start: Math.round(v) }]));
    start.id = 'ev-start';
    const length = numberInput(e.length, null, (v) => edit([{ op: 'resize', id, length: Math.round(v) }]));
    length.id = 'ev-length';
    length.title = 'keys are fractions of the event: a new length stretches the curves with it';
    const layer = numberInput(e.layer, null, (v) => edit([{ op: 'move', id, start: e.start, layer: Math.round(v) }]));
    layer.min = 0;
    layer.max = 63;  // the layers the show draws; the studio refuses others
    layer.id = 'ev-layer';
    box.append(el('div', { className: 'fields' },
      el('label', {}, 'name ', name), el('label', {}, 'start ', start), el('label', {}, 'length ', length),
      el('label', {}, 'layer ', layer)));
    box.append(el('div', { className: 'buttons' },
      button('duplicate', duplicateSelected), button('delete', removeSelected)));
    e.commands.forEach((c, k) => box.append(commandBox(e, c, k)));
    box.append(addCommandBox(e));
  }

  function button(text, fn) {
    const b = el('button', { type: 'button', textContent: text });
    b.addEventListener('click', fn);
    return b;
  }

  function commandBox(e, c, k) {
    const decl = declOf(c);
    const div = el('div', { className: 'cmd edit-cmd' });
    div.dataset.command = k;
    div.append(el('div', { className: 'head' }, `${c.class} ${c.action} `,
      button('remove', () => edit([{ op: 'remove_command', id: e.id, command: k }]))));
    if (decl && decl.help) div.append(el('div', { className: 'hint', textContent: decl.help }));
    c.params.forEach((p, index) => div.append(paramBox(e, k, { ...p, index }, decl)));
    // Parameters the action reads that the command does not give.
    if (decl) {
      const missing = decl.params.filter((d) => !c.params.some((p) => p.name.toUpperCase() === d.name));
      if (missing.length) {
        const sel = el('select', { className: 'add-param' }, el('option', { value: '', textContent: 'add a parameter…' }),
          ...missing.map((d) => el('option', { value: d.name, textContent: `${d.name} (${d.help})` })));
        sel.addEventListener('change', () => {
          const d = missing.find((x) => x.name === sel.value);
          if (d) edit([{ op: 'set', id: e.id, command: k, param: d.name, value: d.text ? '' : d.default }]);
        });
        div.append(sel);
      }
    }
    return div;
  }

  function paramBox(e, k, p, cmdDecl) {
    const decl = cmdDecl ? cmdDecl.params.find((d) => d.name === p.name.toUpperCase()) : null;
    const v = parseValue(p.value);
    const row = el('div', { className: 'param edit-param' });
    row.dataset.param = p.name;
    const where = { id: e.id, command: k, param: p.name };
    row.append(el('span', { className: 'pname', textContent: p.name, title: decl ? decl.help : 'not read by this action' }), ' ');
    if (decl && decl.text) {
      // Names as lists of what the scene scripts define, words as menus.
      if (decl.choices.length) {
        const sel = el('select', {}, ...decl.choices.map((c) => el('option', { value: c.word, textContent: c.word, title: c.help })));
        if (!decl.choices.some((c) => c.word === v.text)) sel.prepend(el('option', { value: v.text, textContent: v.text }));
        sel.value = v.text;
        sel.addEventListener('change', () => edit([{ op: 'set', ...where, value: sel.value }]));
        row.append(sel);
      } else {
        const input = el('input', { type: 'text', value: v.text ?? '', title: decl.kind });
        // A name of records: the list of what the scene scripts define
        // (filled when the studio has read them).
        if (decl.kind !== 'text') input.setAttribute('list', `names-${decl.kind.replace(/\s/g, '-')}`);
        input.addEventListener('change', () => edit([{ op: 'set', ...where, value: input.value }]));
        row.append(input);
      }
      return row;
    }
    const modes = ['constant', 'linear', 'smooth', 'sine', 'spectrum'];
    const mode = el('select', { className: 'mode' }, ...modes.map((m) => el('option', { value: m, textContent: m })));
    if (!modes.includes(v.mode)) mode.prepend(el('option', { value: v.mode, textContent: v.mode }));
    mode.value = v.mode;
    mode.addEventListener('change', () => {
      const m = mode.value;
      const op = { op: 'mode', ...where, mode: m };
      if (m === 'constant') op.value = v.mode === 'constant' ? v.value : (decl ? decl.default : 0);
      edit([op]);
    });
    row.append(mode, ' ');
    if (v.mode === 'constant') {
      if (decl && decl.choices.length) {
        const sel = el('select', {}, ...decl.choices.map((c) => el('option', { value: c.value, textContent: `${c.value} ${c.word}`, title: c.help })));
        if (!decl.choices.some((c) => c.value === v.value)) sel.prepend(el('option', { value: v.value, textContent: String(v.value) }));
        sel.value = String(v.value);
        sel.addEventListener('change', () => edit([{ op: 'set', ...where, value: Number(sel.value) }]));
        row.append(sel);
      } else {
        row.append(numberInput(v.value, decl, (x) => edit([{ op: 'set', ...where, value: x }])));
        if (decl && decl.range) row.append(el('span', { className: 'range', textContent: ` ${decl.range.min}…${decl.range.max}` }));
      }
    } else if (v.mode === 'sine' || v.mode === 'spectrum') {
      const fields = v.mode === 'sine' ? ['freq', 'amp', 'offset', 'phase'] : ['centre', 'width', 'amp', 'offset'];
      for (const f of fields) {
        row.append(el('label', { className: 'field' }, `${f} `, numberInput(v[f], null, (x) => {
          const op = { op: 'mode', ...where, mode: v.mode };
          for (const g of fields) op[g] = g === f ? x : v[g];
          edit([op]);
        })));
      }
    } else if (v.mode === 'linear' || v.mode === 'smooth') {
      const box = el('div', { className: 'curvebox' });
      row.append(box);
      curves.push(new CurveEditor(box, { version: timeline.version, event: e, command: k, param: p, keys: v.keys,
                                        edit, headFrame: () => headFrame(performance.now()) }));
    }
    return row;
  }

  function addCommandBox(e) {
    const classes = [...new Set(actions.map((a) => a.class))];
    const cls = el('select', { className: 'add-class' }, ...classes.map((c) => el('option', { value: c, textContent: c })));
    const act = el('select', { className: 'add-action' });
    const fill = () => act.replaceChildren(...actions.filter((a) => a.class === cls.value)
      .map((a) => el('option', { value: a.action, textContent: a.action, title: a.help })));
    cls.addEventListener('change', fill);
    fill();
    return el('div', { className: 'add-command' }, 'add command ', cls, ' ', act, ' ',
      button('add', () => edit([{ op: 'add_command', id: e.id, class: cls.value, action: act.value }])));
  }

  let curves = [];
  function redrawHeads() {
    for (const c of curves) if (c.canvas.isConnected && !c.drag) c.draw();
    curves = curves.filter((c) => c.canvas.isConnected);
  }
  setInterval(redrawHeads, 100);

  // ---- Keys and buttons -------------------------------------------------------------

  $('undo').addEventListener('click', () => step(true));
  $('redo').addEventListener('click', () => step(false));
  window.addEventListener('keydown', (ev) => {
    const inField = ev.target instanceof HTMLInputElement || ev.target instanceof HTMLSelectElement;
    const ctrl = ev.ctrlKey || ev.metaKey;
    if (ctrl && (ev.key === 'z' || ev.key === 'Z') && !inField) { ev.preventDefault(); step(!ev.shiftKey); }
    else if (ctrl && ev.key === 'y' && !inField) { ev.preventDefault(); step(false); }
    else if (ctrl && ev.key === 'd' && !inField) { ev.preventDefault(); duplicateSelected(); }
    else if ((ev.key === 'Delete' || ev.key === 'Backspace') && !inField) { ev.preventDefault(); removeSelected(); }
  }, true);

  getJson('/api/actions').then((a) => { actions = a; inspect(true); }).catch(() => {});
  // The scene scripts may change while the studio runs: their names are
  // asked for again with each new timeline.
  function loadNames() {
    getJson('/api/names').then((n) => {
      sceneNames = n;
      for (const [kind, list] of Object.entries(n)) {
        if (!Array.isArray(list)) continue;
        const id = `names-${kind.replace(/\s/g, '-')}`;
        let dl = document.getElementById(id);
        if (!dl) { dl = el('datalist', { id }); document.body.append(dl); }
        dl.replaceChildren(...list.map((x) => el('option', { value: x })));
      }
    }).catch(() => {});
  }

  return {
    timeline(t) {
      const fresh = !timeline || timeline.version !== t.version;
      timeline = t;
      if (fresh) loadNames();
      if (pendingVersion && t.version === pendingVersion) pendingVersion = null;
      for (const id of [...selection]) if (!t.events.some((e) => e.id === id)) selection.delete(id);
      if (selectAfter !== null && t.events.some((e) => e.id === selectAfter)) {
        const id = selectAfter;
        selectAfter = null;
        selection.clear();
        selection.add(id);
        setTimeout(() => select(id), 0);
      }
      markSelection();
    },
    inspect,
  };
}
