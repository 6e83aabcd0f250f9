// <movra-player src="clip.mvr">: plays a Movra video in a web page, with its
// sound, as a <video> element does (src, autoplay, loop, muted; play, pause,
// timeupdate, ended, error; currentTime, duration, paused). Decoding runs in
// a worker; each track plays through an AudioWorklet whose played bytes set
// the pace of the pictures.

const STEP_SECONDS = 1;

// Small icons drawn here, so that no font or image file is needed.
const svg = (body) => `<svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor" aria-hidden="true">${body}</svg>`;
const ICONS = {
  play: svg('<path d="M7 4v16l13-8z"/>'),
  pause: svg('<path d="M6 4h4v16H6zM14 4h4v16h-4z"/>'),
  sound: svg('<path d="M3 9v6h4l5 5V4L7 9z"/><path d="M15 8a5 5 0 0 1 0 8" stroke="currentColor" stroke-width="2" fill="none"/>'),
  muted: svg('<path d="M3 9v6h4l5 5V4L7 9z"/><path d="M15 9l6 6M21 9l-6 6" stroke="currentColor" stroke-width="2"/>'),
  loop: svg('<path d="M4 11V9a3 3 0 0 1 3-3h10V3l4 4-4 4V8H7a1 1 0 0 0-1 1v2zM20 13v2a3 3 0 0 1-3 3H7v3l-4-4 4-4v3h10a1 1 0 0 0 1-1v-2z"/>'),
  full: svg('<path d="M3 3h7v2H5v5H3zM14 3h7v7h-2V5h-5zM3 14h2v5h5v2H3zM19 14h2v7h-7v-2h5z"/>'),
};

const TEMPLATE = `
<style>
  :host { display: inline-flex; flex-direction: column; vertical-align: top; position: relative;
          width: var(--movra-width, 320px); background: #000; color: #eee;
          font: 13px system-ui, sans-serif; outline: none; user-select: none; }
  :host(:focus-visible) { box-shadow: 0 0 0 2px #4a90e2; }
  :host(:fullscreen) { width: 100vw; height: 100vh; }
  .screen { position: relative; flex: 1 1 auto; min-height: 0; display: flex; align-items: center;
            justify-content: center; overflow: hidden; }
  /* The picture's own shape at any size (letterboxed when the element's
     shape differs), its pixels kept sharp. */
  canvas { display: block; width: 100%; height: auto; max-height: 100%; object-fit: contain;
           image-rendering: pixelated; }
  .big { position: absolute; inset: 0; margin: auto; width: 72px; height: 72px; border-radius: 50%;
         border: 0; background: rgba(0,0,0,.6); color: #fff; cursor: pointer; }
  .big svg { width: 36px; height: 36px; }
  .big[hidden], .message[hidden] { display: none; }
  .message { position: absolute; inset: 0; display: flex; align-items: center; justify-content: center;
             padding: 12px; text-align: center; background: #222; color: #f88; }
  .bar { display: flex; align-items: center; gap: 6px; padding: 4px 6px; background: #111; }
  .bar button { background: none; border: 0; color: inherit; font: inherit; cursor: pointer;
                min-width: 24px; padding: 2px 4px; display: inline-flex; }
  .bar button[aria-pressed="true"] { color: #4a90e2; }
  .seek { flex: 1; min-width: 40px; }
  .volume { width: 60px; }
  .time { font-variant-numeric: tabular-nums; white-space: nowrap; }
</style>
<div class="screen">
  <canvas width="1" height="1"></canvas>
  <button class="big" part="play-button" aria-label="Play">${ICONS.play}</button>
  <div class="message" role="alert" hidden></div>
</div>
<div class="bar" part="controls">
  <button class="play" aria-label="Play">${ICONS.play}</button>
  <input class="seek" type="range" min="0" max="0" step="1" value="0" aria-label="Seek">
  <span class="time">0:00 / 0:00</span>
  <button class="mute" aria-label="Mute" aria-pressed="false">${ICONS.sound}</button>
  <input class="volume" type="range" min="0" max="1" step="0.05" value="1" aria-label="Volume">
  <button class="loop" aria-label="Loop" aria-pressed="false">${ICONS.loop}</button>
  <button class="full" aria-label="Full screen">${ICONS.full}</button>
</div>`;

