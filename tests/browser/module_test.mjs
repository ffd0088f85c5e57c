// The demo module's pack reader, run in node on malformed packs: the page trusts it to refuse
// a damaged download before anything reads a record, so each way of damaging one is a row.
//
//   node --test tests/browser/module_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

const DEMO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../examples/demo');
const PACK = fs.readFileSync(path.join(DEMO, 'templates/Talvora.pck'));

const BAD_MAGIC = -1;
const BAD_VERSION = -2;
const TRUNCATED = -3;
const TRAILING = -4;

function loadModule() {
  const bytes = fs.readFileSync(path.join(DEMO, 'templates/Talvora.wasm'));
  return new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
}

function place(wasm, bytes) {
  const ptr = wasm.alloc(bytes.length);
  new Uint8Array(wasm.memory.buffer, ptr, bytes.length).set(bytes);
  return ptr;
}

function tag(text) { return Buffer.from(text, 'latin1').readInt32LE(0); }

function pack(records, {magic = 'TPCK', version = 1, count = records.length} = {}) {
  const header = Buffer.alloc(8);
  header.write(magic, 0, 'latin1');
  header.writeUInt16LE(version, 4);
  header.writeUInt16LE(count, 6);
  const parts = [header];
  for (const [name, data, size = data.length] of records) {
    const head = Buffer.alloc(8);
    head.write(name, 0, 'latin1');
    head.writeUInt32LE(size, 4);
    parts.push(head, data);
  }
  return Buffer.concat(parts);
}

const ONE = [['NAME', Buffer.from('x')]];

test('pack_records accepts well-formed packs and refuses damaged ones', () => {
  const wasm = loadModule();
  const cases = [
    ['the committed pack', PACK, PACK.readUInt16LE(6)],
    ['no records at all', pack([]), 0],
    ['an empty record', pack([['NONE', Buffer.alloc(0)]]), 1],
    ['shorter than a header', Buffer.from('TPCK'), TRUNCATED],
    ['another format\'s magic', pack(ONE, {magic: 'RIFF'}), BAD_MAGIC],
    ['a later version', pack(ONE, {version: 2}), BAD_VERSION],
    ['more records counted than present', pack(ONE, {count: 2}), TRUNCATED],
    ['fewer records counted than present', pack([...ONE, ...ONE], {count: 1}), TRAILING],
    ['a size one past the end', pack([['NAME', Buffer.from('x'), 2]]), TRUNCATED],
    // A size near 4 GiB would wrap a pointer that is moved before it is checked.
    [
      'a size that wraps the address space', pack([['NAME', Buffer.from('x'), 0xfffffff8]]),
      TRUNCATED
    ],
    ['a byte after the last record', Buffer.concat([pack(ONE), Buffer.from([0])]), TRAILING],
  ];
  for (const [name, bytes, expected] of cases) {
    assert.equal(wasm.pack_records(place(wasm, bytes), bytes.length), expected, name);
  }
});

test('every truncation of the committed pack is refused', () => {
  const wasm = loadModule();
  const ptr = place(wasm, PACK);
  for (let length = 0; length < PACK.length; length++) {
    const result = wasm.pack_records(ptr, length);
    if (result !== TRUNCATED) assert.fail(`a pack cut to ${length} bytes gave ${result}`);
  }
});

test('pack_find locates records by tag and finds nothing in a refused pack', () => {
  const wasm = loadModule();
  const bytes = pack([
    ['NAME', Buffer.from('first')], ['TILE', Buffer.from([2, 1, 7, 9])],
    ['NAME', Buffer.from('second')]
  ]);
  const ptr = place(wasm, bytes);

  const tiles = wasm.pack_find(ptr, bytes.length, tag('TILE'));
  assert.equal(wasm.pack_found_size(), 4);
  assert.deepEqual([...new Uint8Array(wasm.memory.buffer, tiles, 4)], [2, 1, 7, 9]);

  const name = wasm.pack_find(ptr, bytes.length, tag('NAME'));
  assert.equal(Buffer.from(wasm.memory.buffer, name, wasm.pack_found_size()).toString(), 'first');

  assert.equal(wasm.pack_find(ptr, bytes.length, tag('TUNE')), 0);
  assert.equal(wasm.pack_find(ptr, bytes.length - 1, tag('TILE')), 0);
  assert.equal(wasm.pack_found_size(), 0);
});

test('fnv1a gives the published FNV-1a values', () => {
  const wasm = loadModule();
  for (const [text, expected] of [['', 0x811c9dc5], ['a', 0xe40c292c], ['foobar', 0xbf9cf968]]) {
    const bytes = Buffer.from(text);
    assert.equal(wasm.fnv1a(place(wasm, bytes), bytes.length) >>> 0, expected, text);
  }
});

test('alloc grows memory on demand and refuses what cannot fit', () => {
  const wasm = loadModule();
  const ptr = wasm.alloc(3 * 65536);
  assert.ok(ptr > 0 && ptr % 8 === 0);
  assert.ok(wasm.memory.buffer.byteLength >= ptr + 3 * 65536);
  assert.equal(wasm.alloc(0xffffff00 | 0), 0);
});
