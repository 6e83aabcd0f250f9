// The decoding side of <movra-player>: the WebAssembly decoder runs here, so
// that the page stays responsive. It paces the pictures by the decoder's own
// clock (the sound tracks' played bytes, reported by the audio worklets, or
// the frame period), and posts each picture's changed rectangles as RGBA.
import createMovraModule from './movra-decoder.mjs';

const FILE_PATH = '/clip.mvr';
const MVR_FLAG_RING_FRAME = 0x1;
const WAIT_MS = 2;

let M = null;          // the WebAssembly module
let movra = 0;         // Movra*, 0 when no file is open
let fileBytes = null;  // the file, kept to open it again without sound
let rects = 0;         // room for 16 rectangles
let audioBuffer = 0, audioBufferSize = 0;
let info = null;
let tracks = [];       // played tracks: { n, ptr, rate, bits, channels, port, resets, flushes }
const ports = new Map();  // track number to the port of its audio worklet
let playing = false, looping = false, withSound = false;
let phase = 'idle';    // 'wait': the shown frame's time runs; 'end': the last frame's time runs
let advanceAfterWait = false;
let timer = 0;
let lastPalette = null;
let failed = false;
let fileTracks = 0;    // tracks the file plays with sound allowed

async function module() {
  if (M === null) M = await createMovraModule();
  return M;
}

function post(message, transfer) { self.postMessage(message, transfer || []); }

function fail(reason) {
  failed = true;
  stop();
  post({ type: 'error', reason });
}

function stop() {
  playing = false;
  if (timer !== 0) clearTimeout(timer);
  timer = 0;
}

function closeFile() {
  stop();
  if (movra !== 0) M._mw_close(movra);
  movra = 0;
  tracks = [];
  phase = 'idle';
  lastPalette = null;
}

function openBytes(bytes, trackMask, neverSkip = false) {
  M.FS.writeFile(FILE_PATH, bytes);
  const ptr = allocString(FILE_PATH);
  movra = M._mw_open(ptr, trackMask, neverSkip ? 1 : 0);
  M._free(ptr);
  if (movra === 0) {
    const reason = M.UTF8ToString(M._mw_open_error());
    return reason !== '' ? reason : 'the file does not open';
  }
  if (rects === 0) rects = M._malloc(16 * 16);
  tracks = [];
  for (let n = 0; n < 7; n++) {
    const t = M._mw_track(movra, n);
    if (t === 0) continue;
    tracks.push({ n, ptr: t, rate: M._mw_track_rate(t), bits: M._mw_track_bits(t),
                  channels: M._mw_track_channels(t), port: null, resets: 0, flushes: 0 });
  }
  for (const t of tracks) attachPort(t);
  return '';
}

// The worklet learns the track's reset count first, so that its count of
// played bytes starts from 0 with the file's.
function attachPort(t) {
  const port = ports.get(t.n);
  if (port === undefined) return;
  t.port = port;
  t.resets = -1;
  port.onmessage = (e) => {
    if (movra !== 0 && tracks.includes(t)) M._mw_set_played(t.ptr, e.data.played >>> 0, e.data.resets >>> 0);
  };
}

function allocString(s) {
  const bytes = new TextEncoder().encode(s);
  const p = M._malloc(bytes.length + 1);
  M.HEAPU8.set(bytes, p);
  M.HEAPU8[p + bytes.length] = 0;
  return p;
}

function describe() {
  const period = M._mw_period(movra);  // hundredths of a millisecond
  return {
    width: M._mw_width(movra), height: M._mw_height(movra), frameCount: M._mw_frame_count(movra),
    period, ringFrame: (M._mw_flags(movra) & MVR_FLAG_RING_FRAME) !== 0,
    tracks: tracks.map(t => ({ n: t.n, rate: t.rate, bits: t.bits, channels: t.channels })),
  };
}

// The current frame decoded; its changed rectangles (or the whole picture
// when the palette changed) posted as RGBA.
function decodeAndPost() {
  if (M._mw_read_failed(movra)) { fail('Error reading file'); return false; }
  const frame = M._mw_current_frame(movra);
  const count = M._mw_decode(movra, rects);
  const pal = M.HEAPU8.subarray(M._mw_palette(movra), M._mw_palette(movra) + 768);
  let list = [];
  const r = new Uint32Array(M.HEAPU8.buffer, rects, 64);
  if (lastPalette === null || !equalBytes(pal, lastPalette)) {
    lastPalette = pal.slice();
    list = [[0, 0, info.width, info.height]];
  } else {
    for (let i = 0; i < count; i++) list.push([r[i * 4], r[i * 4 + 1], r[i * 4 + 2], r[i * 4 + 3]]);
  }
  const pixels = M._mw_pixels();
  const patches = [];
  const transfer = [];
  for (const [x, y, w, h] of list) {
    if (w === 0 || h === 0) continue;
    const rgba = new Uint8ClampedArray(w * h * 4);
    const heap = M.HEAPU8;
    let o = 0;
    for (let row = 0; row < h; row++) {
      let p = pixels + (y + row) * info.width + x;
      for (let col = 0; col < w; col++, p++) {
        const c = heap[p] * 3;
        rgba[o] = lastPalette[c]; rgba[o + 1] = lastPalette[c + 1]; rgba[o + 2] = lastPalette[c + 2];
        rgba[o + 3] = 255;
        o += 4;
      }
    }
    patches.push({ x, y, w, h, rgba });
    transfer.push(rgba.buffer);
  }
  post({ type: 'frame', frame, patches }, transfer);
  return true;
}

