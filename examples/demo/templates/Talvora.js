// The demo game's loader and its one toy: it streams the module, downloads the pack with a
// progress bar and hands it to the module, registers the two audio worklets, checks that
// the images decode and paints the pack's tile map. Each step is reported in the page's
// status list and in window.talvora, which the browser test reads.
'use strict';

// Long enough for a slow machine, short enough that a stuck step still ends the run.
const STEP_TIMEOUT_MS = 15000;

const IMAGES = ['Talvora.icon.png', 'Talvora.apple-touch-icon.png', 'Talvora.png'];
const WORKLETS = [
  {url: 'Talvora.audio.worklet.js', name: 'talvora-tone'},
  {url: 'Talvora.audio.position.worklet.js', name: 'talvora-position'},
];
const PACK_ERRORS = {
  '-1': 'not a Talvora pack (bad magic)',
  '-2': 'unknown pack version',
  '-3': 'a record runs past the end of the pack',
  '-4': 'stray bytes after the last record',
};

const talvora = {
  wasm: false,
  packBytes: 0,
  packRecords: 0,
  packDigest: null,
  packName: null,
  worklets: 0,
  workletNames: [],
  audioSeconds: 0,
  repaints: 0,
  icons: 0,
  iconSizes: {},
  drawn: false,
  errors: [],
  ok: false,
  done: false,
};
window.talvora = talvora;

// What the steps hand each other: the module's exports, the pack's place in its memory,
// the audio graph and the frame buffer.
const game = {
  module: null,
  pack: null,
  audio: null,
  tone: null,
  frame: 0
};

function report(step, ok, detail) {
  const item = document.querySelector(`li[data-step="${step}"]`);
  if (item) {
    item.className = ok ? 'ok' : 'failed';
    item.querySelector('span').textContent = detail;
  }
  if (!ok) talvora.errors.push(`${step}: ${detail}`);
}

function withTimeout(promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(
        () => reject(new Error(`no answer after ${STEP_TIMEOUT_MS} ms`)), STEP_TIMEOUT_MS);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function runStep(step, work) {
  try {
    report(step, true, await withTimeout(Promise.resolve().then(work)));
  } catch (error) {
    report(step, false, error?.message ?? String(error));
  }
}

function requireModule() {
  if (!game.module) throw new Error('needs the module, which did not load');
  return game.module;
}

function requirePack() {
  if (!game.pack) throw new Error('needs the pack, which did not load');
  return game.pack;
}

function hex32(value) { return (value >>> 0).toString(16).padStart(8, '0'); }

function tagValue(tag) {
  return (
      tag.charCodeAt(0) | (tag.charCodeAt(1) << 8) | (tag.charCodeAt(2) << 16) |
      (tag.charCodeAt(3) << 24));
}

function moduleBytes(ptr, size) {
  // A fresh view each time: growing the memory detaches the old buffer.
  return new Uint8Array(game.module.memory.buffer, ptr, size);
}

function findRecord(tag) {
  const {ptr, size} = requirePack();
  const data = game.module.pack_find(ptr, size, tagValue(tag));
  if (!data) throw new Error(`the pack has no ${JSON.stringify(tag)} record`);
  return {ptr: data, size: game.module.pack_found_size()};
}

async function loadModule() {
  try {
    // Streaming compiles while the bytes arrive, and only accepts application/wasm.
    const {instance} = await WebAssembly.instantiateStreaming(fetch('Talvora.wasm'));
    game.module = instance.exports;
  } catch (error) {
    if (/MIME/i.test(error.message)) {
      throw new Error(`${error.message} (Talvora.wasm must be served as application/wasm)`);
    }
    throw error;
  }
  talvora.wasm = true;
  return 'streamed and instantiated';
}

async function readWithProgress(response) {
  const progress = document.getElementById('progress');
  const total = Number(response.headers.get('Content-Length')) || 0;
  if (total)
    progress.max = total;
  else
    progress.removeAttribute('value');  // indeterminate until the end
  const chunks = [];
  let received = 0;
  const reader = response.body.getReader();
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    chunks.push(value);
    received += value.length;
    if (total) progress.value = Math.min(received, total);
  }
  if (total && received !== total) {
    throw new Error(`got ${received} bytes, Content-Length said ${total}`);
  }
  progress.max = 1;
  progress.value = 1;
  return {chunks, received};
}

async function loadPack() {
  const wasm = requireModule();
  const response = await fetch('Talvora.pck');
  if (!response.ok) throw new Error(`Talvora.pck: HTTP ${response.status}`);
  const {chunks, received} = await readWithProgress(response);

  const ptr = wasm.alloc(received);
  if (!ptr) throw new Error(`the module could not allocate ${received} bytes`);
  const bytes = moduleBytes(ptr, received);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }

  const records = wasm.pack_records(ptr, received);
  if (records < 0) throw new Error(PACK_ERRORS[records] ?? `pack refused (${records})`);
  game.pack = {ptr, size: received};
  talvora.packBytes = received;
  talvora.packRecords = records;
  talvora.packDigest = hex32(wasm.fnv1a(ptr, received));
  const name = findRecord('NAME');
  talvora.packName = new TextDecoder().decode(moduleBytes(name.ptr, name.size));
  return `${received} bytes, ${records} records, digest ${talvora.packDigest}`;
}

