// kelp studio's pictures panel in the browser: a texture program of the
// test's own shown as the six layers of the canvas and shown again after a
// save (the time it takes is printed, not asserted), and a model turned by
// dragging its picture, on an X server of the test's own.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdirSync } from 'node:fs';
import { launchBrowser, openStudio, save, startDisplay, startStudio, until, workDir } from './harness.mjs';

// Layers 0 to 3 each a flat colour of their own, 4 their blend, 5 the
// scratch copy the blur leaves.
const program = (red) => `# fixture for the pictures panel
section 0
fill layer=0 red=${red} green=0 blue=0
fill layer=1 red=0 green=200 blue=0
fill layer=2 red=0 green=0 blue=200
blur source=2 destination=3
blend source1=0 source2=1 destination=4 factor1=1 factor2=1
`;

// Six sides, each a mesh of its own: red light in front, green to the left.
const model = `light "REDLAMP" 0 -40 -40 color 1 0 0
light "GREENLAMP" -40 0 -40 color 0 1 0
mesh "FRONT"
vertex -1 -1 -1
vertex 1 -1 -1
vertex 1 -1 1
vertex -1 -1 1
uv 0 0
uv 1 0
uv 1 1
uv 0 1
face 0 1 2
face 0 2 3
end
mesh "BACK"
vertex 1 1 -1
vertex -1 1 -1
vertex -1 1 1
vertex 1 1 1
uv 0 0
uv 1 0
uv 1 1
uv 0 1
face 0 1 2
face 0 2 3
end
mesh "LEFT"
vertex -1 1 -1
vertex -1 -1 -1
vertex -1 -1 1
vertex -1 1 1
uv 0 0
uv 1 0
uv 1 1
uv 0 1
face 0 1 2
face 0 2 3
end
mesh "RIGHT"
vertex 1 -1 -1
vertex 1 1 -1
vertex 1 1 1
vertex 1 -1 1
uv 0 0
uv 1 0
uv 1 1
uv 0 1
face 0 1 2
face 0 2 3
end
mesh "TOP"
vertex -1 -1 -1
vertex -1 1 -1
vertex 1 1 -1
vertex 1 -1 -1
uv 0 0
uv 1 0
uv 1 1
uv 0 1
face 0 1 2
face 0 2 3
end
mesh "BOTTOM"
vertex -1 1 1
vertex -1 -1 1
vertex 1 -1 1
vertex 1 1 1
uv 0 0
uv 1 0
uv 1 1
uv 0 1
face 0 1 2
face 0 2 3
end
`;

let work, studio, browser, page, problems, display;

before(async () => {
  work = workDir('pictures');
  mkdirSync(path.join(work.dir, 'content', 'tex'), { recursive: true });
  mkdirSync(path.join(work.dir, 'content', 'models'), { recursive: true });
  save(path.join(work.dir, 'content', 'tex', 'fixture.txt'), program(250));
  save(path.join(work.dir, 'content', 'models', 'cube.src'), model);
  save(path.join(work.dir, 'fixture.sqt'), 'title "pictures"\nstart 0f\nend 600f\n');
  display = await startDisplay();
  studio = await startStudio({ dir: work.dir, source: path.join(work.dir, 'fixture.sqt'),
                               env: { DISPLAY: display.name, LIBGL_ALWAYS_SOFTWARE: '1' } });
  browser = await launchBrowser();
  ({ page, problems } = await openStudio(browser, studio.url));
});

after(async () => {
  await browser?.close();
  await studio?.stop();
  await display?.stop();
  work?.remove();
});

// The colour at (x, y) of a picture in the page, read through a canvas.
function pixel(selector, x, y) {
  return page.$eval(selector, (img, [px, py]) => {
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(px, py, 1, 1).data;
    return [d[0], d[1], d[2]];
  }, [x, y]);
}

