// One played track of <movra-player>: plays the stereo samples the decoding
// worker sends, and reports to it how many of the track's bytes have played,
// which is the sound clock that paces the pictures. Played means heard: a
// sample counts once the output's latency has passed since it was rendered.
// A track at a rate the browser's audio does not run at plays at the
// context's rate, stepped through here with linear interpolation.
class MovraTrackProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.bytesPerFrame = options.processorOptions.bytesPerFrame;
    this.step = options.processorOptions.rate / sampleRate;  // track frames per output frame
    this.queue = [];
    this.offset = 0;    // into queue[0], in samples
    this.position = 0;  // into queue[0], in frames, when stepping
    this.consumed = 0;  // track frames of the chunks done since the last reset
    this.played = 0;    // track frames rendered since the last reset
    this.clock = 0;     // frames rendered since the first of them, silence included
    this.latency = 0;   // frames between rendering and hearing
    this.resets = 0;
    this.started = false;
    this.worker = null;
    this.port.onmessage = (e) => {
      if (e.data.latency !== undefined) {
        this.latency = Math.round(e.data.latency * sampleRate);
        return;
      }
      this.worker = e.data.port;
      this.worker.onmessage = (m) => this.onWorker(m.data);
    };
  }

  onWorker(m) {
    if (m.reset !== undefined) {
      this.queue = [];
      this.offset = 0;
      this.position = 0;
      this.consumed = 0;
      this.played = 0;
      this.clock = 0;
      this.resets = m.reset;
      this.started = false;
      this.report();
    } else if (m.flush) {
      this.queue = [];
      this.offset = 0;
      this.position = 0;
      this.consumed = this.played;
      this.started = false;
    } else if (m.pcm) {
      this.queue.push(m.pcm);
    }
  }

  heard() { return Math.max(0, Math.min(this.played, Math.floor((this.clock - this.latency) * this.step))); }

  report() {
    if (this.worker !== null) this.worker.postMessage({ played: this.heard() * this.bytesPerFrame, resets: this.resets });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out.length > 1 ? out[1] : null;
    const first = this.played;
    const before = this.heard();
    let i = this.step === 1 ? this.copy(left, right) : this.stepThrough(left, right);
    for (; i < left.length; i++) { left[i] = 0; if (right !== null) right[i] = 0; }
    if (this.played !== first && !this.started) {
      this.started = true;
      // When the sound clock's position `first` (in bytes) was rendered.
      this.port.postMessage({ started: currentTime, position: first * this.bytesPerFrame });
    }
    if (this.played !== 0) this.clock += left.length;
    if (this.heard() !== before) this.report();
    return true;
  }

  // Output frames filled from the queue, sample for sample.
  copy(left, right) {
    let i = 0;
    while (i < left.length && this.queue.length > 0) {
      const chunk = this.queue[0];
      while (i < left.length && this.offset < chunk.length) {
        left[i] = chunk[this.offset];
        if (right !== null) right[i] = chunk[this.offset + 1];
        this.offset += 2;
        i++;
      }
      if (this.offset >= chunk.length) { this.queue.shift(); this.offset = 0; }
    }
    this.played += i;
    return i;
  }

  // Output frames filled at step track frames each.
  stepThrough(left, right) {
    let i = 0;
    while (i < left.length && this.queue.length > 0) {
      const chunk = this.queue[0], frames = chunk.length >> 1;
      const k = Math.floor(this.position);
      if (k >= frames) {
        this.queue.shift();
        this.position -= frames;
        this.consumed += frames;
        continue;
      }
      const t = this.position - k, n = k + 1 < frames ? k + 1 : k;
      left[i] = chunk[2 * k] + (chunk[2 * n] - chunk[2 * k]) * t;
      if (right !== null) right[i] = chunk[2 * k + 1] + (chunk[2 * n + 1] - chunk[2 * k + 1]) * t;
      this.position += this.step;
      i++;
    }
    const inChunk = this.queue.length > 0 ? Math.min(Math.floor(this.position), this.queue[0].length >> 1) : 0;
    this.played = this.consumed + inChunk;
    return i;
  }
}

registerProcessor('movra-track', MovraTrackProcessor);