function packTune() {
  const {ptr, size} = findRecord('TUNE');
  const view = new DataView(game.module.memory.buffer, ptr, size);
  const tune = [];
  for (let at = 0; at + 4 <= size; at += 4) {
    tune.push([view.getUint16(at, true), view.getUint16(at + 2, true)]);
  }
  if (tune.length === 0 || tune.some(([hz, ms]) => hz === 0 || ms === 0)) {
    throw new Error('the pack\'s tune is empty or has a silent note');
  }
  return tune;
}

async function loadAudio() {
  // Without a user gesture the context starts suspended; worklets register all the same,
  // and the first click on the map resumes it.
  const context = new AudioContext();
  game.audio = context;
  const nodes = {};
  for (const {url, name} of WORKLETS) {
    await context.audioWorklet.addModule(url);
    // Constructing a node fails unless the script registered a processor by this name.
    nodes[name] = new AudioWorkletNode(context, name, {outputChannelCount: [1]});
    talvora.worklets += 1;
    talvora.workletNames.push(name);
  }
  const tone = nodes['talvora-tone'];
  const position = nodes['talvora-position'];
  tone.connect(position).connect(context.destination);
  position.port.onmessage = (event) => {
    talvora.audioSeconds = Number(event.data?.seconds ?? 0);
    report('audio', true, `playing, ${talvora.audioSeconds.toFixed(1)} s`);
  };
  game.tone = tone;
  if (game.pack) tone.port.postMessage({tune: packTune()});
  return `${talvora.worklets} worklets registered, ${context.state}`;
}

async function decodeImage(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  const bitmap = await createImageBitmap(await response.blob());
  const size = `${bitmap.width}x${bitmap.height}`;
  bitmap.close();
  return size;
}

async function checkImages() {
  for (const url of IMAGES) {
    talvora.iconSizes[url] = await decodeImage(url);
    talvora.icons += 1;
  }
  return Object.values(talvora.iconSizes).join(', ');
}

function tileMap() {
  const tiles = findRecord('TILE');
  const palette = findRecord('PAL ');
  const [columns, rows] = moduleBytes(tiles.ptr, 2);
  // The module trusts these sizes, so they are checked before it reads the records.
  if (columns === 0 || rows === 0 || tiles.size < 2 + columns * rows) {
    throw new Error('the pack\'s tile map is malformed');
  }
  if (palette.size < 16 * 3) throw new Error('the pack\'s palette has fewer than 16 colours');
  return {tiles, palette, columns, rows};
}

function paint() {
  const wasm = requireModule();
  const {tiles, palette, columns, rows} = tileMap();
  const canvas = document.getElementById('map');
  const {width, height} = canvas;
  if (!game.frame) game.frame = wasm.alloc(width * height * 4);
  if (!game.frame) throw new Error('the module could not allocate a frame');
  wasm.render(game.frame, width, height, tiles.ptr, palette.ptr, parseInt(talvora.packDigest, 16));

  const pixels = new Uint8ClampedArray(wasm.memory.buffer, game.frame, width * height * 4);
  const context = canvas.getContext('2d');
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
  const label = `${talvora.packName} · ${talvora.packDigest}`;
  context.font = '10px monospace';
  context.fillStyle = 'rgba(16, 22, 43, 0.75)';
  context.fillRect(0, height - 16, context.measureText(label).width + 10, 16);
  context.fillStyle = '#f1faee';
  context.fillText(label, 5, height - 5);
  return `${columns}x${rows} tiles`;
}

async function draw() {
  const detail = paint();
  talvora.drawn = true;
  return detail;
}

function repaintTile(event) {
  if (!talvora.drawn) return;
  const canvas = event.currentTarget;
  const bounds = canvas.getBoundingClientRect();
  const {tiles, columns, rows} = tileMap();
  const column =
      Math.min(columns - 1, Math.floor(((event.clientX - bounds.left) / bounds.width) * columns));
  const row = Math.min(rows - 1, Math.floor(((event.clientY - bounds.top) / bounds.height) * rows));
  const cells = moduleBytes(tiles.ptr + 2, columns * rows);
  cells[row * columns + column] = (cells[row * columns + column] + 1) % 16;
  paint();
  talvora.repaints += 1;
  if (game.audio?.state === 'suspended') game.audio.resume();
}

async function start() {
  document.getElementById('map').addEventListener('click', repaintTile);
  try {
    await runStep('wasm', loadModule);
    await runStep('pack', loadPack);
    await runStep('audio', loadAudio);
    await runStep('icons', checkImages);
    await runStep('draw', draw);
  } finally {
    talvora.ok = talvora.errors.length === 0;
    talvora.done = true;
    document.body.dataset.done = talvora.ok ? 'ok' : 'failed';
  }
}

start();
