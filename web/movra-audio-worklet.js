// One played track of <movra-player>: plays the stereo samples the decoding
// worker sends, and reports to it how many of the track's bytes have played,
// which is the sound clock that paces the pictures.
class MovraTrackProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.bytesPerFrame = options.processorOptions.bytesPerFrame;
    this.queue = [];
    this.offset = 0;    // into queue[0], in samples
    this.played = 0;    // sample frames played since the last reset
    this.resets = 0;
    this.started = false;
    this.sinceReport = 0;
    this.worker = null;
    this.port.onmessage = (e) => {
      this.worker = e.data.port;
      this.worker.onmessage = (m) => this.onWorker(m.data);
    };
  }

  onWorker(m) {
    if (m.reset !== undefined) {
      this.queue = [];
      this.offset = 0;
      this.played = 0;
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

  report() {
    if (this.worker !== null) this.worker.postMessage({ played: this.played * this.bytesPerFrame, resets: this.resets });
    this.sinceReport = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out.length > 1 ? out[1] : null;
    let i = 0;
    const first = this.played;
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
    if (this.played !== first) {
      if (!this.started) {
        this.started = true;
        // When the sound clock's position `first` was at the output.
        this.port.postMessage({ started: currentTime, position: first });
      }
      this.report();
    }
    return true;
  }
}

registerProcessor('movra-track', MovraTrackProcessor);
