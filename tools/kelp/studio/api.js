// The studio's API as the page uses it (docs/studio.md). The page's cookie
// carries the token; the browser sends our Origin with every change.

export async function getJson(path) {
  const r = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
  return r.json();
}

export async function transport(body) {
  const r = await fetch('/api/transport', {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`transport: ${r.status}`);
}

// Server-sent events: "state", "timeline", "position". The browser
// reconnects by itself when the studio restarts.
export function stream(handlers) {
  const source = new EventSource('/api/stream');
  for (const [name, fn] of Object.entries(handlers)) {
    source.addEventListener(name, (e) => fn(JSON.parse(e.data)));
  }
  return source;
}
