// The demo's tone generator, run on the audio thread: it plays the pack's tune (a list of
// [frequency in Hz, length in ms] sent through its port) as a soft looping sine.
class TalvoraTone extends AudioWorkletProcessor {
  constructor() {
    super();
    this.notes = [];
    // -1 so that the first block starts on the tune's first note.
    this.note = -1;
    this.framesLeft = 0;
    this.phase = 0;
    this.port.onmessage = (event) => {
      if (Array.isArray(event.data?.tune)) {
        this.notes = event.data.tune;
        this.note = -1;
        this.framesLeft = 0;
      }
    };
  }

  process(_inputs, outputs) {
    const channels = outputs[0];
    if (this.notes.length === 0 || channels.length === 0) return true;
    const samples = channels[0];
    for (let i = 0; i < samples.length; i++) {
      if (this.framesLeft <= 0) {
        this.note = (this.note + 1) % this.notes.length;
        this.framesLeft = Math.round((this.notes[this.note][1] / 1000) * sampleRate);
      }
      const envelope = Math.min(1, this.framesLeft / 800);
      samples[i] = 0.08 * envelope * Math.sin(this.phase);
      this.phase += (2 * Math.PI * this.notes[this.note][0]) / sampleRate;
      if (this.phase > 2 * Math.PI) this.phase -= 2 * Math.PI;
      this.framesLeft--;
    }
    for (let c = 1; c < channels.length; c++) channels[c].set(samples);
    return true;
  }
}

registerProcessor('talvora-tone', TalvoraTone);
