// The browser test: starts the real server in a temporary copy of examples/demo, loads the
// game page in headless Chromium and checks that every part of the build did its job in a
// real browser (streamed module, pack digest, worklets, images, rendered page), then that
// an edit to the page shows on reload.
//
//   node tests/browser/run.mjs path/to/talvora-server
//
// TALVORA_SERVER_LAUNCHER, when set, is a command that runs the binary, its words separated by
// spaces: Wine's loader for the Windows build (tests/app/wine_session.sh sets it), qemu's
// emulator for the arm64 build (its ctest sets it).
// Chromium is taken from $CHROMIUM, else `chromium` or `chromium-browser` on PATH;
// tools/browser-deps.sh installs it and this folder's npm packages.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '../..');
const DEMO = path.join(REPO, 'examples/demo');
const ARTIFACTS = path.join(HERE, 'artifacts');
const PORT = 8181;
const URL = `http://localhost:${PORT}/`;

const LAUNCHER = (process.env.TALVORA_SERVER_LAUNCHER ?? '').split(' ').filter(Boolean);

// Below the ctest TIMEOUT, so that a hang still ends here, with the server killed. Wine starts
// a program in seconds rather than milliseconds, and an emulated server runs slower.
const OVERALL_TIMEOUT_MS = LAUNCHER.length ? 240_000 : 150_000;
const SERVER_START_TIMEOUT_MS = LAUNCHER.length ? 60_000 : 15_000;
const PAGE_DONE_TIMEOUT_MS = 60_000;
const AUDIO_TIMEOUT_MS = 10_000;

const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

// What the page must print and must not: the output of its templates, and none of its
// template source.
const TAGLINE = 'Rendered by talvora-server from templates/Talvora.html';
const TEMPLATE_COMMENT_TEXT = 'The demo game\'s page';
const HEADING = '<h1 id="heading">Talvora</h1>';
const EDITED_TITLE = 'Talvora, edited while serving';

const EXPECTED_IMAGES = {
  'Talvora.icon.png': '192x192',
  'Talvora.apple-touch-icon.png': '180x180',
  'Talvora.png': '640x360',
};
const EXPECTED_WORKLETS = ['talvora-tone', 'talvora-position'];

const SANITIZER_REPORT = /ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|runtime error:/;

class Failure extends Error {}

function fail(message) { throw new Failure(message); }

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
      if (!dir) continue;
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not in this directory
      }
    }
  }
  fail('chromium not found on PATH (nor $CHROMIUM set); run tools/browser-deps.sh');
}

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch {
    fail('playwright-core is not installed in tests/browser; run tools/browser-deps.sh');
  }
}

// The same 32-bit FNV-1a as the module's, over the committed file.
function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193);
  return (hash >>> 0).toString(16).padStart(8, '0');
}

function packRecordCount(bytes) {
  if (bytes.subarray(0, 4).toString('latin1') !== 'TPCK') fail('Talvora.pck has no TPCK magic');
  return bytes.readUInt16LE(6);
}