function equalBytes(a, b) {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Hands every played track's decoded sound to its worklet, after telling it
// of any reset (its count starts again) or flush (its queue is dropped).
function pumpAudio() {
  if (!withSound) return;
  for (const t of tracks) {
    if (t.port === null) continue;
    const resets = M._mw_track_resets(t.ptr), flushes = M._mw_track_flushes(t.ptr);
    if (resets !== t.resets) {
      t.resets = resets;
      t.flushes = flushes;
      t.port.postMessage({ reset: resets });
    } else if (flushes !== t.flushes) {
      t.flushes = flushes;
      t.port.postMessage({ flush: true });
    }
    for (;;) {
      const got = takeAudio(t.ptr);
      if (got === 0) break;
      const samples = toFloatStereo(M.HEAPU8.subarray(audioBuffer, audioBuffer + got), t.bits, t.channels);
      t.port.postMessage({ pcm: samples }, [samples.buffer]);
    }
  }
}

function takeAudio(track) {
  if (audioBuffer === 0) {
    audioBufferSize = 65536;
    audioBuffer = M._malloc(audioBufferSize);
  }
  return M._mw_take_audio(track, audioBuffer, audioBufferSize);
}

function toFloatStereo(bytes, bits, channels) {
  const sampleBytes = bits / 8;
  const frames = bytes.length / (sampleBytes * channels);
  const out = new Float32Array(frames * 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < 2; c++) {
      const at = (i * channels + (channels === 2 ? c : 0)) * sampleBytes;
      out[i * 2 + c] = bits === 16 ? view.getInt16(at, true) / 32768 : (bytes[at] - 128) / 128;
    }
  }
  return out;
}

function schedule(ms) {
  if (timer !== 0) clearTimeout(timer);
  timer = setTimeout(step, ms);
}

// One pass of the play loop: wait while the shown frame's time runs, then
// show the next frame.
function step() {
  timer = 0;
  if (!playing || movra === 0) return;
  pumpAudio();
  if (phase === 'wait' || phase === 'end') {
    if (M._mw_pending(movra)) { schedule(WAIT_MS); return; }
    if (phase === 'end') {
      finish();
      return;
    }
    if (advanceAfterWait) {
      advanceAfterWait = false;
      M._mw_advance(movra);
    }
  }
  if (!decodeAndPost()) return;
  pumpAudio();
  const last = info.frameCount - 1;
  if (M._mw_current_frame(movra) === last) {
    if (!looping) {
      phase = 'end';
    } else if (!info.ringFrame && withSound && tracks.length > 0) {
      // The return to frame 0 resets the sound: the last frame keeps its time first.
      advanceAfterWait = true;
      phase = 'wait';
    } else {
      M._mw_advance(movra);
      phase = 'wait';
    }
  } else {
    M._mw_advance(movra);
    phase = 'wait';
  }
  schedule(0);
}

function finish() {
  playing = false;
  // Sound queued past the last picture (a ring file's lead) is not played.
  for (const t of tracks) if (t.port !== null) t.port.postMessage({ flush: true });
  M._mw_set_sound(movra, 0);
  post({ type: 'ended' });
}

function play() {
  if (movra === 0 || failed || playing) return;
  if (phase === 'end') {
    // Played to its end: from the start again.
    restartAt(0);
  }
  playing = true;
  M._mw_set_sound(movra, 1);
  pumpAudio();
  schedule(0);
}

function pause() {
  if (!playing) return;
  stop();
  M._mw_set_sound(movra, 0);
  pumpAudio();
}

// Shows frame (decoded as sequential decoding gives it); playing goes on from there.
function restartAt(frame) {
  if (M._mw_seek(movra, frame) === 0) return false;
  advanceAfterWait = false;
  if (!decodeAndPost()) return false;
  if (frame === info.frameCount - 1 && !looping) {
    phase = 'end';
  } else {
    if (frame === info.frameCount - 1 && !info.ringFrame && withSound && tracks.length > 0) advanceAfterWait = true;
    else M._mw_advance(movra);
    phase = 'wait';
  }
  pumpAudio();
  return true;
}

function seek(frame) {
  if (movra === 0 || failed) return;
  const wasPlaying = playing;
  stop();
  const ok = restartAt(frame);
  post({ type: 'seeked', ok, frame });
  if (ok && wasPlaying) { playing = true; schedule(0); }
}