// m:ss, with tenths for clips shorter than ten seconds.
function formatTime(seconds, tenths) {
  if (!Number.isFinite(seconds)) seconds = 0;
  const s = Math.floor(seconds);
  const text = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  return tenths ? `${text}.${Math.floor((seconds - s) * 10 + 1e-6)}` : text;
}

// Whether context runs; without a user gesture a browser may hold resume()
// unsettled, so the answer comes after a short while at the latest.
async function resumed(context) {
  if (context.state === 'running') return true;
  return Promise.race([context.resume().then(() => context.state === 'running', () => false),
                       new Promise(r => setTimeout(() => r(false), 250))]);
}

// Seconds from rendering a sample to hearing it.
function latencyOf(context) { return (context.baseLatency || 0) + (context.outputLatency || 0); }

function nameOf(source) {
  if (typeof source === 'string') {
    try { return decodeURIComponent(new URL(source, document.baseURI).pathname.split('/').pop()) || source; }
    catch { return source; }
  }
  if (source && typeof source.name === 'string' && source.name !== '') return source.name;
  return 'the file';
}

export class MovraPlayerElement extends HTMLElement {
  static get observedAttributes() { return ['src', 'loop', 'muted']; }

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = TEMPLATE;
    this._canvas = root.querySelector('canvas');
    this._ctx = this._canvas.getContext('2d');
    this._big = root.querySelector('.big');
    this._message = root.querySelector('.message');
    this._playButton = root.querySelector('.play');
    this._seekBar = root.querySelector('.seek');
    this._time = root.querySelector('.time');
    this._muteButton = root.querySelector('.mute');
    this._volumeBar = root.querySelector('.volume');
    this._loopButton = root.querySelector('.loop');
    this._fullButton = root.querySelector('.full');
    this._worker = null;
    this._info = null;
    this._paused = true;
    this._ended = false;
    this._error = null;
    this._frame = 0;
    this._volume = 1;
    this._muted = false;
    this._audio = [];        // per played track: { context, node, gain, n, started, position }
    this._srcObject = null;
    this._loadId = 0;
    this._seeking = false;
    this._pendingPlay = false;
    this._soundless = false;  // playing without the file's sound, which the browser withheld
    this.frameLog = [];      // { frame, audio: the sound clock in seconds or null, time }

