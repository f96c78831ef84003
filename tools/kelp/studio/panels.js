// The studio's pictures (docs/studio.md): the texture programs of the
// content as the six layers of the generator's canvas, and the models as
// turntables, both drawn by kelp and shown again after every save. Every
// picture says, as text, which file and line it comes from.

import { getJson } from './api.js';

const el = (tag, attrs = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
};

const panel = el('section', { id: 'pictures' });
const tabs = el('div', { id: 'picture-tabs' });
const texPane = el('div', { id: 'tex-pane', class: 'pane' });
const modelPane = el('div', { id: 'model-pane', class: 'pane', hidden: true });
const texList = el('ul', { id: 'tex-list', class: 'names' });
const texOps = el('ol', { id: 'tex-ops' });
const texLayers = el('div', { id: 'tex-layers' });
const texHead = el('div', { id: 'tex-head', class: 'hint' }, 'Select a texture program.');
texPane.append(texList, el('div', { class: 'ops-column' }, texHead, texOps), texLayers);

const modelList = el('ul', { id: 'model-list', class: 'names' });
const modelImg = el('img', { id: 'model-view', width: 320, height: 240, alt: 'model', draggable: false });
const modelCaption = el('div', { id: 'model-caption', class: 'where' }, 'Select a model.');
const modelMeshes = el('ul', { id: 'model-meshes' });
modelPane.append(modelList, el('div', { class: 'turntable' }, modelImg, modelCaption),
  el('div', { class: 'ops-column' }, el('div', { class: 'hint' }, 'Drag the picture to turn the model.'), modelMeshes));

for (const [name, pane] of [['Textures', texPane], ['Models', modelPane]]) {
  const b = el('button', { type: 'button', id: `tab-${name.toLowerCase()}` }, name);
  b.addEventListener('click', () => {
    texPane.hidden = pane !== texPane;
    modelPane.hidden = pane !== modelPane;
    for (const t of tabs.children) t.classList.toggle('active', t === b);
  });
  tabs.append(b);
}
tabs.firstChild.classList.add('active');
const hide = el('button', { type: 'button', id: 'pictures-hide' }, 'hide');
hide.addEventListener('click', () => {
  panel.classList.toggle('folded');
  hide.textContent = panel.classList.contains('folded') ? 'pictures' : 'hide';
});
tabs.append(hide);
panel.append(tabs, texPane, modelPane);
document.body.append(panel);

const overview = { version: 0, textures: [], models: [] };
const tex = { name: null, version: -1, asked: -1 };
const model = { name: null, version: -1, yaw: 0, pitch: 0, shown: null, loading: false, step: 10, limit: 80 };

// ---- Texture programs ------------------------------------------------------------

function fillList(list, items, selected, choose) {
  const names = items.map((i) => i.name).join('\n');
  if (list.dataset.names !== names) {
    list.dataset.names = names;
    list.replaceChildren(...items.map((i) => {
      const li = el('li', { 'data-name': i.name, title: i.file }, i.name.replace(/\.(txt|src)$/, ''));
      li.addEventListener('click', () => choose(i.name));
      return li;
    }));
  }
  for (const li of list.children) li.classList.toggle('selected', li.dataset.name === selected);
}

async function showTexture(name) {
  const entry = overview.textures.find((t) => t.name === name);
  if (!entry) return;
  tex.name = name;
  tex.asked = entry.version;
  fillList(texList, overview.textures, name, chooseTexture);
  let info;
  try {
    info = await getJson(`/api/tex?name=${encodeURIComponent(name)}`);
  } catch (e) {
    texHead.textContent = `${name}: ${e.message}`;
    return;
  }
  if (tex.name !== name) return;
  texHead.replaceChildren(el('span', { class: 'where' }, info.file));
  const ops = info.ops.map((o) => el('li', { 'data-line': o.line },
    el('span', { class: 'where' }, `${info.file}:${o.line}`), ' ', el('code', {}, o.text.trim() || o.op)));
  const errors = info.errors.map((m) => el('li', { class: 'error' },
    el('span', { class: 'where' }, `${info.file}:${m.line}`), ' ', m.message));
  texOps.replaceChildren(...errors, ...ops);
  // Six pictures; the panel counts as showing a version once all six of
  // that version have loaded (the browser test reads data-shown).
  const loads = [];
  const figures = info.layers.map((l) => {
    const img = el('img', { width: 256, height: 256, alt: `layer ${l.layer}`, 'data-layer': l.layer });
    loads.push(new Promise((resolve) => { img.onload = resolve; img.onerror = resolve; }));
    if (info.drawn[l.layer]) img.src = `/api/tex/layer?name=${encodeURIComponent(name)}&layer=${l.layer}&v=${info.version}`;
    else img.classList.add('missing');
    const role = l.layer === 4 ? ' (the texture)' : l.layer === 5 ? ' (scratch)' : '';
    const where = l.line > 0 ? `${info.file}:${l.line}` : `${info.file}: nothing draws on it`;
    return el('figure', { 'data-layer': l.layer }, img,
      el('figcaption', {}, `layer ${l.layer}${role}`, el('br'), el('span', { class: 'where' }, where)));
  });
  texLayers.dataset.version = info.version;
  texLayers.replaceChildren(...figures);
  await Promise.all(loads);
  if (tex.name === name && Number(texLayers.dataset.version) === info.version) {
    tex.version = info.version;
    texLayers.dataset.shown = `${name}@${info.version}`;
  }
}

