// The browser side of the web tests: each check runs in the page and returns
// { ok, detail } for the runner (run.mjs) to report.
const WEB = '/web/';

async function fetchBytes(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}

function firstDifference(a, b, entry) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    if (a[i] !== b[i]) {
      const where = entry ? `frame ${Math.floor(i / entry)}, byte ${i % entry}` : `byte ${i}`;
      return `first difference at ${where}: ${a[i]} instead of ${b[i]}`;
    }
  }
  return a.length === b.length ? '' : `${a.length} bytes instead of ${b.length}`;
}

function workerCall(message, transfer) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL(WEB + 'movra-worker.mjs', location.href), { type: 'module' });
    worker.onerror = (e) => { e.preventDefault(); worker.terminate(); reject(new Error(e.message)); };
    worker.onmessage = (e) => {
      if (e.data.type === 'decoded' || e.data.type === 'bench' || e.data.type === 'error') {
        worker.terminate();
        resolve(e.data);
      }
    };
    worker.postMessage(message, transfer);
  });
}

// Every frame (once and looped twice) and the sound of each of tracks as
// the worker decodes them, byte for byte against the expected files.
export async function workerDecode(base, tracks) {
  const problems = [];
  for (const loops of [1, 2]) {
    const file = await fetchBytes(base + '.mvr');
    const got = await workerCall({ type: 'decodeAll', bytes: file.buffer, loops }, [file.buffer]);
    if (got.reason !== '') return { ok: false, detail: `does not open: ${got.reason}` };
    const want = await fetchBytes(base + (loops === 1 ? '.frames' : '.loop2.frames'));
    const entry = 768 + got.info.width * got.info.height;
    const d = firstDifference(got.frames, want, entry);
    if (d) problems.push(`${loops === 1 ? 'frames' : 'looped frames'}: ${d}`);
    for (const k of loops === 1 ? tracks : []) {
      const pcm = await fetchBytes(`${base}.track${k}.pcm`);
      const t = got.info.tracks.findIndex(x => x.n === k);
      if (t < 0) problems.push(`track ${k} is not played`);
      else {
        const ds = firstDifference(got.sound[t], pcm);
        if (ds) problems.push(`track ${k} sound: ${ds}`);
      }
    }
  }
  return { ok: problems.length === 0, detail: problems.join('; ') };
}

function expectedRgba(frames, entry, width, height, frame) {
  const at = frame * entry;
  const palette = frames.subarray(at, at + 768);
  const out = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const c = frames[at + 768 + i] * 3;
    out[i * 4] = palette[c]; out[i * 4 + 1] = palette[c + 1]; out[i * 4 + 2] = palette[c + 2]; out[i * 4 + 3] = 255;
  }
  return out;
}

function canvasOf(player) { return player.shadowRoot.querySelector('canvas'); }

function canvasDifference(player, want) {
  const c = canvasOf(player);
  const got = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  return firstDifference(got, want);
}