    this._big.addEventListener('click', () => { this.focus({ preventScroll: true }); this.play(); });
    this._playButton.addEventListener('click', () => (this._paused ? this.play() : this.pause()));
    this._seekBar.addEventListener('input', () => this._seekFrame(Number(this._seekBar.value)));
    this._muteButton.addEventListener('click', () => { this.muted = !this.muted; });
    this._volumeBar.addEventListener('input', () => { this.volume = Number(this._volumeBar.value); });
    this._loopButton.addEventListener('click', () => { this.loop = !this.loop; });
    this._fullButton.addEventListener('click', () => this._toggleFullScreen());
    this.addEventListener('keydown', (e) => this._onKey(e));
  }

  connectedCallback() {
    // Focusable, so that the keys reach it (attributes wait for connection).
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    if (this.hasAttribute('muted')) this._muted = true;
    this._showControls();
    if (this._worker === null && (this.getAttribute('src') || this._srcObject)) this.load();
  }

  disconnectedCallback() {
    this._teardown();
  }

  attributeChangedCallback(name, oldValue, value) {
    if (name === 'src' && oldValue !== value && this.isConnected) this.load();
    if (name === 'loop') {
      this._loopButton.setAttribute('aria-pressed', String(value !== null));
      this._worker?.postMessage({ type: 'loop', on: value !== null });
    }
    if (name === 'muted') { this._muted = value !== null; this._applyVolume(); }
  }

  // ---- <video>-like properties -------------------------------------------

  get src() { return this.getAttribute('src') || ''; }
  set src(value) { this.setAttribute('src', value); }
  get autoplay() { return this.hasAttribute('autoplay'); }
  set autoplay(on) { this.toggleAttribute('autoplay', !!on); }
  get loop() { return this.hasAttribute('loop'); }
  set loop(on) { this.toggleAttribute('loop', !!on); }
  get muted() { return this._muted; }
  set muted(on) {
    this._muted = !!on;
    if (!this._muted && this._soundless && !this._paused) {
      // Started muted without sound: with the user's gesture the sound may start now.
      this._paused = true;
      this._worker?.postMessage({ type: 'pause' });
      this.play();
    }
    this._applyVolume();
    this.dispatchEvent(new Event('volumechange'));
  }
  get volume() { return this._volume; }
  set volume(v) {
    this._volume = Math.min(1, Math.max(0, Number(v) || 0));
    this._applyVolume();
    this.dispatchEvent(new Event('volumechange'));
  }
  get paused() { return this._paused; }
  get seeking() { return this._seeking; }
  get ended() { return this._ended; }
  get error() { return this._error; }
  get videoWidth() { return this._info ? this._info.width : 0; }
  get videoHeight() { return this._info ? this._info.height : 0; }
  get frameCount() { return this._info ? this._info.frameCount : 0; }
  // Seconds per frame (0 for a file shown as fast as possible).
  get framePeriod() { return this._info ? this._info.period / 100000 : 0; }
  get duration() { return this._info ? this._info.frameCount * this.framePeriod : NaN; }
  get currentTime() { return this._ended ? this.duration : this._frame * this.framePeriod; }
  set currentTime(seconds) {
    if (!this._info) return;
    const period = this.framePeriod;
    const frame = period > 0 ? Math.floor(Number(seconds) / period + 1e-6) : 0;
    this._seekFrame(frame);
  }
  // The frame on the canvas (0 to frameCount - 1).
  get currentFrame() { return this._frame; }
  // A File, Blob or ArrayBuffer to play instead of src.
  get srcObject() { return this._srcObject; }
  set srcObject(source) { this._srcObject = source; if (this.isConnected) this.load(); }

  // ---- Methods -------------------------------------------------------------

  // Loads src (or srcObject, or the given URL, File, Blob or ArrayBuffer).
  async load(source) {
    if (source !== undefined) {
      if (typeof source === 'string') { this._srcObject = null; this.setAttribute('src', source); return; }
      this._srcObject = source;
    }
    const what = this._srcObject || this.getAttribute('src');
    this._teardown();
    const id = ++this._loadId;
    this._error = null;
    this._message.hidden = true;
    this._ended = false;
    this._paused = true;
    this._frame = 0;
    this.frameLog = [];
    this._ctx.clearRect(0, 0, this._canvas.width, this._canvas.height);
    this._showControls();
    if (!what) return;
    let bytes;
    try {
      bytes = await this._fetchBytes(what);
    } catch (e) {
      if (id === this._loadId) this._fail(what, e.message || String(e));
      return;
    }
    if (id !== this._loadId) return;
    this._startWorker(what, bytes, id);
  }

  async play() {
    if (this._error) return;
    if (!this._info) { this._pendingPlay = true; return; }
    if (!this._paused) return;
    this._paused = false;
    this._ended = false;
    this._big.hidden = true;
    this._showControls();
    const sound = await this._startAudio();
    // Paused again (or another file loaded) while the sound started.
    if (this._paused || !this._info) return;
    this._soundless = !sound && this._info.tracks.length > 0;
    this._worker?.postMessage({ type: 'play', sound });
    this.dispatchEvent(new Event('play'));
  }

  pause() {
    if (this._paused) return;
    this._paused = true;
    this._worker?.postMessage({ type: 'pause' });
    this._showControls();
    this.dispatchEvent(new Event('pause'));
  }

  // ---- Inside --------------------------------------------------------------

  async _fetchBytes(what) {
    if (what instanceof ArrayBuffer) return what.slice(0);
    if (ArrayBuffer.isView(what)) return what.buffer.slice(what.byteOffset, what.byteOffset + what.byteLength);
    if (what instanceof Blob) return await what.arrayBuffer();
    const response = await fetch(what);
    if (!response.ok) throw new Error(`HTTP ${response.status}${response.statusText ? ' ' + response.statusText : ''}`);
    return await response.arrayBuffer();
  }

  _startWorker(what, bytes, id) {
    const worker = new Worker(new URL('./movra-worker.mjs', import.meta.url), { type: 'module' });
    this._worker = worker;
    worker.onerror = (e) => {
      e.preventDefault();
      if (id === this._loadId) this._fail(what, e.message || 'the decoder did not start');
    };
    worker.onmessage = (e) => { if (id === this._loadId) this._onWorker(what, e.data); };
    worker.postMessage({ type: 'open', bytes, loop: this.loop }, [bytes]);
  }

  async _onWorker(what, m) {
    switch (m.type) {
      case 'opened': {
        this._info = m.info;
        this._canvas.width = m.info.width;
        this._canvas.height = m.info.height;
        this.style.setProperty('--movra-width', `${m.info.width}px`);
        this._seekBar.max = String(Math.max(0, m.info.frameCount - 1));
        this._showControls();
        this.dispatchEvent(new Event('loadedmetadata'));
        const gesture = navigator.userActivation ? navigator.userActivation.hasBeenActive : false;
        if (this._pendingPlay || (this.autoplay && (gesture || this._muted || await this._audioAllowed()))) {
          this._pendingPlay = false;
          this.play();
        } else {
          this._big.hidden = false;
        }
        break;
      }
      case 'frame': this._draw(m); break;
      case 'seeked':
        this._seeking = false;
        this.dispatchEvent(new Event('seeked'));
        break;
      case 'ended':
        this._paused = true;
        this._ended = true;
        this._showControls();
        this.dispatchEvent(new Event('pause'));
        this.dispatchEvent(new Event('ended'));
        break;
      case 'error': this._fail(what, m.reason); break;
    }
  }

  _draw(m) {
    for (const p of m.patches) this._ctx.putImageData(new ImageData(p.rgba, p.w, p.h), p.x, p.y);
    this._frame = m.frame;
    const a = this._audio.find(x => x.started !== null);
    // The sound clock as heard: rendered time less the output's latency.
    const audio = a ? (a.context.currentTime - a.started) + a.position / a.bytesPerSecond - latencyOf(a.context) : null;
    this.frameLog.push({ frame: m.frame, audio, time: performance.now() });
    if (this.frameLog.length > 10000) this.frameLog.splice(0, 5000);
    this._seekBar.value = String(m.frame);
    this._showTime();
    this.dispatchEvent(new Event('timeupdate'));
  }

  _fail(what, reason) {
    this._teardown();
    const text = `Cannot play ${nameOf(what)}: ${reason}`;
    this._error = { code: 4, message: text };
    this._message.textContent = text;
    this._message.hidden = false;
    this._big.hidden = true;
    this._paused = true;
    this._showControls();
    this.dispatchEvent(new Event('error'));
  }

  _teardown() {
    this._loadId++;
    if (this._worker !== null) this._worker.terminate();
    this._worker = null;
    for (const a of this._audio) a.context.close().catch(() => {});
    this._audio = [];
    this._info = null;
  }

  // Whether the browser lets sound start without a gesture.
  async _audioAllowed() {
    try {
      const probe = new AudioContext();
      const allowed = await resumed(probe);
      probe.close().catch(() => {});
      return allowed;
    } catch { return false; }
  }

  // An AudioContext at each played track's own rate (the browser resamples),
  // with a worklet fed by the worker. False when sound cannot play.
  async _startAudio() {
    if (!this._info || this._info.tracks.length === 0) return false;
    if (this._audio.length > 0) {
      await Promise.all(this._audio.map(a => resumed(a.context)));
      for (const a of this._audio) a.node.port.postMessage({ latency: latencyOf(a.context) });
      return true;
    }
    try {
      const url = new URL('./movra-audio-worklet.js', import.meta.url);
      for (const t of this._info.tracks) {
        let context;
        try {
          context = new AudioContext({ sampleRate: t.rate, latencyHint: 'interactive' });
        } catch {
          // A rate the browser's audio does not run at: the worklet steps through it.
          context = new AudioContext({ latencyHint: 'interactive' });
        }
        await context.audioWorklet.addModule(url);
        const node = new AudioWorkletNode(context, 'movra-track', {
          numberOfInputs: 0, outputChannelCount: [2],
          processorOptions: { bytesPerFrame: (t.bits / 8) * t.channels, rate: t.rate },
        });
        const gain = new GainNode(context);
        node.connect(gain).connect(context.destination);
        const a = { context, node, gain, n: t.n, started: null, position: 0,
                    bytesPerSecond: t.rate * (t.bits / 8) * t.channels };
        node.port.onmessage = (e) => {
          if (e.data.started !== undefined) { a.started = e.data.started; a.position = e.data.position; }
        };
        const channel = new MessageChannel();
        node.port.postMessage({ port: channel.port1 }, [channel.port1]);
        this._worker.postMessage({ type: 'audioPort', track: t.n, port: channel.port2 }, [channel.port2]);
        this._audio.push(a);
        if (!await resumed(context)) throw new Error('sound is not allowed');
        node.port.postMessage({ latency: latencyOf(context) });
      }
      this._applyVolume();
      return true;
    } catch {
      for (const a of this._audio) a.context.close().catch(() => {});
      this._audio = [];
      return false;
    }
  }

  _applyVolume() {
    for (const a of this._audio) a.gain.gain.value = this._muted ? 0 : this._volume;
    this._muteButton.setAttribute('aria-pressed', String(this._muted));
    this._muteButton.innerHTML = this._muted || this._volume === 0 ? ICONS.muted : ICONS.sound;
    this._volumeBar.value = String(this._volume);
  }

  _seekFrame(frame) {
    if (!this._info || this._error) return;
    frame = Math.max(0, Math.min(this._info.frameCount - 1, Math.floor(frame)));
    this._ended = false;
    this._seeking = true;
    this.frameLog = [];
    for (const a of this._audio) a.started = null;
    this._worker.postMessage({ type: 'seek', frame });
    this.dispatchEvent(new Event('seeking'));
  }

  _toggleFullScreen() {
    if (document.fullscreenElement === this) document.exitFullscreen().catch(() => {});
    else this.requestFullscreen?.().catch(() => {});
  }

  _onKey(e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const step = this.framePeriod > 0 ? Math.round(STEP_SECONDS / this.framePeriod) : 1;
    switch (e.key) {
      case ' ': this._paused ? this.play() : this.pause(); break;
      case 'ArrowLeft': this._seekFrame(this._frame - step); break;
      case 'ArrowRight': this._seekFrame(this._frame + step); break;
      case 'f': this._toggleFullScreen(); break;
      case 'm': this.muted = !this.muted; break;
      default: return;
    }
    // Also keeps a focused button or slider of the bar from acting on the key too.
    e.preventDefault();
  }

  _showControls() {
    const label = this._paused ? 'Play' : 'Pause';
    this._playButton.setAttribute('aria-label', label);
    this._playButton.innerHTML = this._paused ? ICONS.play : ICONS.pause;
    this._loopButton.setAttribute('aria-pressed', String(this.loop));
    this._showTime();
  }

  _showTime() {
    const duration = this._info ? this.duration : 0;
    this._time.textContent = `${formatTime(this.currentTime, duration < 10)} / ${formatTime(duration, duration < 10)}`;
  }
}

if (!customElements.get('movra-player')) customElements.define('movra-player', MovraPlayerElement);
