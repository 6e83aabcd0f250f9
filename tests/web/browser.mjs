// Headless Chromium driven through the DevTools protocol over a pipe, and a
// small static HTTP server on the loopback address: what the browser tests
// and the browser benchmark need, with nothing from the npm registry.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, extname } from 'node:path';
import { inflateSync } from 'node:zlib';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.mjs': 'text/javascript', '.js': 'text/javascript',
  '.wasm': 'application/wasm', '.json': 'application/json',
};

// Serves each prefix of routes ({ '/web/': folder }) from its folder.
export function startServer(routes) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    for (const [prefix, folder] of Object.entries(routes)) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(folder, path.slice(prefix.length)));
      if (!file.startsWith(normalize(folder))) break;
      try {
        if (!statSync(file).isFile()) break;
        res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
                             'Cache-Control': 'no-store' });
        res.end(readFileSync(file));
        return;
      } catch { break; }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      origin: `http://127.0.0.1:${server.address().port}`,
      close: () => new Promise(r => server.close(r)),
    }));
  });
}

export const CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Starts Chromium with a profile folder of its own; extraFlags are added.
export async function startBrowser(extraFlags = []) {
  const profile = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'movra-chromium-'));
  const flags = [...CHROMIUM_FLAGS, `--user-data-dir=${profile}`, '--remote-debugging-pipe',
                 '--window-size=1024,768', ...extraFlags];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const child = spawn(process.env.MOVRA_CHROMIUM || 'chromium', [...flags, 'about:blank'],
                      { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; if (stderr.length > 65536) stderr = stderr.slice(-32768); });
  const toBrowser = child.stdio[3], fromBrowser = child.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  const listeners = new Set();
  let buffer = Buffer.alloc(0);
  fromBrowser.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (let end; (end = buffer.indexOf(0)) >= 0;) {
      const message = JSON.parse(buffer.subarray(0, end).toString('utf8'));
      buffer = buffer.subarray(end + 1);
      if (message.id !== undefined && waiting.has(message.id)) {
        const { resolve, reject } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
        else resolve(message.result);
      } else {
        for (const l of listeners) l(message);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    toBrowser.write(JSON.stringify(message) + '\0');
  });
  try {
    await Promise.race([send('Browser.getVersion'),
      exited.then(() => { throw new Error(`chromium exited at start:\n${stderr}`); }),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`chromium did not answer:\n${stderr}`)), 30000))]);
  } catch (e) {
    child.kill('SIGKILL');
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }

  return {
    send,
    // A new tab at url; resolves once its load event fired.
    async open(url, { width = 1024, height = 768 } = {}) {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      const page = new Page(send, sessionId, targetId);
      listeners.add((m) => { if (m.sessionId === sessionId) page.onEvent(m); });
      await page.send('Runtime.enable');
      await page.send('Log.enable');
      await page.send('Page.enable');
      await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
      const loaded = page.waitFor('Page.loadEventFired', 30000);
      await page.send('Page.navigate', { url });
      await loaded;
      return page;
    },
    async close() {
      try { await Promise.race([send('Browser.close'), new Promise(r => setTimeout(r, 3000))]); } catch { /* gone */ }
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

class Page {
  constructor(send, sessionId, targetId) {
    this._send = send;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.problems = [];  // uncaught exceptions and console errors
    this.console = [];
    this._waits = [];
  }
  send(method, params) { return this._send(method, params, this.sessionId); }
  onEvent(m) {
    if (m.method === 'Runtime.exceptionThrown') {
      const d = m.params.exceptionDetails;
      this.problems.push(`uncaught: ${d.exception ? d.exception.description : d.text}`);
    } else if (m.method === 'Runtime.consoleAPICalled') {
      const text = m.params.args.map(a => a.value !== undefined ? String(a.value) : a.description).join(' ');
      this.console.push(`${m.params.type}: ${text}`);
      if (m.params.type === 'error') this.problems.push(`console: ${text}`);
    } else if (m.method === 'Log.entryAdded') {
      const e = m.params.entry;
      this.console.push(`${e.level}: ${e.text} ${e.url || ''}`);
      if (e.level === 'error' && !/Failed to load resource/.test(e.text)) this.problems.push(`log: ${e.text}`);
    }
    this._waits = this._waits.filter(w => (w.method === m.method ? (w.resolve(m.params), false) : true));
  }
  waitFor(method, ms) {
    return new Promise((resolve, reject) => {
      const w = { method, resolve };
      this._waits.push(w);
      setTimeout(() => reject(new Error(`no ${method} within ${ms} ms`)), ms);
    });
  }
  // The value of expression (awaited when it is a promise).
  async evaluate(expression, ms = 60000) {
    const result = await Promise.race([
      this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture: false }),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`no answer within ${ms} ms: ${expression.slice(0, 80)}`)), ms))]);
    if (result.exceptionDetails) {
      const d = result.exceptionDetails;
      throw new Error(d.exception ? d.exception.description : d.text);
    }
    return result.result.value;
  }
  // A PNG of the page area clip ({ x, y, width, height }, CSS pixels at scale 1), decoded.
  async screenshot(clip) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png', clip: { ...clip, scale: 1 } });
    return decodePng(Buffer.from(data, 'base64'));
  }
  close() { return this._send('Target.closeTarget', { targetId: this.targetId }); }
}

// Decodes an 8-bit RGB or RGBA PNG (what Chromium writes) to RGBA.
export function decodePng(png) {
  let at = 8, width = 0, height = 0, colourType = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unexpected PNG form');
      colourType = body[9];
    } else if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const channels = colourType === 6 ? 4 : colourType === 2 ? 3 : 0;
  if (channels === 0) throw new Error(`unexpected PNG colour type ${colourType}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride), cur = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = v & 255;
    }
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 3; k++) out[(y * width + x) * 4 + k] = cur[x * channels + k];
      out[(y * width + x) * 4 + 3] = channels === 4 ? cur[x * channels + 3] : 255;
    }
    [prev, cur] = [cur, prev];
  }
  return { width, height, rgba: out };
}
