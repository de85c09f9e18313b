// The browsers the page is tested in, and what the page's tests and its measuring script share:
//   chromium  Debian's Chromium, headless, driven by puppeteer-core over the DevTools protocol;
//             found on PATH or named by the environment (QUELFAR_CHROMIUM, CHROMIUM or
//             PUPPETEER_EXECUTABLE_PATH)
//   firefox   Debian's Firefox ESR, headless, driven by puppeteer-core over WebDriver BiDi
//             (/usr/bin/firefox-esr, or QUELFAR_FIREFOX)
//   webkit    WebKitGTK's MiniBrowser under its own Xvfb, driven over classic WebDriver by
//             WebKitWebDriver (webdriver.mjs gives it the part of puppeteer's API the tests use)
// QUELFAR_BROWSER_ENGINE names the one to use (chromium when unset). Nothing here downloads a
// browser.
//
// Each browser started here writes only into a folder of its own (browser_home), made under
// QUELFAR_BROWSER_HOME (cmake/browser_tests.cmake sets it to a folder of the build tree) or
// else under os.tmpdir(), which follows TMPDIR; its close() removes it.
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { deflateSync } from 'node:zlib';

export const width_px = 640;
export const height_px = 480;

// Throws with what to install when `missing` is true.
export function require_installed(missing, what, install) {
  if (missing) throw new Error(`${what} is missing: ${install}`);
}

// The Chromium executable: the environment's choice, else chromium or chromium-browser on PATH.
export function find_chromium() {
  for (const name of ['QUELFAR_CHROMIUM', 'CHROMIUM', 'PUPPETEER_EXECUTABLE_PATH']) {
    const named = process.env[name];
    if (!named) continue;
    try {
      accessSync(named, constants.X_OK);
    } catch {
      throw new Error(`Chromium is missing: ${name} names ${named}, which is not a program (apt-get install chromium)`);
    }
    return named;
  }
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('Chromium is missing: apt-get install chromium (or name it in QUELFAR_CHROMIUM)');
}

// puppeteer-core from the repository's node_modules (npm ci).
export async function load_puppeteer() {
  try {
    return (await import('puppeteer-core')).default;
  } catch (error) {
    throw new Error(`puppeteer-core is missing: run npm ci in the repository (${error.message})`);
  }
}

// The engine the tests run in.
export const engine = process.env.QUELFAR_BROWSER_ENGINE || 'chromium';
if (!['chromium', 'firefox', 'webkit'].includes(engine)) {
  throw new Error(`QUELFAR_BROWSER_ENGINE is ${engine}: chromium, firefox or webkit`);
}

// Where the browsers' folders and the tests' scratch files go: QUELFAR_BROWSER_HOME, else
// os.tmpdir().
export function scratch_root() {
  const root = process.env.QUELFAR_BROWSER_HOME || tmpdir();
  mkdirSync(root, { recursive: true });
  return root;
}

