// What the browser tests share: a real `kelp studio` in a directory of its
// own, the show in debug mode on an X server of the test's own, and the
// system's Chromium driven by playwright-core (never a browser of its own).
// The build passes the programs' paths (tests/studio/CMakeLists.txt).

import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync, writeFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const KELP = process.env.STUDIO_KELP;
export const SHOW = process.env.STUDIO_SHOW;
export const SHOW_DATA = process.env.STUDIO_SHOW_DATA;
export const SOURCE_DIR = process.env.STUDIO_SOURCE_DIR;

export function workDir(name) {
  const dir = mkdtempSync(path.join(tmpdir(), `studio-${name}-`));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Written beside and renamed into place, as many editors save.
export function save(file, text) {
  writeFileSync(`${file}.swp`, text);
  renameSync(`${file}.swp`, file);
}

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir || '.', name);
    try { accessSync(p, constants.X_OK); return p; } catch { /* next */ }
  }
  return null;
}

// Resolves when `pattern` appears in what `child` prints on stdout.
export function waitForOutput(child, pattern, ms = 15000) {
  return new Promise((resolve, reject) => {
    let seen = child.seenOutput || '';
    const timer = setTimeout(() => reject(new Error(`no ${pattern} within ${ms} ms; printed:\n${seen}`)), ms);
    const check = () => {
      const m = seen.match(pattern);
      if (m) { clearTimeout(timer); child.stdout.off('data', onData); resolve(m); }
    };
    const onData = (d) => { seen += d; check(); };
    child.stdout.on('data', onData);
    check();
  });
}

function keepOutput(child) {
  child.seenOutput = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { child.seenOutput += d; });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { child.seenOutput += d; });
}

// kelp studio on `source`, its link on a socket in `dir`; resolves to the
// page's address with the token, the process, and its link's socket.
// env adds to (or replaces in) the environment, as DISPLAY for the models.
export async function startStudio({ dir, source, data, extra = [], env = {} }) {
  const socket = path.join(dir, 'live.sock');
  const args = ['studio', '--no-open', '--socket', socket];
  if (data) args.push('--data', data);
  args.push(...extra, source);
  // The working directory has no build/show of its own: no default applies.
  const child = spawn(KELP, args, { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: '', ...env } });
  keepOutput(child);
  const m = await waitForOutput(child, /studio: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.stdin.end('q\n');
    await exited(child, 5000);
  };
  return { url: m[1], child, socket, stop };
}

function exited(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, ms);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
  });
}

// An X server of the test's own, for the show's window.
export async function startDisplay() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '+extension', 'GLX', '-nolisten', 'tcp'],
                  { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
    x.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
  });
  return { name: `:${number}`, stop: async () => { x.kill('SIGTERM'); await exited(x, 5000); } };
}

// The show in a small window, on the studio's link: in debug mode, or
// (debug false) as the show plays by itself, which in a batch run answers
// No when it finds the editor and asks for debug mode.
export function startShow({ display, data, socket, debug = true }) {
  const args = debug ? ['--debug', '--windowed', '400x300'] : ['--windowed', '400x300', '--sound', 'none'];
  const child = spawn(SHOW, [...args, '--data', data], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, DISPLAY: display, NEBEL_BATCH: '1', LIBGL_ALWAYS_SOFTWARE: '1', NEBEL_LIVE_SOCKET: socket },
  });
  keepOutput(child);
  return { child, stop: async () => { child.kill('SIGTERM'); await exited(child, 5000); } };
}

export async function launchBrowser() {
  const executablePath = process.env.STUDIO_CHROMIUM || onPath('chromium');
  if (!executablePath) throw new Error('no chromium on PATH (scripts/install-deps.sh installs it)');
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync'],
  });
}

// Opens the page through its address with the token and waits until it
// has drawn the timeline; the milliseconds that took.
export async function openStudio(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 800 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  const started = Date.now();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  return { page, problems, readyMs: Date.now() - started };
}

// Every clip as the page shows it: what it says it is and where it is drawn.
export function clips(page) {
  return page.$$eval('.clip', (els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return { name: e.textContent, layer: Number(e.parentElement.dataset.layer), start: Number(e.dataset.start),
             length: Number(e.dataset.length), left: r.left, width: r.width, top: r.top };
  }));
}

// Where the show last said it plays, in frames (-1: not yet).
export async function reportedFrame(page) {
  return Number(await page.getAttribute('#position', 'data-frame'));
}

export async function until(what, fn, ms = 10000, every = 50) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`${what}: not within ${ms} ms (last: ${JSON.stringify(last)})`);
}