function portAnswers() {
  return new Promise((resolve) => {
    const socket = net.connect({host: '127.0.0.1', port: PORT});
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function copyDemo(workDir) {
  const copy = path.join(workDir, 'demo');
  fs.cpSync(DEMO, copy, {recursive: true});
  const wasm = path.join(copy, 'templates/Talvora.wasm');
  if (!fs.existsSync(wasm)) {
    fail('examples/demo/templates/Talvora.wasm is missing; build the demo_wasm target');
  }
  if (fs.statSync(wasm).mtimeMs < fs.statSync(path.join(DEMO, 'wasm/talvora.wat')).mtimeMs) {
    fail('examples/demo/templates/Talvora.wasm is older than wasm/talvora.wat; rebuild demo_wasm');
  }
  return copy;
}

function startServer(binary, cwd) {
  const server = {process: null, output: '', exited: null};
  const [command, ...args] = [...LAUNCHER, binary];
  server.process = spawn(command, args, {cwd, stdio: ['ignore', 'pipe', 'pipe']});
  // Last resort if node itself goes down: a server left behind would hold the port.
  process.once('exit', () => {
    if (server.process.exitCode === null && !server.process.signalCode) {
      server.process.kill('SIGKILL');
    }
  });
  const keep = (chunk) => {
    server.output += chunk;
  };
  server.process.stdout.on('data', keep);
  server.process.stderr.on('data', keep);
  server.exited = new Promise((resolve) => {
    server.process.once('exit', (code, signal) => resolve({code, signal}));
    server.process.once('error', (error) => {
      server.output += `could not start ${binary}: ${error.message}\n`;
      resolve({code: null, signal: null});
    });
  });
  return server;
}

async function waitForServer(server) {
  let stopped = null;
  server.exited.then(({code, signal}) => {
    stopped = signal ? `killed by ${signal}` : `exit status ${code}`;
  });
  const deadline = Date.now() + SERVER_START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (stopped) fail(`the server stopped (${stopped}) before answering:\n${server.output}`);
    if (await portAnswers()) return;
    await sleep(100);
  }
  fail(`the server did not answer on port ${PORT} within ${SERVER_START_TIMEOUT_MS} ms`);
}

async function stopServer(server) {
  if (!server?.process || server.process.exitCode !== null || server.process.signalCode) return;
  server.process.kill('SIGTERM');
  const stopped = await Promise.race([server.exited.then(() => true), sleep(5000)]);
  if (!stopped) {
    server.process.kill('SIGKILL');
    await server.exited;
  }
}

// Checks are named after the behaviour they show; all of one page load are evaluated, so
// that one run tells everything that is wrong.
class Checks {
  constructor() {
    this.passed = 0;
    this.failed = [];
  }

  expect(name, ok, detail) {
    if (ok) {
      this.passed += 1;
      console.log(`ok - ${name}`);
    } else {
      this.failed.push(name);
      console.log(`not ok - ${name}${detail ? `: ${detail}` : ''}`);
    }
  }

  equal(name, actual, expected) {
    const same = JSON.stringify(actual) === JSON.stringify(expected);
    this.expect(name, same, `got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
}

async function waitForGame(page) {
  try {
    await page.waitForFunction(
        () => window.talvora?.done === true, null, {timeout: PAGE_DONE_TIMEOUT_MS});
  } catch {
    const steps = await page.evaluate(() => window.talvora ?? null).catch(() => null);
    fail(
        `the page did not finish loading within ${PAGE_DONE_TIMEOUT_MS} ms; ` +
        `window.talvora = ${JSON.stringify(steps)}`);
  }
  return page.evaluate(() => window.talvora);
}

async function loadPage(page) {
  const response = await page.goto(URL, {waitUntil: 'load'});
  if (!response) fail(`no answer for ${URL}`);
  return {response, body: await response.text(), game: await waitForGame(page)};
}

async function checkFirstLoad(page, checks, demoCopy) {
  const {response, body, game} = await loadPage(page);

  checks.equal('the page is answered 200', response.status(), 200);
  checks.equal(
      'the page is sniffed as HTML', response.headers()['content-type'],
      'text/html; charset=utf-8');
  checks.expect(
      'the page\'s template output is present',
      body.includes(TAGLINE) && body.includes('data-step="wasm"'));
  checks.expect(
      'no template source reaches the browser',
      !body.includes('{{') && !body.includes(TEMPLATE_COMMENT_TEXT));

  checks.equal('every step reports success', game.errors, []);
  checks.expect('the module was streamed and instantiated', game.wasm === true);

  const pack = fs.readFileSync(path.join(demoCopy, 'templates/Talvora.pck'));
  checks.equal('the module\'s pack digest matches the file', game.packDigest, fnv1a(pack));
  checks.equal('the whole pack arrived', game.packBytes, pack.length);
  checks.equal('the module read every record', game.packRecords, packRecordCount(pack));
  checks.equal('both worklets registered their processors', game.workletNames, EXPECTED_WORKLETS);
  checks.equal('the three images decoded at their sizes', game.iconSizes, EXPECTED_IMAGES);

  const shown = await page.evaluate(() => {
    const canvas = document.getElementById('map');
    const {data} = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4) {
      colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
    }
    const progress = document.getElementById('progress');
    return {
      steps: [...document.querySelectorAll('#steps li')].map(
          (li) => `${li.dataset.step}:${li.className}`),
      colours: colours.size,
      progress: progress.value === progress.max && progress.max > 0,
      splashWidth: document.getElementById('splash').naturalWidth,
      tagline: document.getElementById('tagline').textContent,
    };
  });
  checks.equal(
      'the status list shows each step done', shown.steps,
      ['wasm:ok', 'pack:ok', 'audio:ok', 'icons:ok', 'draw:ok']);
  checks.expect(
      'the module painted the map', shown.colours >= 8, `${shown.colours} distinct colours`);
  checks.expect('the progress bar is full', shown.progress);
  checks.equal('the splash image shows', shown.splashWidth, 640);
  checks.equal('the tagline comes from a defined template', shown.tagline, TAGLINE);

  await checkClickPlays(page, checks);

  fs.mkdirSync(ARTIFACTS, {recursive: true});
  await page.screenshot({path: path.join(ARTIFACTS, 'screenshot.png'), fullPage: true});
}

// A click is the user gesture that lets the audio context run, so the worklets now process
// sound: the position worklet's reports prove the graph runs, not only that it registered.
async function checkClickPlays(page, checks) {
  // The whole first tile, not one pixel: a sparkle keeps its pixel white in every colour.
  const firstTile = () => page.evaluate(() => {
    const map = document.getElementById('map').getContext('2d');
    return [...map.getImageData(1, 1, 16, 16).data].join();
  });
  const before = await firstTile();
  await page.click('#map', {position: {x: 5, y: 5}});
  const played =
      await page
          .waitForFunction(() => window.talvora.audioSeconds > 0, null, {timeout: AUDIO_TIMEOUT_MS})
          .then(() => true, () => false);
  checks.expect('a click on the map repaints its tile', (await firstTile()) !== before);
  checks.expect(
      'a click starts the audio graph', played, `no position report within ${AUDIO_TIMEOUT_MS} ms`);
}

async function checkEditShows(page, checks, demoCopy) {
  const pagePath = path.join(demoCopy, 'templates/Talvora.html');
  const source = fs.readFileSync(pagePath, 'utf8');
  if (!source.includes(HEADING)) fail(`the demo page no longer holds ${HEADING}`);
  fs.writeFileSync(pagePath, source.replace(HEADING, `<h1 id="heading">${EDITED_TITLE}</h1>`));

  await page.reload({waitUntil: 'load'});
  const game = await waitForGame(page);
  checks.equal('an edited page shows on reload', await page.textContent('#heading'), EDITED_TITLE);
  checks.equal('the reloaded page still loads the game', game.errors, []);
}

async function run(serverBinary, cleanup) {
  if (!serverBinary) fail('usage: node run.mjs path/to/talvora-server');
  if (!fs.existsSync(serverBinary)) fail(`no server binary at ${serverBinary}`);
  const executablePath = findChromium();
  const {chromium} = await loadPlaywright();

  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvora-browser-'));
  cleanup.push(() => fs.rmSync(workDir, {recursive: true, force: true}));
  const demoCopy = copyDemo(workDir);

  if (await portAnswers()) fail(`port ${PORT} is already in use; stop whatever listens there`);
  const server = startServer(path.resolve(serverBinary), demoCopy);
  cleanup.push(() => stopServer(server));
  await waitForServer(server);

  const isRoot = process.getuid?.() === 0;
  const context = await chromium.launchPersistentContext(path.join(workDir, 'profile'), {
    executablePath,
    headless: true,
    // Chromium's sandbox refuses to run as root; everywhere else it stays on.
    chromiumSandbox: !isRoot,
    args: isRoot ? [...CHROMIUM_FLAGS, '--no-sandbox'] : CHROMIUM_FLAGS,
  });
  cleanup.push(() => context.close());

  const page = context.pages()[0] ?? (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('response', (response) => {
    if (response.status() >= 400) pageErrors.push(`${response.status()} for ${response.url()}`);
  });

  const checks = new Checks();
  await checkFirstLoad(page, checks, demoCopy);
  await checkEditShows(page, checks, demoCopy);
  checks.equal('no script error or failed request', pageErrors, []);
  // Against a sanitizer build this makes the browser's traffic a sanitizer test too.
  checks.expect(
      'the server reported no sanitizer error', !SANITIZER_REPORT.test(server.output),
      server.output);

  console.log(`browser: ${checks.passed} passed, ${checks.failed.length} failed`);
  if (checks.failed.length) {
    if (server.output) console.log(`server output:\n${server.output}`);
    fail(`failed: ${checks.failed.join('; ')}`);
  }
}

async function runCleanup(cleanup) {
  for (const step of cleanup.reverse()) {
    try {
      await step();
    } catch {
      // the rest must still run, the server's stop above all
    }
  }
  cleanup.length = 0;
}

async function main() {
  const cleanup = [];
  const abort = async (why, code) => {
    console.error(`browser test FAILED: ${why}`);
    await runCleanup(cleanup);
    process.exit(code);
  };
  process.once('SIGINT', () => abort('interrupted', 130));
  process.once('SIGTERM', () => abort('terminated', 143));
  const watchdog =
      setTimeout(() => abort(`no result within ${OVERALL_TIMEOUT_MS} ms`, 1), OVERALL_TIMEOUT_MS);

  let code = 0;
  try {
    await run(process.argv[2], cleanup);
  } catch (error) {
    console.error(`browser test FAILED: ${error instanceof Failure ? error.message : error.stack}`);
    code = 1;
  } finally {
    clearTimeout(watchdog);
    await runCleanup(cleanup);
  }
  process.exit(code);
}

main();