// A new, empty folder for one browser and everything it starts: its profile, and HOME, the XDG
// folders and TMPDIR pointed into it, so that what a browser, its toolkit and its libraries
// keep for a user (Chromium's crash reports and NSS database, Firefox's cache, WebKitGTK's
// data, GStreamer's registry, the shader and font caches, dconf) stays in it and goes with it.
// The environment's own HOME and XDG folders are not passed on: what a browser left there would
// outlive it and be shared by every browser started at the same time.
// Returns { folder, profile, env, remove }.
export function browser_home(which) {
  const folder = mkdtempSync(join(scratch_root(), `${which}-`));
  const env = { ...process.env, HOME: folder };
  for (const [name, under] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'], ['XDG_DATA_HOME', '.local/share'],
                               ['XDG_STATE_HOME', '.local/state'], ['TMPDIR', 'tmp']]) {
    env[name] = join(folder, under);
    mkdirSync(env[name], { recursive: true });
  }
  const profile = join(folder, 'profile');
  mkdirSync(profile);
  return { folder, profile, env, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

// Runs `start` (the start of a browser or of what it needs) and, where it fails as a start
// does, once more: on a loaded machine a browser can be slower to come up than its driver
// waits, or lose a race for a port. `is_start_failure(error)` tells those failures from the
// rest, which are thrown as they are. The first failure is written to stderr; a second names
// both reasons.
export async function start_twice(what, start, is_start_failure = () => true) {
  try {
    return await start();
  } catch (error) {
    if (!is_start_failure(error)) throw error;
    console.error(`${what} failed to start, and is tried once more: ${error.message}`);
    try {
      return await start();
    } catch (again) {
      throw new Error(`${what} failed to start twice: ${again.message} (the first time: ${error.message})`);
    }
  }
}

// Starts `which` engine (headless, or on its own X display) with a new, empty profile; close()
// ends it and removes what it made.
export async function launch_browser(which = engine) {
  if (which === 'firefox') return launch_firefox();
  if (which === 'webkit') return (await import('./webdriver.mjs')).launch_webkit();
  return launch_chromium();
}

// A program named by the environment variable `name`, else `fallback`; throws with what to
// install when it is not there.
export function find_program(name, fallback, install) {
  const chosen = process.env[name] || fallback;
  try {
    accessSync(chosen, constants.X_OK);
  } catch {
    throw new Error(`${chosen} is missing, which the browser tests need: ${install}`);
  }
  return chosen;
}

// Starts puppeteer's `options` in a browser_home of its own, tried twice (start_twice): every
// failure of puppeteer.launch is the browser's start, as the program is known to be there.
// close() ends the browser and removes its folder.
async function launch_puppeteer(which, options) {
  const puppeteer = await load_puppeteer();
  const browser = await start_twice(which, async () => {
    const home = browser_home(which);
    try {
      const started = await puppeteer.launch(options(home));
      started.quelfar_home = home;
      return started;
    } catch (error) {
      home.remove();
      throw error;
    }
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      browser.quelfar_home.remove();
    }
  };
  return browser;
}

// Firefox ESR over WebDriver BiDi, its profile in its browser_home (puppeteer writes its
// preferences there). Its keyboard has two Enter keys, and puppeteer's 'Enter' reaches the page
// as NumpadEnter: the page's keyboard gives the main one ("\uE006", WebDriver's Return) for it,
// and the space bar by its character.
async function launch_firefox() {
  const executablePath = find_program('QUELFAR_FIREFOX', '/usr/bin/firefox-esr', 'apt-get install firefox-esr');
  const browser = await launch_puppeteer('firefox', (home) => ({
    browser: 'firefox',
    executablePath,
    headless: true,
    userDataDir: home.profile,
    env: home.env,
    defaultViewport: { width: 800, height: 600 },
  }));
  const new_page = browser.newPage.bind(browser);
  browser.newPage = async () => {
    const page = await new_page();
    const bidi_key = { Enter: '\uE006', Space: ' ' };
    for (const method of ['press', 'down', 'up']) {
      const original = page.keyboard[method].bind(page.keyboard);
      page.keyboard[method] = (key, ...rest) => original(bidi_key[key] || key, ...rest);
    }
    return page;
  };
  return browser;
}

// Chromium keeps a socket (TMPDIR/org.chromium.Chromium.XXXXXX/SingletonSocket) while it runs,
// and stops where that path is longer than a socket's 107 bytes: its TMPDIR is the browser's
// own where that fits, else the first of os.tmpdir() and /tmp that does (a deep build tree);
// Chromium removes the socket's folder as it ends.
const chromium_socket = '/org.chromium.Chromium.XXXXXX/SingletonSocket';
function chromium_tmpdir(own) {
  const fitting = [own, tmpdir(), '/tmp'].find((dir) => Buffer.byteLength(dir + chromium_socket) <= 107);
  if (!fitting) throw new Error(`Chromium cannot start: no folder for its socket is short enough (${own})`);
  return fitting;
}

// Starts headless Chromium with a new, empty profile in its browser_home.
async function launch_chromium() {
  const executablePath = find_chromium();
  return launch_puppeteer('chromium', (home) => {
    const args = [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${home.profile}`,
    ];
    // Chromium's sandbox refuses to run as root; anyone else keeps it.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    return {
      executablePath,
      headless: false,  // --headless is among the arguments, as given
      pipe: true,
      args,
      env: { ...home.env, TMPDIR: chromium_tmpdir(home.env.TMPDIR) },
      defaultViewport: { width: 800, height: 600 },
    };
  });
}

// Serves `file` at / (and nothing else) on a free port of 127.0.0.1; returns { url, requests (the
// paths asked for, in order), close }.
export async function serve_file(file) {
  const body = readFileSync(file);
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    if (request.url === '/' || request.url === '/quelfar.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(body);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return { url: `http://127.0.0.1:${port}/`, requests, close };
}

// Polls `predicate` (run in the page) until it is true; throws after `timeout_ms`. Polled from
// here rather than by puppeteer's waitForFunction, so that nothing is evaluated as a string in
// the page, whose Content-Security-Policy allows no eval.
export async function wait_until(page, predicate, timeout_ms, what) {
  const deadline = Date.now() + timeout_ms;
  for (;;) {
    if (await page.evaluate(predicate)) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout_ms} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export function state_of(page) {
  return page.evaluate(() => document.documentElement.dataset.state);
}

// The CRC-32 of a PNG chunk (ISO 3309, as zlib computes it). Written here because node:zlib has
// crc32 only from Node.js 20.15 on, and Debian's Node.js is older.
const crc_table = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crc_table[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Writes an RGBA picture as an 8-bit RGB PNG file.
export function write_png(file, rgba, width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 2;  // RGB
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; ++y) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; ++x) {
      for (let c = 0; c < 3; ++c) raw[row + 1 + x * 3 + c] = rgba[(y * width + x) * 4 + c];
    }
  }
  writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]));
}
