// One played track of <movra-player>: plays the stereo samples the decoding
// worker sends, and reports to it how many of the track's bytes have played,
// which is the sound clock that paces the pictures. Played means heard: a
// sample counts once the output's latency has passed since it was rendered.
class MovraTrackProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.bytesPerFrame = options.processorOptions.bytesPerFrame;
    this.queue = [];
    this.offset = 0;    // into queue[0], in samples
    this.played = 0;    // sample frames rendered since the last reset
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
      this.played = 0;
      this.clock = 0;
      this.resets = m.reset;
      this.started = false;
      this.report();
    } else if (m.flush) {
      this.queue = [];
      this.offset = 0;
      this.started = false;
    } else if (m.pcm) {
      this.queue.push(m.pcm);
    }
  }

  heard() { return Math.max(0, Math.min(this.played, this.clock - this.latency)); }

  report() {
    if (this.worker !== null) this.worker.postMessage({ played: this.heard() * this.bytesPerFrame, resets: this.resets });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out.length > 1 ? out[1] : null;
    let i = 0;
    const first = this.played;
    const before = this.heard();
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
    for (; i < left.length; i++) { left[i] = 0; if (right !== null) right[i] = 0; }
    if (this.played !== first && !this.started) {
      this.started = true;
      // When the sound clock's position `first` was rendered.
      this.port.postMessage({ started: currentTime, position: first });
    }
    if (this.played !== 0) this.clock += left.length;
    if (this.heard() !== before) this.report();
    return true;
  }
}

registerProcessor('movra-track', MovraTrackProcessor);