// Without sound the frame period paces the pictures: the file is opened again
// with no tracks and shown from the same frame.
async function dropSound() {
  const frame = M._mw_current_frame(movra);
  const shown = phase === 'idle' ? 0 : Math.max(0, Math.min(frame, info.frameCount) - (phase === 'end' ? 0 : 1));
  closeFile();
  const reason = openBytes(fileBytes, 0);
  if (reason !== '') { fail(reason); return; }
  info = describe();
  withSound = false;
  lastPalette = null;
  if (shown === 0) {
    decodeAndPost();
    M._mw_advance(movra);
    phase = 'wait';
  } else {
    restartAt(shown);
  }
}

// Sound allowed after all (the page had its gesture): the file is opened
// again with its tracks and goes on from the frame shown, on the sound clock.
function addSound() {
  const frame = Math.min(M._mw_current_frame(movra), info.frameCount - 1);
  const shown = phase === 'end' ? info.frameCount - 1 : Math.max(0, frame - 1);
  closeFile();
  const reason = openBytes(fileBytes, 0x7F);
  if (reason !== '') { fail(reason); return; }
  info = describe();
  withSound = tracks.length > 0;
  lastPalette = null;
  restartAt(shown);
}

async function open(message) {
  await module();
  closeFile();
  failed = false;
  fileBytes = new Uint8Array(message.bytes);
  const reason = openBytes(fileBytes, 0x7F);
  if (reason !== '') { fail(reason); return; }
  info = describe();
  withSound = info.tracks.length > 0;
  fileTracks = info.tracks.length;
  post({ type: 'opened', info });
  // The first picture is shown at once, as a poster until play.
  if (!decodeAndPost()) return;
  if (info.frameCount === 1 && !looping) phase = 'end';
  else { M._mw_advance(movra); phase = 'wait'; }
}

// Every frame in playback order (loops times) with its palette, and all the
// decoded sound of each played track: what a check of the decoder compares.
// Opens a file for a check or a benchmark, every picture decoded however
// late; false (with the reason posted as a reply of type) when it does not open.
async function openForCheck(message, type, trackMask) {
  await module();
  closeFile();
  const reason = openBytes(new Uint8Array(message.bytes), trackMask, true);
  if (reason !== '') { post({ type, reason }); return false; }
  info = describe();
  return true;
}

async function decodeAll(message) {
  if (!await openForCheck(message, 'decoded', 0x7F)) return;
  const entry = 768 + info.width * info.height;
  const frames = new Uint8Array(entry * info.frameCount * message.loops);
  const pcm = tracks.map(() => []);
  let o = 0;
  for (let pass = 0; pass < message.loops; pass++) {
    for (let f = 0; f < info.frameCount; f++) {
      M._mw_decode(movra, rects);
      frames.set(M.HEAPU8.subarray(M._mw_palette(movra), M._mw_palette(movra) + 768), o);
      frames.set(M.HEAPU8.subarray(M._mw_pixels(), M._mw_pixels() + info.width * info.height), o + 768);
      o += entry;
      tracks.forEach((t, i) => {
        for (let got; (got = takeAudio(t.ptr)) !== 0;) pcm[i].push(M.HEAPU8.slice(audioBuffer, audioBuffer + got));
      });
      if (pass + 1 < message.loops || f + 1 < info.frameCount) M._mw_advance(movra);
    }
  }
  const sound = pcm.map(parts => {
    const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    return all;
  });
  closeFile();
  post({ type: 'decoded', reason: '', info, frames, sound }, [frames.buffer, ...sound.map(s => s.buffer)]);
}

// Decodes every frame repeatedly for about seconds; the frames per second.
async function bench(message) {
  if (!await openForCheck(message, 'bench', 0)) return;
  let frames = 0;
  const start = performance.now();
  let now = start;
  while (now - start < message.seconds * 1000) {
    M._mw_seek(movra, 0);
    for (let f = 0; f < info.frameCount; f++) {
      M._mw_decode(movra, rects);
      if (f + 1 < info.frameCount) M._mw_advance(movra);
    }
    frames += info.frameCount;
    now = performance.now();
  }
  closeFile();
  post({ type: 'bench', reason: '', frames, seconds: (now - start) / 1000, width: info.width, height: info.height });
}

self.onmessage = async (event) => {
  const m = event.data;
  try {
    switch (m.type) {
      case 'open': looping = !!m.loop; await open(m); break;
      case 'audioPort': {
        ports.set(m.track, m.port);
        const t = tracks.find(x => x.n === m.track);
        if (t) attachPort(t);
        break;
      }
      case 'play':
        if (!m.sound && withSound) await dropSound();
        else if (m.sound && !withSound && fileTracks > 0) addSound();
        play();
        break;
      case 'pause': pause(); break;
      case 'seek': seek(m.frame); break;
      case 'loop':
        looping = !!m.on;
        if (looping && phase === 'end' && playing) {
          phase = 'wait';
          advanceAfterWait = true;
        }
        break;
      case 'close': closeFile(); break;
      case 'decodeAll': await decodeAll(m); break;
      case 'bench': await bench(m); break;
    }
  } catch (e) {
    fail(String(e && e.message ? e.message : e));
  }
};
