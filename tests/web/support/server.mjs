// A static server for the built page on 127.0.0.1 that looks files up the way the shell
// does: the path, then path.html, path/index.html, and index.html for anything unknown.
// Only HTML documents carry the page policy, as in the shell.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';

const mimeByExtension = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function requestKey(url) {
  let key = new URL(url, 'http://127.0.0.1').pathname;
  if (key.endsWith('/')) key = key.slice(0, -1);
  try {
    key = decodeURIComponent(key);
  } catch {
    // An undecodable path is simply not found and falls back to the document.
  }
  if (key.startsWith('/')) key = key.slice(1);
  return key === '' ? 'index.html' : key;
}

async function readInside(root, key) {
  const file = path.resolve(root, key);
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    return await fs.readFile(file);
  } catch {
    return null;
  }
}

async function lookUp(root, key) {
  for (const candidate of [key, `${key}.html`, `${key}/index.html`, 'index.html']) {
    const body = await readInside(root, candidate);
    if (body) return { key: candidate, body };
  }
  return null;
}

// `served` counts the responses and body bytes sent for the page (the benchmark reads it; Chromium's
// own favicon request is not the page's and is left out).
export async function startServer({ root, policy }) {
  const rootDir = path.resolve(root);
  const served = { bytes: 0, responses: 0 };
  const server = http.createServer(async (request, response) => {
    const requested = requestKey(request.url);
    const found = await lookUp(rootDir, requested);
    if (!found) {
      response.writeHead(404).end();
      return;
    }
    const headers = {
      'Content-Type': mimeByExtension[path.extname(found.key)] ?? 'application/octet-stream',
      'Content-Length': found.body.length,
    };
    if (found.key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(request.method === 'HEAD' ? undefined : found.body);
    if (request.method !== 'HEAD' && requested !== 'favicon.ico') {
      served.bytes += found.body.length;
      served.responses += 1;
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    served,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
