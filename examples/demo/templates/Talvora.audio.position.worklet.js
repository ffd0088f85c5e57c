// The demo's playback clock: passes its input through unchanged and reports through its
// port how many seconds of audio have gone by, a few times a second, so the page can show
// that the audio graph is really running.
const REPORTS_PER_SECOND = 4;

class TalvoraPosition extends AudioWorkletProcessor {
  constructor() {
    super();
    this.frames = 0;
    this.nextReport = 0;
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    for (let c = 0; c < output.length; c++) {
      if (input[c])
        output[c].set(input[c]);
      else
        output[c].fill(0);
    }
    this.frames += output[0]?.length ?? 128;
    if (this.frames >= this.nextReport) {
      this.port.postMessage({seconds: this.frames / sampleRate});
      this.nextReport = this.frames + sampleRate / REPORTS_PER_SECOND;
    }
    return true;
  }
}

registerProcessor('talvora-position', TalvoraPosition);