test('the texture panel shows the six layers with their lines and follows a save', async () => {
  await page.click('#tab-textures');
  await page.click('#tex-list li[data-name="fixture.txt"]');
  await page.waitForSelector('#tex-layers[data-shown^="fixture.txt@"]');
  const figures = await page.$$eval('#tex-layers figure', (fs) => fs.map((f) => ({
    layer: Number(f.dataset.layer),
    width: f.querySelector('img').naturalWidth,
    height: f.querySelector('img').naturalHeight,
    caption: f.querySelector('figcaption').textContent,
  })));
  assert.equal(figures.length, 6);
  for (const f of figures) {
    assert.equal(f.width, 256, `layer ${f.layer}`);
    assert.equal(f.height, 256, `layer ${f.layer}`);
  }
  // Each layer names the file and the line that last drew on it.
  assert.match(figures[0].caption, /tex\/fixture\.txt:3$/);
  assert.match(figures[1].caption, /tex\/fixture\.txt:4$/);
  assert.match(figures[3].caption, /tex\/fixture\.txt:6$/);
  assert.match(figures[4].caption, /the texture.*tex\/fixture\.txt:7$/);
  const ops = await page.$$eval('#tex-ops li', (ls) => ls.map((l) => l.textContent));
  assert.equal(ops.length, 5);
  assert.match(ops[0], /fixture\.txt:3 fill layer=0 red=250/);

  assert.deepEqual(await pixel('#tex-layers img[data-layer="0"]', 10, 10), [250, 0, 0]);
  assert.deepEqual(await pixel('#tex-layers img[data-layer="1"]', 10, 10), [0, 200, 0]);
  assert.deepEqual(await pixel('#tex-layers img[data-layer="2"]', 10, 10), [0, 0, 200]);
  assert.deepEqual(await pixel('#tex-layers img[data-layer="4"]', 10, 10), [250, 200, 0]);

  // A save: the pictures change on their own.
  const before = await page.getAttribute('#tex-layers', 'data-shown');
  const saved = Date.now();
  save(path.join(work.dir, 'content', 'tex', 'fixture.txt'), program(90));
  await until('the new layers', async () => (await page.getAttribute('#tex-layers', 'data-shown')) !== before, 10000, 10);
  const ms = Date.now() - saved;
  console.log(`measured: texture panel, from the save to six new layers shown: ${ms} ms`);
  assert.deepEqual(await pixel('#tex-layers img[data-layer="0"]', 10, 10), [90, 0, 0]);
  assert.deepEqual(await pixel('#tex-layers img[data-layer="4"]', 10, 10), [90, 200, 0]);
  assert.deepEqual(problems, []);
});

test('the model panel turns the model with the mouse and follows a save', async () => {
  await page.click('#tab-models');
  await page.click('#model-list li[data-name="cube.src"]');
  await page.waitForSelector('#model-view[data-yaw="0"]');
  assert.match(await page.textContent('#model-caption'), /models\/cube\.src:1/);
  const meshes = await page.$$eval('#model-meshes li', (ls) => ls.map((l) => l.textContent));
  assert.equal(meshes.length, 6);
  assert.match(meshes[0], /models\/cube\.src:3 mesh FRONT/);
  const front = await pixel('#model-view', 160, 120);
  assert.ok(front[0] > 200 && front[1] < 150, `front face red: ${front}`);

  // Dragged to the right by 180 pixels: a quarter turn, the left face.
  const box = await page.$eval('#model-view', (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y]; });
  await page.mouse.move(box[0] + 60, box[1] + 120);
  await page.mouse.down();
  for (let i = 1; i <= 9; ++i) await page.mouse.move(box[0] + 60 - i * 20, box[1] + 120);
  await page.mouse.up();
  await page.waitForSelector('#model-view[data-yaw="90"]', { timeout: 15000 });
  const left = await pixel('#model-view', 160, 120);
  assert.ok(left[1] > 200 && left[0] < 150, `left face green: ${left}`);

  // A save of the source: the picture is drawn again, the green light now blue.
  const version = Number(await page.getAttribute('#model-view', 'data-version'));
  save(path.join(work.dir, 'content', 'models', 'cube.src'), model.replace('0 1 0', '0 0 1'));
  await page.waitForSelector(`#model-view[data-version="${version + 1}"]`, { timeout: 15000 });
  const blue = await pixel('#model-view', 160, 120);
  assert.ok(blue[2] > 200 && blue[1] < 150, `left face blue after the save: ${blue}`);
  assert.deepEqual(problems, []);
});