function chooseTexture(name) {
  tex.version = -1;
  showTexture(name);
}

// ---- Models ----------------------------------------------------------------------

function quantise(yaw, pitch) {
  const y = ((Math.round(yaw / model.step) * model.step) % 360 + 360) % 360;
  const p = Math.max(-model.limit, Math.min(model.limit, Math.round(pitch / model.step) * model.step));
  return [y, p];
}

// One frame asked for at a time; when it comes and the wanted angle has
// moved on meanwhile, the next is asked for.
function requestFrame() {
  if (!model.name || model.loading) return;
  const [y, p] = quantise(model.yaw, model.pitch);
  const key = `${model.name}@${model.version}:${y},${p}`;
  if (model.shown === key) return;
  model.loading = true;
  const url = `/api/model/frame?name=${encodeURIComponent(model.name)}&yaw=${y}&pitch=${p}&v=${model.version}`;
  const img = new Image();
  img.onload = () => {
    modelImg.src = img.src;
    modelImg.dataset.yaw = y;
    modelImg.dataset.pitch = p;
    modelImg.dataset.version = model.version;
    model.shown = key;
    model.loading = false;
    requestFrame();
  };
  img.onerror = async () => {
    model.loading = false;
    try {
      const r = await fetch(url, { credentials: 'same-origin' });
      const j = await r.json();
      modelCaption.textContent = j.error || `cannot draw the model (${r.status})`;
    } catch (e) {
      modelCaption.textContent = 'cannot draw the model';
    }
    model.shown = key;
  };
  img.src = url;
}

async function showModel(name) {
  const entry = overview.models.find((m) => m.name === name);
  if (!entry) return;
  if (model.name !== name) {
    model.yaw = 0;
    model.pitch = 0;
  }
  model.name = name;
  fillList(modelList, overview.models, name, showModel);
  let info;
  try {
    info = await getJson(`/api/model?name=${encodeURIComponent(name)}`);
  } catch (e) {
    modelCaption.textContent = `${name}: ${e.message}`;
    return;
  }
  if (model.name !== name) return;
  model.version = info.version;
  model.step = info.yaw_step;
  model.limit = info.pitch_limit;
  modelCaption.replaceChildren(el('span', { class: 'where' }, `${info.file}:1`), ` · ${info.lines} lines`);
  modelMeshes.replaceChildren(...info.meshes.map((m) => el('li', {},
    el('span', { class: 'where' }, `${info.file}:${m.line}`), ' mesh ', el('code', {}, m.name))));
  model.shown = null;
  requestFrame();
}

let drag = null;
modelImg.addEventListener('pointerdown', (ev) => {
  drag = { x: ev.clientX, y: ev.clientY, yaw: model.yaw, pitch: model.pitch };
  modelImg.setPointerCapture(ev.pointerId);
  ev.preventDefault();
});
modelImg.addEventListener('pointermove', (ev) => {
  if (!drag) return;
  // Half a degree a pixel: the width of the picture is most of a turn.
  model.yaw = drag.yaw - (ev.clientX - drag.x) * 0.5;
  model.pitch = Math.max(-model.limit, Math.min(model.limit, drag.pitch - (ev.clientY - drag.y) * 0.5));
  requestFrame();
});
const endDrag = () => { drag = null; };
modelImg.addEventListener('pointerup', endDrag);
modelImg.addEventListener('pointercancel', endDrag);

// ---- Following the saves ---------------------------------------------------------

async function poll() {
  try {
    const o = await getJson('/api/pictures');
    overview.textures = o.textures;
    overview.models = o.models;
    fillList(texList, o.textures, tex.name, chooseTexture);
    fillList(modelList, o.models, model.name, showModel);
    if (tex.name) {
      const t = o.textures.find((x) => x.name === tex.name);
      if (t && t.version !== tex.asked) showTexture(tex.name);
    }
    if (model.name) {
      const m = o.models.find((x) => x.name === model.name);
      if (m && m.version !== model.version) showModel(model.name);
    }
    overview.version = o.version;
  } catch (e) {
    // The studio is restarting: the next poll tries again.
  }
  setTimeout(poll, 250);
}
poll();
