#!/usr/bin/env node
// node tools/figures/measure_web.mjs [--runs N]
//
// The web page's figures, in one run, beside a floor built in the same run (tools/figures/floor/
// web_one_frame.c: the least an emscripten page does to put one 640 x 480 frame on a canvas,
// -Oz -sSINGLE_FILE), both opened from disk in Debian's Chromium, headless:
//   - the size of each file, in bytes and gzip -9 bytes;
//   - navigation start to the first frame drawn (the performance mark "quelfar-first-frame",
//     set just after the frame's putImageData), the median of N loads (10 by default);
//   - the main thread's task time over 5 s of waiting after the first frame, from the DevTools
//     Protocol's Performance metrics (TaskDuration), and the script time within it;
//   - for the page, a key to data-state "ended": from the keydown event's time stamp to the
//     moment the page sets the attribute (its performance mark "quelfar-ended"), the median of
//     N runs.
// The page is built first (web/build_page.sh, as `make web` does). Needs emscripten, chromium
// and puppeteer-core (npm ci).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { launch_browser, wait_until } from '../../browser/browser.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 10;
const idle_ms = 5000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function build(scratch) {
  const env = { ...process.env, NODE_PATH: [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(':') };
  execFileSync('sh', [join(repository, 'web', 'build_page.sh'), join(repository, 'build-web')], { env, stdio: 'inherit' });
  const floor = join(scratch, 'floor.html');
  execFileSync('emcc', ['-Oz', '-sSINGLE_FILE=1', '-sENVIRONMENT=web', '-sFILESYSTEM=0', '-sMINIFY_HTML=0',
                        '--shell-file', join(repository, 'tools', 'figures', 'floor', 'web_shell.html'),
                        join(repository, 'tools', 'figures', 'floor', 'web_one_frame.c'), '-o', floor], { env, stdio: 'inherit' });
  return { page: join(repository, 'build-web', 'quelfar.html'), floor };
}

function sizes(file) {
  const bytes = readFileSync(file);
  return { bytes: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
}

const first_frame_shown = () => performance.getEntriesByName('quelfar-first-frame').length > 0;

// Milliseconds from navigation start to the first frame, for one fresh load of `url`.
async function first_frame_ms(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url);
  await wait_until(page, first_frame_shown, 10000, 'the first frame');
  const ms = await page.evaluate(() => performance.getEntriesByName('quelfar-first-frame')[0].startTime);
  await context.close();
  return ms;
}

// The main thread's task and script time over `idle_ms` after the first frame, in ms.
async function idle_cost(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url);
  await wait_until(page, first_frame_shown, 10000, 'the first frame');
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const metric = async () => {
    const { metrics } = await session.send('Performance.getMetrics');
    const value = (name) => metrics.find((m) => m.name === name).value;
    return { task_s: value('TaskDuration'), script_s: value('ScriptDuration') };
  };
  const before = await metric();
  await new Promise((done) => setTimeout(done, idle_ms));
  const after = await metric();
  await context.close();
  return { task_ms: (after.task_s - before.task_s) * 1000, script_ms: (after.script_s - before.script_s) * 1000 };
}

// Milliseconds from a key's keydown to data-state "ended", for one run of the page.
async function key_to_end_ms(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.evaluateOnNewDocument(() => {
    window.addEventListener('keydown', (event) => { window.quelfar_key_at = event.timeStamp; }, true);
  });
  await page.goto(url);
  await wait_until(page, () => document.documentElement.dataset.state === 'running', 10000, 'the lesson');
  await page.keyboard.press('KeyA');
  // The page marks the moment it sets data-state to "ended" (performance mark "quelfar-ended").
  await wait_until(page, () => performance.getEntriesByName('quelfar-ended').length > 0, 10000, 'the end');
  const ms = await page.evaluate(() => performance.getEntriesByName('quelfar-ended')[0].startTime - window.quelfar_key_at);
  await context.close();
  return ms;
}

const scratch = mkdtempSync(join(tmpdir(), 'quelfar-measure-web-'));
const browser = await launch_browser();
try {
  const files = build(scratch);
  const urls = { page: pathToFileURL(files.page).href, floor: pathToFileURL(files.floor).href };
  const frame = { page: [], floor: [] };
  for (let i = 0; i < runs; ++i) {
    frame.floor.push(await first_frame_ms(browser, urls.floor));
    frame.page.push(await first_frame_ms(browser, urls.page));
  }
  const idle = { page: await idle_cost(browser, urls.page), floor: await idle_cost(browser, urls.floor) };
  const keys = [];
  for (let i = 0; i < runs; ++i) keys.push(await key_to_end_ms(browser, urls.page));

  const size = { page: sizes(files.page), floor: sizes(files.floor) };
  const chromium = (await browser.version());
  const ratio = median(frame.page) / median(frame.floor);
  console.log(`measure_web: ${chromium}, ${runs} runs each, opened from disk`);
  console.log('                               page (quelfar.html)   floor (one frame)');
  console.log(`size, bytes                    ${String(size.page.bytes).padStart(10)}            ${String(size.floor.bytes).padStart(10)}`);
  console.log(`size, gzip -9 bytes            ${String(size.page.gzip).padStart(10)}            ${String(size.floor.gzip).padStart(10)}`);
  console.log(`first frame, median ms         ${median(frame.page).toFixed(1).padStart(10)}            ${median(frame.floor).toFixed(1).padStart(10)}`);
  console.log(`first frame, page / floor      ${ratio.toFixed(2).padStart(10)}`);
  console.log(`task time over ${idle_ms / 1000} s idle, ms   ${idle.page.task_ms.toFixed(2).padStart(10)}            ${idle.floor.task_ms.toFixed(2).padStart(10)}`);
  console.log(`script time over ${idle_ms / 1000} s idle, ms ${idle.page.script_ms.toFixed(2).padStart(10)}            ${idle.floor.script_ms.toFixed(2).padStart(10)}`);
  console.log(`key to data-state ended, median ms ${median(keys).toFixed(2).padStart(6)} (min ${Math.min(...keys).toFixed(2)}, max ${Math.max(...keys).toFixed(2)})`);
  console.log(`first frames, page ms:  ${frame.page.map((v) => v.toFixed(1)).join(' ')}`);
  console.log(`first frames, floor ms: ${frame.floor.map((v) => v.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
