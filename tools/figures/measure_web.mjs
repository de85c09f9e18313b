#!/usr/bin/env node
// node tools/figures/measure_web.mjs [--runs N] [--trace N] [--before PAGE]
//
// The web page's figures, in one run, beside a floor built in the same run (tools/figures/floor/
// web_one_frame.c: the least an emscripten page does to put one 640 x 480 frame on a canvas,
// -Oz -sSINGLE_FILE), both opened from disk in Debian's Chromium, headless:
//   - the size of each file, in bytes and gzip -9 bytes;
//   - navigation start to the first frame drawn (the performance mark "quelfar-first-frame",
//     set just after the frame's putImageData), the median, min and max of N loads each (30 by
//     default), the page's and the floor's loads interleaved (floor, page, page, floor, ...),
//     and the ratio of the medians beside the median of each pair's ratio;
//   - the same loads' first-contentful-paint (the browser's paint timing, when the frame was
//     painted, in the browser's coarse steps), a second reading of the first frame;
//   - the main thread's task time over 5 s of waiting after the first frame, from the DevTools
//     Protocol's Performance metrics (TaskDuration), and the script time within it;
//   - for the page, a key to data-state "ended": from the keydown event's time stamp to the
//     moment the page sets the attribute (its performance mark "quelfar-ended"), the median of
//     N runs;
//   - with --trace N, where the time before the first frame goes: N more loads of each, traced
//     (Chromium's Tracing domain), each phase's median from the renderer's main thread (tracing
//     slows every phase; the figures are for comparing the two pages):
//       to body     navigation start to the document's bytes arriving in the renderer
//       to script   from there to the inline script's evaluation (decoding, tokenizing)
//       js compile  the inline script's compile
//       to wasm     the script's run to the wasm's compile (the floor's compile is off the main
//                   thread: its wait is here)
//       wasm        the wasm's synchronous compile and instantiation
//       to frame    the program's run to the frame's mark, the lazy compiles of wasm functions
//                   within it (lazy) counted apart too
//       mark        the mark's time in the trace, from the trace's navigationStart, beside the
//                   same mark's startTime as the page read it (performance.getEntriesByName)
//       paint       the first Paint after the mark: when the frame was painted, beside the
//                   first-contentful-paint the page read (presented, so later, and coarse)
// --before PAGE measures another build of the page (an HTML file) in the same rounds, as a third
// column, with its ratios to the floor. The machine's load average is printed before and after. The page is built first
// (web/build_page.sh, as `make web` does). Needs emscripten, chromium and puppeteer-core (npm ci).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { launch_browser, wait_until } from '../../browser/browser.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const option = (name, otherwise) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : otherwise;
};
const runs = option('--runs', 30);
const traced_runs = option('--trace', 0);
const before_page = process.argv.includes('--before') ? resolve(process.argv[process.argv.indexOf('--before') + 1]) : null;
const idle_ms = 5000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const spread = (values, digits = 1) =>
  `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)})`;
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');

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

const first_frame_shown = () => performance.getEntriesByName('quelfar-first-frame').length > 0 &&
                                 performance.getEntriesByName('first-contentful-paint').length > 0;

// Milliseconds from navigation start to the first frame's mark and to the first contentful
// paint, for one fresh load of `url`.
async function first_frame_ms(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(url);
  await wait_until(page, first_frame_shown, 10000, 'the first frame');
  const ms = await page.evaluate(() => ({
    mark: performance.getEntriesByName('quelfar-first-frame')[0].startTime,
    paint: performance.getEntriesByName('first-contentful-paint')[0].startTime,
  }));
  await context.close();
  return ms;
}