function once(target, name, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${name} event within ${ms} ms`)), ms);
    target.addEventListener(name, (e) => { clearTimeout(timer); resolve(e); }, { once: true });
  });
}

function newPlayer(attributes = {}) {
  const p = document.createElement('movra-player');
  for (const [k, v] of Object.entries(attributes)) p.setAttribute(k, v);
  document.body.append(p);
  return p;
}

// The file played in the element without sound (so the frame period sets
// the pace and no picture is skipped): every frame read back from the canvas
// when it is shown equals the expected frame. fromBuffer: handed over as an
// ArrayBuffer instead of a URL.
export async function canvasPlayback(base, fromBuffer) {
  const frames = await fetchBytes(base + '.frames');
  const p = newPlayer({ muted: '' });
  const problems = [];
  const seen = new Set();
  let entry = 0;
  p.addEventListener('timeupdate', () => {
    if (entry === 0) entry = 768 + p.videoWidth * p.videoHeight;
    const f = p.currentFrame;
    if (seen.has(f)) return;
    seen.add(f);
    const d = canvasDifference(p, expectedRgba(frames, entry, p.videoWidth, p.videoHeight, f));
    if (d) problems.push(`frame ${f}: ${d}`);
  });
  const ended = once(p, 'ended', 30000);
  const loaded = once(p, 'loadedmetadata', 10000);
  if (fromBuffer) p.srcObject = (await fetchBytes(base + '.mvr')).buffer;
  else p.src = base + '.mvr';
  await loaded;
  await p.play();
  await ended;
  const count = p.frameCount;
  p.remove();
  for (let f = 0; f < count; f++) if (!seen.has(f)) problems.push(`frame ${f} never shown`);
  return { ok: problems.length === 0, detail: problems.slice(0, 5).join('; ') };
}

// The demo clip played with its sound in real time: the frame log, the
// number of ended events, and the wall-clock span.
export async function playWithSound(url, id = 'demo') {
  const p = newPlayer({ id });
  let ended = 0;
  p.addEventListener('ended', () => { ended++; });
  const firstEnd = once(p, 'ended', 60000);
  p.setAttribute('autoplay', '');
  p.src = url;
  await firstEnd;
  await new Promise(r => setTimeout(r, 600));
  return { ended, period: p.framePeriod, frameCount: p.frameCount, paused: p.paused,
           log: p.frameLog.map(x => ({ frame: x.frame, audio: x.audio, time: x.time })),
           rates: p._audio.map(a => a.context.sampleRate) };
}

// Seeks the demo player to frame and compares the canvas with the expected
// frame; 'unsupported' when the decoder cannot seek.
export async function seekTo(frame, expectedUrl) {
  const p = document.getElementById('demo');
  const frames = await fetchBytes(expectedUrl);
  const entry = 768 + p.videoWidth * p.videoHeight;
  const seeked = once(p, 'seeked', 10000);
  p.currentTime = frame * p.framePeriod;
  await seeked;
  if (p.currentFrame !== frame) return { ok: false, unsupported: true, detail: `shows frame ${p.currentFrame}` };
  const d = canvasDifference(p, expectedRgba(frames, entry, p.videoWidth, p.videoHeight, frame));
  return { ok: d === '', detail: d };
}

// Where the demo player's canvas is on the page, in CSS pixels.
export function canvasBox() {
  const c = canvasOf(document.getElementById('demo'));
  const r = c.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, canvasWidth: c.width, canvasHeight: c.height };
}

// The expected RGBA of one frame, for comparing with a screenshot.
export async function expectedFrame(url, frame) {
  const p = document.getElementById('demo');
  const frames = await fetchBytes(url);
  const entry = 768 + p.videoWidth * p.videoHeight;
  return Array.from(expectedRgba(frames, entry, p.videoWidth, p.videoHeight, frame));
}

// A file that does not play: the element's message and its error event.
export async function refusal(url) {
  const p = newPlayer({ autoplay: '' });
  const error = once(p, 'error', 15000);
  p.src = url;
  try { await error; } catch (e) { p.remove(); return { ok: false, detail: e.message }; }
  const box = p.shadowRoot.querySelector('.message');
  const shown = !box.hidden && box.getBoundingClientRect().height > 0;
  const result = { ok: shown, message: box.textContent, errorMessage: p.error ? p.error.message : null,
                   detail: shown ? '' : 'the message is not shown' };
  p.remove();
  return result;
}

// Decoding rate of the worker on a file: frames per second.
export async function benchWorker(url, seconds) {
  const file = await fetchBytes(url);
  const got = await workerCall({ type: 'bench', bytes: file.buffer, seconds }, [file.buffer]);
  if (got.reason) throw new Error(got.reason);
  return { framesPerSecond: got.frames / got.seconds, frames: got.frames, width: got.width, height: got.height };
}

// A player on the page for the runner to drive (keys, clicks) and inspect.
export async function placePlayer(id, url, attributes) {
  const p = newPlayer({ id, ...attributes });
  const loaded = once(p, 'loadedmetadata', 10000);
  p.events = [];
  for (const name of ['play', 'pause', 'ended', 'seeked', 'volumechange', 'error'])
    p.addEventListener(name, () => p.events.push(name));
  p.src = url;
  await loaded;
  await new Promise(r => setTimeout(r, 300));
  return state(id);
}

export function state(id) {
  const p = document.getElementById(id);
  const big = p.shadowRoot.querySelector('.big');
  return { paused: p.paused, ended: p.ended, frame: p.currentFrame, muted: p.muted, loop: p.loop,
           playButtonShown: !big.hidden, events: p.events.slice(), fullScreen: document.fullscreenElement === p,
           frames: p.frameLog.map(x => x.frame), time: p.currentTime, duration: p.duration,
           frameCount: p.frameCount, sound: p._audio.some(a => a.started !== null) };
}

// Where an element of the player's shadow tree is, for a real click.
export function centreOf(id, selector) {
  const r = document.getElementById(id).shadowRoot.querySelector(selector).getBoundingClientRect();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}

// The demo player played from frame while playing: the frames shown after
// the seek, with the sound clock (seconds since the seek's sound started).
export async function seekWhilePlaying(frame, ms) {
  const p = document.getElementById('demo');
  const playing = once(p, 'play', 5000);
  p.play();
  await playing;
  await new Promise(r => setTimeout(r, 300));
  const seeked = once(p, 'seeked', 5000);
  p.currentTime = frame * p.framePeriod;
  await seeked;
  await new Promise(r => setTimeout(r, ms));
  p.pause();
  return { period: p.framePeriod, log: p.frameLog.map(x => ({ frame: x.frame, audio: x.audio })) };
}

// A file played to its end with its sound: for each played track, whether
// its worklet played any of it (the element's own record).
export async function tracksPlayed(url) {
  const p = newPlayer({ autoplay: '' });
  const ended = once(p, 'ended', 30000);
  p.src = url;
  await ended;
  const result = { tracks: p._audio.map(a => ({ n: a.n, rate: a.context.sampleRate, played: a.started !== null })) };
  p.remove();
  return result;
}