// The phases of one traced load of `url` (see the top), in ms.
async function traced_phases(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.tracing.start({ categories: ['devtools.timeline', 'v8', 'v8.wasm', 'blink', 'blink.user_timing', 'loading'] });
  await page.goto(url);
  await wait_until(page, first_frame_shown, 10000, 'the first frame');
  // A frame after the first contentful paint, so that its Paint is in the trace.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  const events = JSON.parse(Buffer.from(await page.tracing.stop()).toString('utf8')).traceEvents;
  const read = await page.evaluate(() => ({
    mark: performance.getEntriesByName('quelfar-first-frame')[0].startTime,
    paint: performance.getEntriesByName('first-contentful-paint')[0].startTime,
  }));
  await context.close();
  const mark = events.find((e) => e.name === 'quelfar-first-frame');
  const starts = events.filter((e) => e.name === 'navigationStart' && e.pid === mark.pid && e.ts <= mark.ts);
  const t0 = starts[starts.length - 1].ts;
  const main = events.filter((e) => e.pid === mark.pid && e.tid === mark.tid && e.ph === 'X' && e.ts >= t0)
    .sort((a, b) => a.ts - b.ts);
  const first = (name, after = t0) => main.find((e) => e.name === name && e.ts >= after);
  const end = (e) => e.ts + e.dur;
  const body = first('DocumentLoader::BodyDataReceivedImpl');
  const script = first('EvaluateScript', body.ts);
  const compile = first('v8.compile', script.ts);
  const wasm_compile = first('wasm.SyncCompile', script.ts);
  const instantiate = first('wasm.SyncInstantiate', script.ts);
  const paint = first('Paint', mark.ts);
  const wasm_start = wasm_compile || instantiate;
  const lazy = main.filter((e) => e.name === 'wasm.CompileLazy' && e.ts >= instantiate.ts && e.ts <= mark.ts);
  const ms = (microseconds) => microseconds / 1000;
  return {
    'to body': ms(body.ts - t0),
    'to script': ms(script.ts - body.ts),
    'js compile': ms(compile.dur),
    'to wasm': ms(wasm_start.ts - end(compile)),
    'wasm': ms(end(instantiate) - wasm_start.ts),
    'to frame': ms(mark.ts - end(instantiate)),
    'lazy': ms(lazy.reduce((sum, e) => sum + e.dur, 0)),
    'mark': ms(mark.ts - t0),
    'mark, as the page read it': read.mark,
    'paint': paint ? ms(paint.ts - t0) : NaN,
    'contentful paint, as read': read.paint,
  };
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
  const load_before = load();
  if (before_page) files.before = before_page;
  const names = Object.keys(files);  // page, floor and, with --before, before
  const urls = Object.fromEntries(names.map((name) => [name, pathToFileURL(files[name]).href]));
  const each = (make) => Object.fromEntries(names.map((name) => [name, make(name)]));
  // The order of the loads in round i: the names turned by i, so that none always goes first.
  const order = (i) => names.map((_, k) => names[(i + k) % names.length]);
  const frame = each(() => []);
  // One load of each first, not counted: the browser's own first-use costs.
  for (const url of Object.values(urls)) await first_frame_ms(browser, url);
  for (let i = 0; i < runs; ++i) {
    for (const which of order(i)) frame[which].push(await first_frame_ms(browser, urls[which]));
  }
  const idle = {};
  for (const name of names) idle[name] = await idle_cost(browser, urls[name]);
  const keys = [];
  for (let i = 0; i < runs; ++i) keys.push(await key_to_end_ms(browser, urls.page));
  const traced = each(() => []);
  for (let i = 0; i < traced_runs; ++i) {
    for (const which of order(i)) traced[which].push(await traced_phases(browser, urls[which]));
  }
  const load_after = load();

  const size = each((name) => sizes(files[name]));
  const chromium = (await browser.version());
  const marks = each((name) => frame[name].map((f) => f.mark));
  const paints = each((name) => frame[name].map((f) => f.paint));
  const column = (text) => String(text).padStart(22);
  const row = (label, value) => console.log(label.padEnd(34) + names.map((name) => column(value(name))).join(''));
  // A figure of each page against the floor's: the ratio of medians, and the median (min-max) of
  // the ratios of the loads made in the same round.
  const ratios = (values, name) => values[name].map((value, i) => value / values.floor[i]);
  console.log(`measure_web: ${chromium}, ${runs} interleaved loads each, opened from disk`);
  console.log(`load average (1, 5, 15 min): ${load_before} before, ${load_after} after`);
  row('', (name) => ({ page: 'page (quelfar.html)', floor: 'floor (one frame)', before: 'before (--before)' })[name]);
  row('size, bytes', (name) => size[name].bytes);
  row('size, gzip -9 bytes', (name) => size[name].gzip);
  row('first frame mark, ms', (name) => spread(marks[name]));
  row('  / floor, of medians', (name) => (median(marks[name]) / median(marks.floor)).toFixed(2));
  row('  / floor, of each round', (name) => spread(ratios(marks, name), 2));
  row('first contentful paint, ms', (name) => spread(paints[name]));
  row('  / floor, of medians', (name) => (median(paints[name]) / median(paints.floor)).toFixed(2));
  row('  / floor, of each round', (name) => spread(ratios(paints, name), 2));
  row(`task time over ${idle_ms / 1000} s idle, ms`, (name) => idle[name].task_ms.toFixed(2));
  row(`script time over ${idle_ms / 1000} s idle, ms`, (name) => idle[name].script_ms.toFixed(2));
  console.log(`key to data-state ended, ms (the page)  ${spread(keys, 2)}`);
  if (traced_runs > 0) {
    console.log(`traced, ${traced_runs} loads each, median ms:`);
    for (const phase of Object.keys(traced.page[0])) {
      row(`  ${phase}`, (name) => median(traced[name].map((phases) => phases[phase])).toFixed(2));
    }
  }
  for (const name of names) console.log(`first frame marks, ${name} ms: ${marks[name].map((v) => v.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
