// The lesson's page (build-web/quelfar.html) in Debian's Chromium, headless: its pixels against
// the headless host's, what its accessibility tree holds while the lesson runs and after it, the
// keys that end the wait and those that do not (held ones among them), a tap, and a mouse click
// that is not one, both origins (file:// and a local server) with no console error and no
// request, the policy that refuses what the page did not bring, the scale on every viewport from
// a phone's to 4K, the page as a phone's browser lays it out, fullscreen and Esc in it, and
// data-state through loading, running, ended and a new run.
//
// Run by CTest (cmake/browser_tests.cmake), one group at a time. Set:
//   QUELFAR_BROWSER_GROUP  the group to run (the word before the colon of the tests' names);
//                      every test when unset
//   QUELFAR_PAGE       the page (default build-web/quelfar.html)
//   QUELFAR_SNAPSHOT   the headless host's quelfar-snapshot (default build/quelfar-snapshot)
//   QUELFAR_ICONS      the package's icon tool, quelfar-icons (default build/quelfar-icons)
//   QUELFAR_ARTIFACTS  where a failing screen comparison writes its pictures, and the phone
//                      tests their screenshots (default: beside the page, in screen-diffs/)
//   QUELFAR_BROWSER_HOME  where the browsers' folders and the tests' scratch files go (default:
//                      os.tmpdir(); see browser/browser.mjs)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import {
  engine, height_px, launch_browser, require_installed, scratch_root, serve_file, state_of, wait_until, width_px, write_png,
} from '../../../browser/browser.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const page_file = process.env.QUELFAR_PAGE || join(repository, 'build-web', 'quelfar.html');
const snapshot_tool = process.env.QUELFAR_SNAPSHOT || join(repository, 'build', 'quelfar-snapshot');
const icons_tool = process.env.QUELFAR_ICONS || join(repository, 'build', 'quelfar-icons');
const artifacts = process.env.QUELFAR_ARTIFACTS || join(dirname(page_file), 'screen-diffs');
const wait_ms = 10000;

// The standard 16-colour palette, 0-63 per primary, and its 8-bit values as every host shows them.
const palette_0_63 = [
  [0, 0, 0], [0, 0, 42], [0, 42, 0], [0, 42, 42], [42, 0, 0], [42, 0, 42], [42, 21, 0], [42, 42, 42],
  [21, 21, 21], [21, 21, 63], [21, 63, 21], [21, 63, 63], [63, 21, 21], [63, 21, 63], [63, 63, 21], [63, 63, 63],
];
const channel_8bit = (value) => Math.floor((value * 255 + 31) / 63);

let browser;
let expected_rgba;  // the headless host's framebuffer through the palette
let expected_rows;  // the terminal renderer's 30 rows

// Opens the page at `url` and waits until the lesson's screen is shown. Every console error
// (a refusal by the Content-Security-Policy among them), uncaught error and request is recorded.
async function open_page(url, viewport, prepare) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  // What `prepare` changes in the page's world, before its own script runs.
  if (prepare) await page.evaluateOnNewDocument(prepare);
  const seen = { problems: [], requests: [] };
  page.on('console', (message) => {
    if (message.type() === 'error') seen.problems.push(`error: ${message.text()}`);
  });
  page.on('pageerror', (error) => seen.problems.push(`uncaught: ${error.message}`));
  // A data: URL (the page's icons) asks nothing of anyone; Firefox reports it as a request.
  page.on('request', (request) => { if (!request.url().startsWith('data:')) seen.requests.push(request.url()); });
  await page.evaluateOnNewDocument(() => {
    // Every value of data-state, in order, from the first one the parser sets.
    // Each change is read from its record's old value, so that a state held for no time at all
    // (within one task) is seen too.
    window.quelfar_states = [];
    const note = (state) => {
      if (state && window.quelfar_states[window.quelfar_states.length - 1] !== state) window.quelfar_states.push(state);
    };
    note(document.documentElement && document.documentElement.dataset.state);
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === 'attributes' && record.attributeName === 'data-state') note(record.oldValue);
      }
      note(document.documentElement && document.documentElement.dataset.state);
    }).observe(document, { attributes: true, attributeOldValue: true, childList: true, subtree: true });
    // Whether each keydown reached the window with its default prevented.
    window.quelfar_prevented = [];
    window.addEventListener('keydown', (event) => window.quelfar_prevented.push([event.code, event.defaultPrevented]));
    // The keydowns that were a held key's repeats.
    window.quelfar_repeats = [];
    window.addEventListener('keydown', (event) => { if (event.repeat) window.quelfar_repeats.push(event.code); }, true);
  });
  await page.goto(url);
  // (The screen's text follows its picture, once the picture is painted.)
  await wait_until(page, () => document.documentElement.dataset.state === 'running' &&
                               performance.getEntriesByName('quelfar-first-frame').length > 0 &&
                               performance.getEntriesByName('quelfar-screen-text').length > 0,
                   wait_ms, 'the lesson running with its screen and its text shown');
  return { page, seen };
}

// Waits until a problem that names `text` is among those `seen` by open_page. Each evaluate
// lets the page report what it has (WebDriver's pages report only then).
async function wait_for_problem(page, seen, text) {
  const deadline = Date.now() + wait_ms;
  while (!seen.problems.some((problem) => problem.includes(text))) {
    if (Date.now() > deadline) assert.fail(`no problem naming ${text} within ${wait_ms} ms; seen: ${seen.problems.join('\n')}`);
    await page.evaluate(() => new Promise((done) => setTimeout(done, 10)));
  }
}

// The values of data-state so far, from the first (see open_page).
function states_seen(page) {
  return page.evaluate(() => window.quelfar_states);
}
// The values `expected` from the first that the engine lets a test see: where it can run a
// script only once the page has loaded (WebKit over WebDriver), the first 'loading' is over.
function seeable(expected) {
  return engine === 'webkit' && expected[0] === 'loading' ? expected.slice(1) : expected;
}

// Lets the page run its pending events and one frame.
function settle(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
}

async function canvas_rgba(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = '';
    for (let i = 0; i < data.length; i += 0x8000) binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(binary);
  });
  return Buffer.from(base64, 'base64');
}

// Asserts that the canvas shows `expected`; on a difference writes the actual and expected
// screens and their difference as PNG files and names them.
async function assert_screen(page, expected, name) {
  const actual = await canvas_rgba(page);
  assert.equal(actual.length, width_px * height_px * 4);
  let differing = 0;
  let first = null;
  const difference = Buffer.alloc(actual.length);
  for (let i = 0; i < actual.length; i += 4) {
    const same = actual[i] === expected[i] && actual[i + 1] === expected[i + 1] && actual[i + 2] === expected[i + 2] &&
                 actual[i + 3] === 255;
    difference.fill(same ? 0 : 255, i, i + 3);
    difference[i + 3] = 255;
    if (!same) {
      ++differing;
      if (first === null) first = { x: (i / 4) % width_px, y: Math.floor(i / 4 / width_px) };
    }
  }
  if (differing === 0) return;
  mkdirSync(artifacts, { recursive: true });
  const files = ['actual', 'expected', 'difference'].map((kind) => join(artifacts, `${name}-${kind}.png`));
  write_png(files[0], actual, width_px, height_px);
  write_png(files[1], expected, width_px, height_px);
  write_png(files[2], difference, width_px, height_px);
  assert.fail(`${differing} pixels differ, the first at (${first.x}, ${first.y}); see ${files.join(', ')}`);
}

const black_screen = Buffer.alloc(width_px * height_px * 4, 0).map((_, i) => (i % 4 === 3 ? 255 : 0));

// The tests of QUELFAR_BROWSER_GROUP, or all of them; a group that names no test is an error, so
// that a misspelt group cannot pass with nothing run.
const group = process.env.QUELFAR_BROWSER_GROUP || '';
let registered = 0;
// A test that needs what not every engine gives names the engines that give it: elsewhere it is
// reported as skipped, with the reason.
function group_test(name, body, { engines = ['chromium', 'firefox', 'webkit'], reason = '' } = {}) {
  if (group && !name.startsWith(`${group}:`)) return;
  ++registered;
  if (engines.includes(engine)) test(name, body);
  else test(name, { skip: `not in ${engine}: ${reason}` }, () => {});
}

describe('page', () => {
  before(async () => {
    require_installed(!existsSync(page_file), `The page ${page_file}`, 'make web (apt-get install emscripten)');
    require_installed(!existsSync(snapshot_tool), `The snapshot tool ${snapshot_tool}`, 'make');
    const scratch = mkdtempSync(join(scratch_root(), 'quelfar-snapshot-'));
    try {
      execFileSync(snapshot_tool, ['--indices', join(scratch, 'indices'), '--rows', join(scratch, 'rows')]);
      const indices = readFileSync(join(scratch, 'indices'));
      expected_rgba = Buffer.alloc(indices.length * 4);
      indices.forEach((index, i) => {
        palette_0_63[index].forEach((value, c) => { expected_rgba[i * 4 + c] = channel_8bit(value); });
        expected_rgba[i * 4 + 3] = 255;
      });
      expected_rows = readFileSync(join(scratch, 'rows'), 'utf8').replace(/\n$/, '').split('\n');
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
    browser = await launch_browser();
  });
  after(async () => {
    if (browser) await browser.close();
  });

  for (const origin of ['file', 'http']) {
    group_test(`origins: from ${origin}, the page shows the lesson with no console error and no request of its own`, async () => {
      const server = origin === 'http' ? await serve_file(page_file) : null;
      const url = server ? server.url : pathToFileURL(page_file).href;
      try {
        const { page, seen } = await open_page(url);
        await assert_screen(page, expected_rgba, `origin-${origin}`);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('console').hidden, document.getElementById('console').textContent]),
                         [true, ''], 'the page shows no text beside the screen');
        await page.keyboard.press('KeyA');
        await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
        await settle(page);
        assert.deepEqual(seen.problems, []);
        // (Firefox does not report the load of a file: URL as a request.)
        assert.deepEqual(seen.requests.filter((request) => request !== url), [], 'the page itself is the only request');
        await page.close();
        if (server) assert.deepEqual(server.requests, ['/'], 'the server was asked for the page alone');
      } finally {
        if (server) await server.close();
      }
    });
  }

  // A browser keeps an all-ASCII document, the program's embedded wasm among it, in 8-bit
  // strings; one character beyond Latin-1 anywhere makes it all 16-bit, which the first frame pays.
  group_test('origins: the page is ASCII from end to end', async () => {
    const bytes = readFileSync(page_file);
    const beyond = bytes.findIndex((byte) => byte >= 0x80);
    assert.equal(beyond, -1, `a byte beyond ASCII at ${beyond}: ${bytes.subarray(Math.max(0, beyond - 40), beyond + 8).toString('utf8')}`);
  }, { engines: ['chromium'], reason: 'a property of the file, read once' });

  const refused_directives = ['connect-src', 'img-src', 'script-src-elem', 'style-src-elem'];
  group_test('csp: the page\'s policy refuses every script, style, request and image but its own', async () => {
    const { page, seen } = await open_page(pathToFileURL(page_file).href);
    const outcome = await page.evaluate(async (expected, limit_ms) => {
      // Each refusal is reported by an event queued after it: the outcome is read once every
      // refusal expected has been reported, or after `limit_ms` with those that were.
      const refused = [];
      let all_reported;
      const reported = new Promise((done) => { all_reported = done; });
      document.addEventListener('securitypolicyviolation', (event) => {
        refused.push(event.effectiveDirective);
        if (expected.every((directive) => refused.includes(directive))) all_reported();
      });
      window.quelfar_injected = false;
      const script = document.createElement('script');
      script.textContent = 'window.quelfar_injected = true;';
      document.body.appendChild(script);
      const style = document.createElement('style');
      style.textContent = 'body { background: rgb(1, 2, 3); }';
      document.head.appendChild(style);
      let fetched = true;
      try {
        await fetch('data:text/plain,x');
      } catch {
        fetched = false;
      }
      // Images from data: URLs (the icons are) load; from anywhere else (here a blob: URL and
      // the network), not.
      const load = async (src) => {
        const image = new Image();
        image.src = src;
        return new Promise((done) => { image.onerror = () => done(false); image.onload = () => done(true); });
      };
      const gif = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
      const images = {
        data: await load('data:image/gif;base64,' + gif),
        blob: await load(URL.createObjectURL(new Blob([Uint8Array.from(atob(gif), (c) => c.charCodeAt(0))], { type: 'image/gif' }))),
        network: await load('http://127.0.0.1:9/image.gif'),
      };
      await Promise.race([reported, new Promise((done) => setTimeout(done, limit_ms))]);
      return {
        policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
        injected: window.quelfar_injected,
        background: getComputedStyle(document.body).backgroundColor,
        fetched,
        images,
        refused: [...new Set(refused)].sort(),
      };
    }, refused_directives, wait_ms);
    assert.match(outcome.policy, /^default-src 'none'; script-src 'sha256-[A-Za-z0-9+/=]+' 'wasm-unsafe-eval'; style-src 'sha256-[A-Za-z0-9+/=]+'; img-src data:;/);
    assert.deepEqual(outcome.images, { data: true, blob: false, network: false });
    assert.equal(outcome.injected, false, 'an injected script does not run');
    assert.notEqual(outcome.background, 'rgb(1, 2, 3)', 'an injected style does not apply');
    assert.equal(outcome.fetched, false, 'a fetch is refused');
    assert.deepEqual(outcome.refused, refused_directives);
    // The refusals are the injected ones; the page's own script and style ran.
    assert.equal(await state_of(page), 'running');
    assert.ok(seen.problems.every((problem) => /Content[- ]Security[- ]Policy/.test(problem)), seen.problems.join('\n'));
    await page.close();
  });

  group_test('icons: the page carries the package\'s 16 and 32 pixel icons inline, which load with no refusal and no request', async () => {
    require_installed(!existsSync(icons_tool), `The icon tool ${icons_tool}`, 'make (the tools: -DQUELFAR_TOOLS=ON)');
    const scratch = mkdtempSync(join(scratch_root(), 'quelfar-icons-'));
    let package_icons;
    try {
      execFileSync(icons_tool, ['quelfar', scratch]);
      package_icons = [16, 32].map((size) => ({
        sizes: `${size}x${size}`,
        href: 'data:image/png;base64,' + readFileSync(join(scratch, `${size}x${size}`, 'apps', 'quelfar.png')).toString('base64'),
      }));
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
    const server = await serve_file(page_file);
    try {
      const { page, seen } = await open_page(server.url);
      const icons = await page.evaluate(async () => Promise.all([...document.querySelectorAll('link[rel="icon"]')].map(async (link) => {
        const image = new Image();
        image.src = link.href;
        const loaded = await new Promise((done) => { image.onload = () => done(true); image.onerror = () => done(false); });
        return { sizes: link.getAttribute('sizes'), href: link.href, type: link.type, loaded, width: image.naturalWidth };
      })));
      assert.deepEqual(icons, package_icons.map((icon) => ({ ...icon, type: 'image/png', loaded: true, width: Number(icon.sizes.split('x')[0]) })));
      // A browser that looks for an icon of its own (/favicon.ico, as Firefox and WebKitGTK do
      // where a page names none) does so as the page loads, and the page's policy refuses it; an
      // image refused the same way once the page has loaded is reported after any such refusal.
      await page.evaluate(() => new Promise((done) => {
        if (document.readyState === 'complete') done();
        else addEventListener('load', () => done(), { once: true });
      }));
      const after_load = `${server.url}after-the-load.png`;
      await page.evaluate((src) => { new Image().src = src; }, after_load);
      await wait_for_problem(page, seen, after_load);
      assert.deepEqual(seen.problems.filter((problem) => !problem.includes(after_load)), []);
      await page.close();
      assert.deepEqual(server.requests, ['/'], 'the server was asked for the page alone');
    } finally {
      await server.close();
    }
  });

  group_test('pixels: the canvas equals the headless host\'s framebuffer, pixel for pixel, in the standard palette', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    await assert_screen(page, expected_rgba, 'pixels');
    await page.close();
  });

  // A browser without Uint8Array.fromBase64 gets the program's wasm from the page's own decoder.
  group_test('pixels: the same screen where the browser cannot decode base64 itself', async () => {
    const { page, seen } = await open_page(pathToFileURL(page_file).href, null, () => { delete Uint8Array.fromBase64; });
    assert.equal(await page.evaluate(() => typeof Uint8Array.fromBase64), 'undefined');
    await assert_screen(page, expected_rgba, 'pixels-own-base64');
    assert.deepEqual(seen.problems, []);
    await page.close();
  }, { engines: ['chromium', 'firefox'], reason: 'WebDriver runs no script before the page\'s own' });

  // The accessibility tree as a list of its nodes' roles, names and descriptions, in order.
  async function accessible_nodes(page) {
    const nodes = [];
    const walk = (node) => {
      nodes.push({ role: node.role, name: node.name || '', description: node.description || '' });
      (node.children || []).forEach(walk);
    };
    walk(await page.accessibility.snapshot({ interestingOnly: true }));
    return nodes;
  }
  const graph_glyph = /[\u2500-\u259f]/;
  // The lesson's screen as a screen reader gets it: the rows of text, each once, trimmed, with
  // the evaluation bars as "|" and no blank row; the graph's labels (y=1, x=2) in its name.
  const lesson_lines = [
    'Double Integral',
    'Find the mass of rectangle 0<=x<=2,0<=y<=1 with mass density m=xy^2',
    '\u23201\u23202 \u23201 |x=2',
    '\u23210\u23210 xy^2dxdy=\u23210 (x^2/2)y^2dy|x=0',
    '\u23201 |1',
    '=\u23210 2y^2dy=(2y^3)/3|0 =2/3',
    'So the mass is 2/3',
    'PRESS ANY KEY TO CONTINUE',
  ];
  const tree_only = { engines: ['chromium'], reason: 'its accessibility tree is read through the DevTools protocol' };
  const graph_name = 'Graph: the rectangle 0 \u2264 x \u2264 2, 0 \u2264 y \u2264 1, shaded, on the x and y axes';

  group_test('text: the tree holds the graph as one image named for what it shows, and the screen\'s text once, without graph glyphs or padding', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    const nodes = await accessible_nodes(page);
    const listing = nodes.map((node) => `${node.role} "${node.name}" "${node.description}"`).join('\n');
    assert.deepEqual(nodes.filter((node) => node.role === 'image').map((node) => [node.name, node.description]),
                     [[graph_name, '']], listing);
    const text = nodes.filter((node) => node.role === 'StaticText').map((node) => node.name).join('\n');
    assert.deepEqual(text.split('\n'), lesson_lines, listing);
    // Each line is a row of the screen as the terminal renderer reads it, its runs of spaces as
    // one and its bars as "|".
    for (const line of lesson_lines) {
      const pattern = new RegExp(line.split('').map((c) => (c === ' ' ? ' +' : c === '|' ? '\u2502' : c.replace(/[\^$.*+?()[\]{}|\\/]/, '\\$&'))).join(''));
      assert.ok(expected_rows.some((row) => pattern.test(row)), `"${line}" is on the screen`);
    }
    assert.ok(nodes.every((node) => !graph_glyph.test(node.name + node.description)), listing);
    for (const line of lesson_lines) {
      // (The page's title is the lesson's title too.)
      const telling = nodes.filter((node) => node.role !== 'RootWebArea' && (node.name + '\n' + node.description).includes(line));
      assert.equal(telling.length, 1, `"${line}" is told once:\n${listing}`);
    }
    // The text is out of sight: the canvas shows it.
    assert.ok(await page.evaluate(() => document.getElementById('screen-text').getBoundingClientRect().width <= 1));
    assert.equal(await page.title(), 'Double Integral');
    await page.close();
  }, tree_only);

  group_test('text: the end is announced politely, and nothing of the lesson is left in the tree; a new run brings it back', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    // The status region is in the tree, empty, before the end: a live region that appears with
    // its text is not announced.
    const live = await page.evaluate(() => {
      const region = document.querySelector('[role="status"]');
      return region && { live: region.getAttribute('aria-live'), shown: region.checkVisibility(), text: region.textContent };
    });
    assert.deepEqual(live, { live: null, shown: true, text: '' }, 'a status region (polite), shown and empty');
    await page.keyboard.press('KeyA');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    await settle(page);
    const nodes = await accessible_nodes(page);
    const listing = nodes.map((node) => `${node.role} "${node.name}" "${node.description}"`).join('\n');
    assert.deepEqual(nodes.filter((node) => node.role !== 'RootWebArea' && node.role !== 'main')
                          .map((node) => [node.role, node.name, node.description]),
                     [['status', '', ''], ['StaticText', 'The lesson has ended.', ''], ['button', 'Run it again', '']], listing);
    await page.click('#run-again');
    await wait_until(page, () => document.documentElement.dataset.state === 'running', wait_ms, 'the new run');
    await settle(page);
    const again = await accessible_nodes(page);
    assert.deepEqual(again.filter((node) => node.role === 'image').map((node) => node.name), [graph_name]);
    assert.deepEqual(again.filter((node) => node.role === 'StaticText').map((node) => node.name).join('\n').split('\n'), lesson_lines);
    await page.close();
  }, tree_only);

  // What the page's markup gives assistive technology, in every engine.
  function markup(page) {
    return page.evaluate(() => {
      const canvas = document.getElementById('screen');
      const status = document.querySelector('[role="status"]');
      return {
        canvas: ['role', 'aria-label', 'aria-hidden', 'aria-describedby'].map((name) => canvas.getAttribute(name)),
        lines: document.getElementById('screen-text').textContent.split('\n'),
        status: status && [status.getAttribute('aria-live'), status.checkVisibility(), status.textContent],
        button: !document.getElementById('run-again').hidden,
      };
    });
  }

  group_test('text: the markup names the canvas for its graph, holds the rows as text, and keeps nothing of the lesson after it', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    assert.deepEqual(await markup(page), {
      canvas: ['img', graph_name, null, null], lines: lesson_lines, status: [null, true, ''], button: false,
    });
    await page.keyboard.press('KeyA');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    assert.deepEqual(await markup(page), {
      canvas: ['img', null, 'true', null], lines: [''], status: [null, true, 'The lesson has ended.'], button: true,
    });
    await page.close();
  });

  // Keys given to puppeteer: the modifiers held, then the key pressed.
  const ending_keys = [
    { name: 'a', held: [], key: 'KeyA' },
    { name: 'Enter', held: [], key: 'Enter' },
    { name: 'Esc', held: [], key: 'Escape' },
    { name: 'F1', held: [], key: 'F1' },
    { name: 'Up', held: [], key: 'ArrowUp' },
    { name: 'Ctrl-C', held: ['Control'], key: 'KeyC' },
    { name: 'Alt-X', held: ['Alt'], key: 'KeyX' },
  ];
  const waiting_keys = [
    { name: 'Ctrl+Pause', held: ['Control'], key: 'Pause' },
    { name: 'Alt-Enter', held: ['Alt'], key: 'Enter' },
    { name: 'Shift alone', held: [], key: 'ShiftLeft' },
  ];
  async function press(page, { held, key }) {
    for (const modifier of held) await page.keyboard.down(modifier);
    await page.keyboard.press(key);
    for (const modifier of [...held].reverse()) await page.keyboard.up(modifier);
  }

  for (const keys of ending_keys) {
    group_test(`keys: ${keys.name} ends the wait, its default prevented`, async () => {
      const { page } = await open_page(pathToFileURL(page_file).href);
      await press(page, keys);
      await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
      const prevented = await page.evaluate(() => window.quelfar_prevented);
      assert.deepEqual(prevented.filter(([code]) => code === keys.key), [[keys.key, true]]);
      await page.close();
    });
  }

  for (const keys of waiting_keys) {
    group_test(`keys: ${keys.name} does not end the wait, and a key after it does`, async () => {
      const { page } = await open_page(pathToFileURL(page_file).href);
      await press(page, keys);
      await settle(page);
      assert.equal(await state_of(page), 'running');
      await page.keyboard.press('KeyA');
      await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
      await page.close();
    });
  }

  // A key held down: its first press, then its auto-repeats (puppeteer sends a key pressed again
  // while down as a repeat), with a moment between them as a keyboard's repeat has.
  async function hold(page, key, repeats) {
    await page.evaluate(() => { window.quelfar_repeats = []; });
    await page.keyboard.down(key);
    for (let i = 0; i < repeats; ++i) {
      await settle(page);
      await page.keyboard.down(key);
    }
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.quelfar_repeats), Array(repeats).fill(key), 'the page saw the repeats');
  }
  // WebKitWebDriver drops a keydown of a key already down: it sends no repeats.
  const repeats_sent = { engines: ['chromium', 'firefox'], reason: 'WebKitWebDriver sends no repeats of a held key' };
  const focused_id = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

  for (const key of ['Space', 'Enter']) {
    group_test(`keys: ${key} held to end the lesson, its repeats and its release do not run it again; "Run it again" has the focus once it is released`, async () => {
      const { page } = await open_page(pathToFileURL(page_file).href);
      await hold(page, key, 5);
      assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended']));
      assert.notEqual(await focused_id(page), 'run-again', 'no focus while the key is held');
      await page.keyboard.up(key);
      await settle(page);
      await settle(page);
      assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended']));
      assert.equal(await focused_id(page), 'run-again');
      await page.close();
    }, repeats_sent);
  }

  // The screen's text waits for the first frame to be painted; a key that comes in that moment
  // (here in the task just after the frame's putImageData) must still end the wait.
  group_test('keys: a key that comes after the first frame and before its text ends the wait', async () => {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      const put = CanvasRenderingContext2D.prototype.putImageData;
      let sent = false;
      CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        put.apply(this, args);
        if (sent) return;
        sent = true;
        setTimeout(() => {
          window.quelfar_text_at_key = document.getElementById('screen-text').textContent;
          for (const type of ['keydown', 'keyup']) document.dispatchEvent(new KeyboardEvent(type, { code: 'KeyA', key: 'a' }));
        }, 0);
      };
    });
    await page.goto(pathToFileURL(page_file).href);
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    assert.equal(await page.evaluate(() => window.quelfar_text_at_key), '', 'the key came before the text');
    await page.close();
  }, { engines: ['chromium', 'firefox'], reason: 'WebDriver runs no script before the page\'s own' });

  group_test('keys: Enter held on "Run it again" starts one run, which its repeats do not end', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    await page.keyboard.press('KeyA');
    await wait_until(page, () => document.activeElement && document.activeElement.id === 'run-again', wait_ms, 'the focus on "Run it again"');
    await hold(page, 'Enter', 5);
    await page.keyboard.up('Enter');
    await settle(page);
    assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended', 'loading', 'running']));
    // The new run still waits for a key of its own.
    await page.keyboard.press('KeyB');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the second end');
    await page.close();
  }, repeats_sent);

  group_test('keys: a modifier alone stays the browser\'s', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    await page.keyboard.press('ShiftLeft');
    await page.keyboard.press('ControlLeft');
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.quelfar_prevented), [['ShiftLeft', false], ['ControlLeft', false]]);
    await page.close();
  });

  group_test('tap: a tap on the canvas ends the wait', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href, { width: 800, height: 600, hasTouch: true, isMobile: true });
    const box = await (await page.$('#screen')).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    await page.close();
  }, { engines: ['chromium', 'firefox'], reason: 'WebKitGTK over WebDriver has no touch screen' });

  // A mouse is not a key: a click gives the page the focus, as people click to do.
  group_test('tap: a mouse click on the canvas or beside it does not end the wait, and a key after it does', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href, { width: 1000, height: 600 });
    await page.mouse.click(20, 20);
    const box = await (await page.$('#screen')).boundingBox();
    await page.mouse.click(box.x + 10, box.y + 10);
    // Had a click ended the lesson, the key would come after the end, the browser's.
    await page.keyboard.press('KeyA');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    assert.deepEqual(await page.evaluate(() => window.quelfar_prevented.filter(([code]) => code === 'KeyA')), [['KeyA', true]],
                     'the key was the lesson\'s');
    await page.close();
  });

  // Where the canvas is, in CSS pixels, how it is drawn, and whether the page can scroll.
  function placement(page) {
    return page.evaluate(() => {
      const canvas = document.getElementById('screen');
      const rect = canvas.getBoundingClientRect();
      const scroller = document.scrollingElement;
      window.scrollTo(50, 50);
      const scrolled = [window.scrollX, window.scrollY];
      window.scrollTo(0, 0);
      return {
        x: rect.x, y: rect.y, width: rect.width, height: rect.height,
        ratio: window.devicePixelRatio, inner: [window.innerWidth, window.innerHeight],
        overflow: [scroller.scrollWidth - scroller.clientWidth, scroller.scrollHeight - scroller.clientHeight],
        scrolled,
        scale: document.documentElement.dataset.scale,
        rendering: getComputedStyle(canvas).imageRendering,
      };
    });
  }

  // Asserts that the canvas is `device_width` device pixels wide (and 3/4 of it high), drawn
  // sharp or smooth, centred, and that the page cannot scroll.
  function assert_placed(placed, { width, height, deviceScaleFactor: ratio }, { scale, device_width, smooth }) {
    const what = `${width} x ${height} at ${ratio}`;
    assert.equal(placed.ratio, ratio, what);
    assert.equal(placed.scale, scale, `${what}: data-scale`);
    // In device pixels; layout rounds CSS sizes to 1/64 px.
    assert.ok(Math.abs(placed.width * ratio - device_width) < 0.2, `${what}: width ${placed.width * ratio} device px`);
    assert.ok(Math.abs(placed.height * ratio - device_width * 3 / 4) < 0.2, `${what}: height ${placed.height * ratio} device px`);
    if (smooth) assert.equal(placed.rendering, 'auto', `${what}: image-rendering`);
    else assert.match(placed.rendering, /^(pixelated|crisp-edges)$/, `${what}: image-rendering`);
    assert.ok(placed.width <= width && placed.height <= height, `${what}: ${placed.width} x ${placed.height} fits`);
    assert.ok(Math.abs(placed.x - (width - placed.width) / 2) <= 0.5, `${what}: centred across, x ${placed.x}`);
    assert.ok(Math.abs(placed.y - (height - placed.height) / 2) <= 0.5, `${what}: centred down, y ${placed.y}`);
    assert.deepEqual(placed.overflow, [0, 0], `${what}: nothing overflows the viewport`);
    assert.deepEqual(placed.scrolled, [0, 0], `${what}: the page does not scroll`);
  }

  // Viewports as people have them (phones in portrait, a laptop, a 4K monitor) and in between,
  // with the scale each must get: the largest whole number of device pixels per lesson pixel,
  // or below 1 the fraction that fits, drawn smoothly.
  const ratio_set = { engines: ['chromium', 'firefox'], reason: 'WebDriver cannot set the device pixel ratio' };
  const narrow = { engines: ['chromium', 'firefox'], reason: 'MiniBrowser\'s window is at least 447 px wide, for its toolbar' };
  const viewports = [
    [{ width: 360, height: 640, deviceScaleFactor: 1 }, { scale: '0.5625', device_width: 360, smooth: true }],
    [{ width: 360, height: 640, deviceScaleFactor: 2 }, { scale: '1', device_width: 640 }],
    [{ width: 360, height: 640, deviceScaleFactor: 3 }, { scale: '1', device_width: 640 }],
    [{ width: 412, height: 915, deviceScaleFactor: 2.625 }, { scale: '1', device_width: 640 }],
    [{ width: 1366, height: 768, deviceScaleFactor: 1 }, { scale: '1', device_width: 640 }],
    [{ width: 3840, height: 2160, deviceScaleFactor: 1 }, { scale: '4', device_width: 2560 }],
    [{ width: 800, height: 600, deviceScaleFactor: 1 }, { scale: '1', device_width: 640 }],
    [{ width: 1400, height: 1000, deviceScaleFactor: 1 }, { scale: '2', device_width: 1280 }],
    [{ width: 1000, height: 700, deviceScaleFactor: 2 }, { scale: '2', device_width: 1280 }],
    [{ width: 700, height: 500, deviceScaleFactor: 1.5 }, { scale: '1', device_width: 640 }],
    // Bound by the height: 300 CSS px of 480 lesson pixels.
    [{ width: 500, height: 300, deviceScaleFactor: 1 }, { scale: '0.625', device_width: 400, smooth: true }],
  ];

  for (const [viewport, expected] of viewports) {
    group_test(`resize: opened at ${viewport.width} x ${viewport.height}, device pixel ratio ${viewport.deviceScaleFactor}, the screen is at data-scale ${expected.scale}, centred, and the page does not scroll`, async () => {
      const { page } = await open_page(pathToFileURL(page_file).href, viewport);
      assert_placed(await placement(page), viewport, expected);
      await page.close();
    }, viewport.deviceScaleFactor !== 1 ? ratio_set : viewport.width < 447 ? narrow : {});
  }

  group_test('resize: each change of the viewport while the lesson waits, a phone turned among them, fits the screen anew', async () => {
    // Each change changes the size in CSS pixels, as turning a phone, a window's resize, a zoom
    // or a move to a screen of another ratio does: the page listens to resizes.
    const { page } = await open_page(pathToFileURL(page_file).href, viewports[4][0]);
    const changes = [
      viewports[0], viewports[5], viewports[1], viewports[3], viewports[2],
      // The phone turned to landscape and back.
      [{ width: 640, height: 360, deviceScaleFactor: 3 }, { scale: '2', device_width: 1280 }],
      [{ width: 360, height: 640, deviceScaleFactor: 3 }, { scale: '1', device_width: 640 }],
      [{ width: 915, height: 412, deviceScaleFactor: 2.625 }, { scale: '2', device_width: 1280 }],
      viewports[3], viewports[10], viewports[8],
    ];
    for (const [viewport, expected] of changes) {
      await page.setViewport(viewport);
      await settle(page);
      assert_placed(await placement(page), viewport, expected);
    }
    // The lesson waited throughout and still shows its screen.
    assert.equal(await state_of(page), 'running');
    await assert_screen(page, expected_rgba, 'resized');
    await page.keyboard.press('KeyA');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    await page.close();
  }, ratio_set);

  group_test('fullscreen: Alt-Enter enters fullscreen and leaves it, without ending the wait', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    await press(page, { held: ['Alt'], key: 'Enter' });
    await wait_until(page, () => document.fullscreenElement === document.documentElement, wait_ms, 'fullscreen');
    await press(page, { held: ['Alt'], key: 'Enter' });
    await wait_until(page, () => document.fullscreenElement === null, wait_ms, 'the end of fullscreen');
    assert.equal(await state_of(page), 'running');
    await page.close();
  });

  group_test('state: data-state goes loading, running, ended; the end clears the screen; "run again" runs the lesson anew', async () => {
    const { page, seen } = await open_page(pathToFileURL(page_file).href);
    assert.deepEqual(await states_seen(page), seeable(['loading', 'running']));
    await page.keyboard.press('Enter');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end');
    assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended']));
    await assert_screen(page, black_screen, 'ended');
    const ended = await page.evaluate(() => ({
      shown: !document.getElementById('run-again').hidden,
      text: document.getElementById('status').textContent,
      focused: document.activeElement && document.activeElement.id,
      screen_text: document.getElementById('screen-text').textContent,
    }));
    assert.ok(ended.shown);
    assert.match(ended.text, /The lesson has ended/);
    assert.equal(ended.focused, 'run-again');
    assert.equal(ended.screen_text, '');
    // After the end, keys are the browser's again.
    await page.evaluate(() => { window.quelfar_prevented = []; });
    await page.keyboard.press('KeyB');
    assert.deepEqual(await page.evaluate(() => window.quelfar_prevented), [['KeyB', false]]);

    await page.click('#run-again');
    await wait_until(page, () => document.documentElement.dataset.state === 'running', wait_ms, 'the new run');
    assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended', 'loading', 'running']));
    await settle(page);
    await assert_screen(page, expected_rgba, 'run-again');
    assert.ok(await page.evaluate(() => document.getElementById('run-again').hidden && document.getElementById('status').textContent === ''));
    await page.keyboard.press('Escape');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the second end');
    assert.deepEqual(seen.problems, []);
    await page.close();
  });
  // --- phone: the page as a phone's browser lays it out. Chromium's mobile emulation (isMobile,
  // hasTouch) gives the viewport meta tag's device-width, a touch screen, and the zoom out that
  // a mobile browser makes to show content wider than its layout viewport; the page must fit
  // that layout viewport, never the width its own content could widen it to.
  const mobile = { engines: ['chromium'], reason: 'mobile layout (the viewport meta tag, the zoom out to overflowing content) is Chromium\'s emulation; WebDriver BiDi and classic WebDriver have none' };
  const touch = { engines: ['chromium', 'firefox'], reason: 'WebKitGTK over WebDriver has no touch screen' };
  const phones = viewports.slice(0, 4);
  const phone_name = ({ width, height, deviceScaleFactor }) => `${width} x ${height} at device pixel ratio ${deviceScaleFactor}`;
  // The viewport as a phone has it: emulated as mobile where the engine can, with touch in every
  // engine that has it.
  const as_phone = (viewport) => ({ ...viewport, hasTouch: true, isMobile: engine === 'chromium' });

  // Before the page's own script: every frame's widest overflow and visual viewport, from the
  // first, so that a layout that was ever too wide (before the page sized the canvas, say) is
  // seen, not only the last.
  function watch_every_frame() {
    window.quelfar_frames = { count: 0, before_script: 0, overflow: 0, inner_width: 0 };
    const look = () => {
      const root = document.documentElement;
      if (root && document.body) {
        const seen = window.quelfar_frames;
        ++seen.count;
        // The canvas laid out by the style sheet alone: the page's script has not sized it.
        if (document.getElementById('screen') && !root.dataset.scale) ++seen.before_script;
        seen.overflow = Math.max(seen.overflow, root.scrollWidth - root.clientWidth);
        seen.inner_width = Math.max(seen.inner_width, window.innerWidth);
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }

  for (const [viewport, expected] of phones) {
    group_test(`phone: on a phone's browser at ${phone_name(viewport)}, the whole screen is in the layout viewport at data-scale ${expected.scale}, and nothing ever scrolls sideways`, async () => {
      const { page } = await open_page(pathToFileURL(page_file).href, as_phone(viewport), watch_every_frame);
      const what = phone_name(viewport);
      const view = await page.evaluate(() => {
        const root = document.documentElement;
        const rect = document.getElementById('screen').getBoundingClientRect();
        return {
          client: [root.clientWidth, root.clientHeight], scroll: [root.scrollWidth, root.scrollHeight],
          inner: [window.innerWidth, window.innerHeight], zoom: window.visualViewport.scale,
          rect: [rect.left, rect.top, rect.right, rect.bottom], frames: window.quelfar_frames,
        };
      });
      // The emulation is a phone's: its layout viewport is the device width.
      assert.deepEqual(view.client, [viewport.width, viewport.height], `${what}: the layout viewport`);
      assert.ok(view.scroll[0] <= view.client[0] && view.scroll[1] <= view.client[1], `${what}: scroll size ${view.scroll} in ${view.client}`);
      // Not zoomed out: the visual viewport is the layout viewport.
      assert.deepEqual(view.inner, view.client, `${what}: the visual viewport`);
      assert.equal(view.zoom, 1, `${what}: the zoom`);
      const [left, top, right, bottom] = view.rect;
      assert.ok(left >= 0 && top >= 0 && right <= view.client[0] && bottom <= view.client[1], `${what}: the canvas at ${view.rect}`);
      assert.ok(view.frames.count > 0, `${what}: frames were seen`);
      assert.equal(view.frames.overflow, 0, `${what}: the widest overflow of any frame`);
      assert.equal(view.frames.inner_width, viewport.width, `${what}: the widest visual viewport of any frame`);
      // The scale, the canvas's size in device pixels, centred, drawn sharp where whole.
      assert_placed(await placement(page), viewport, expected);
      // What the phone shows, for a person to look at.
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, `phone-${viewport.width}x${viewport.height}-at-${viewport.deviceScaleFactor}.png`) });
      await page.close();
    }, mobile);
  }

  group_test('phone: a phone turned to landscape and back fits the screen to its layout viewport anew', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href, as_phone(phones[2][0]));
    const turns = [
      [{ width: 640, height: 360, deviceScaleFactor: 3 }, { scale: '2', device_width: 1280 }],
      phones[2],
      [{ width: 915, height: 412, deviceScaleFactor: 2.625 }, { scale: '2', device_width: 1280 }],
      phones[3],
    ];
    for (const [viewport, expected] of turns) {
      await page.setViewport(as_phone(viewport));
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [document.documentElement.clientWidth, document.documentElement.clientHeight]),
                       [viewport.width, viewport.height], `${phone_name(viewport)}: the layout viewport`);
      assert_placed(await placement(page), viewport, expected);
    }
    assert.equal(await state_of(page), 'running');
    await page.close();
  }, mobile);

  // Serves `file` at / in two parts: up to `before` at once, the rest once release() is called,
  // as a slow network brings a page; returns { url, release, close }.
  async function serve_in_two_parts(file, before) {
    const body = readFileSync(file);
    const at = body.indexOf(before);
    assert.ok(at > 0, `${before} is in ${file}`);
    let release;
    const released = new Promise((resolve_release) => { release = resolve_release; });
    const server = createServer((request, response) => {
      if (request.url !== '/') {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.write(body.subarray(0, at));
      released.then(() => response.end(body.subarray(at)));
    });
    await new Promise((resolve_listen) => server.listen(0, '127.0.0.1', resolve_listen));
    const close = () => new Promise((resolve_close) => {
      server.close(resolve_close);
      server.closeAllConnections();
    });
    return { url: `http://127.0.0.1:${server.address().port}/`, release, close };
  }

  // The page's script comes last: on a slow network the browser lays out and paints the canvas
  // before it arrives, and a canvas wider than the phone then would have the browser zoom out.
  group_test('phone: on a phone\'s browser, the screen painted before the page\'s script has arrived already fits, and the browser never zooms out', async () => {
    const [viewport, expected] = phones[1];
    const server = await serve_in_two_parts(page_file, '<script>');
    try {
      const page = await browser.newPage();
      await page.setViewport(as_phone(viewport));
      await page.evaluateOnNewDocument(watch_every_frame);
      const loaded = page.goto(server.url);
      loaded.catch(() => {});  // awaited below, once the rest is sent
      // Polled by hand: the page's first document replaces about:blank meanwhile.
      const deadline = Date.now() + wait_ms;
      const painted_early = () => page.evaluate(() => Boolean(window.quelfar_frames && window.quelfar_frames.before_script > 0)).catch(() => false);
      while (!(await painted_early())) {
        if (Date.now() > deadline) throw new Error(`timed out after ${wait_ms} ms waiting for a frame before the script`);
        await new Promise((resolve_poll) => setTimeout(resolve_poll, 10));
      }
      server.release();
      await loaded;
      await wait_until(page, () => document.documentElement.dataset.state === 'running', wait_ms, 'the lesson running');
      await settle(page);
      const frames = await page.evaluate(() => window.quelfar_frames);
      assert.ok(frames.before_script > 0, 'frames before the script');
      assert.equal(frames.overflow, 0, 'the widest overflow of any frame');
      assert.equal(frames.inner_width, viewport.width, 'the widest visual viewport of any frame');
      assert_placed(await placement(page), viewport, expected);
      await page.close();
    } finally {
      server.release();
      await server.close();
    }
  }, mobile);

  // The keydowns of `code` so far, each with whether the lesson took it (its default prevented).
  const keydowns_of = (page, code) => page.evaluate((wanted) => window.quelfar_prevented.filter(([seen]) => seen === wanted), code);
  async function tap_on(page, selector) {
    const box = await (await page.$(selector)).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  }
  async function run_again_by_tap(page) {
    await wait_until(page, () => !document.getElementById('run-again').hidden, wait_ms, '"Run it again"');
    await tap_on(page, '#run-again');
    await wait_until(page, () => document.documentElement.dataset.state === 'running', wait_ms, 'the new run');
  }

  for (const [viewport] of phones) {
    group_test(`phone: at ${phone_name(viewport)}, a mouse click on the screen does not end the wait and a key after it does; a tap ends it, and Enter`, async () => {
      const { page } = await open_page(pathToFileURL(page_file).href, as_phone(viewport));
      // Had the click ended the lesson, the key would come after the end, the browser's.
      const box = await (await page.$('#screen')).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.press('KeyA');
      await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end by the key');
      assert.deepEqual(await keydowns_of(page, 'KeyA'), [['KeyA', true]], 'the key was the lesson\'s');
      assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended']));

      await run_again_by_tap(page);
      await tap_on(page, '#screen');
      await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end by the tap');

      await run_again_by_tap(page);
      await page.keyboard.press('Enter');
      await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end by Enter');
      assert.deepEqual(await keydowns_of(page, 'Enter'), [['Enter', true]]);
      assert.deepEqual(await states_seen(page), seeable(['loading', 'running', 'ended', 'loading', 'running', 'ended', 'loading', 'running', 'ended']));
      await page.close();
    }, touch);
  }

  // A pen on the screen taps as a finger does (Chromium's input takes a pen's pointer).
  group_test('phone: a pen\'s tap on the screen ends the wait, as a finger\'s does', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href, as_phone(phones[1][0]));
    await page.evaluate(() => {
      window.quelfar_pointers = [];
      document.getElementById('screen').addEventListener('pointerdown', (event) => window.quelfar_pointers.push(event.pointerType));
    });
    const box = await (await page.$('#screen')).boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, button: 'left', clickCount: 1, pointerType: 'pen' };
    const session = await page.createCDPSession();
    await session.send('Input.dispatchMouseEvent', { ...at, type: 'mousePressed' });
    await session.send('Input.dispatchMouseEvent', { ...at, type: 'mouseReleased' });
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end by the pen');
    assert.deepEqual(await page.evaluate(() => window.quelfar_pointers), ['pen']);
    await page.close();
  }, { engines: ['chromium'], reason: 'a pen is sent through the DevTools protocol' });

  // --- fullscreen_esc: Esc in full screen, where the browser keeps it for leaving full screen.
  // Calls to the Keyboard Lock API, and whether each lock was granted, as the page makes them.
  function spy_keyboard_lock() {
    window.quelfar_locks = [];
    const keyboard = navigator.keyboard;
    if (!keyboard || !keyboard.lock) return;
    const lock = keyboard.lock.bind(keyboard);
    const unlock = keyboard.unlock.bind(keyboard);
    const where = () => (document.fullscreenElement ? 'in full screen' : 'in the window');
    keyboard.lock = (codes) => {
      window.quelfar_locks.push(`lock ${codes} ${where()}`);
      return lock(codes).then(() => { window.quelfar_locks.push('locked'); },
                              (error) => { window.quelfar_locks.push(`refused: ${error.message}`); throw error; });
    };
    keyboard.unlock = () => {
      window.quelfar_locks.push(`unlock ${where()}`);
      return unlock();
    };
  }
  const locks = (page) => page.evaluate(() => window.quelfar_locks);

  group_test('fullscreen_esc: in full screen the page keeps Esc (Keyboard Lock), so Esc ends the lesson there at once; leaving full screen, or the end, gives it back', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href, null, spy_keyboard_lock);
    assert.deepEqual(await locks(page), [], 'nothing kept in the window');
    await press(page, { held: ['Alt'], key: 'Enter' });
    await wait_until(page, () => window.quelfar_locks.includes('locked'), wait_ms, 'Esc kept in full screen');
    assert.deepEqual(await locks(page), ['lock Escape in full screen', 'locked']);
    await press(page, { held: ['Alt'], key: 'Enter' });
    // The page gives Esc back on the fullscreenchange event, which comes after the element has
    // left full screen: both are waited for.
    await wait_until(page, () => document.fullscreenElement === null && window.quelfar_locks.length >= 3, wait_ms,
                     'the end of full screen, and its event');
    assert.deepEqual(await locks(page), ['lock Escape in full screen', 'locked', 'unlock in the window']);
    await press(page, { held: ['Alt'], key: 'Enter' });
    await wait_until(page, () => window.quelfar_locks.filter((call) => call === 'locked').length === 2, wait_ms, 'Esc kept again');
    await page.keyboard.press('Escape');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end by Esc');
    assert.deepEqual(await keydowns_of(page, 'Escape'), [['Escape', true]], 'the first Esc was the lesson\'s');
    // Ended, the lesson gives Esc back, for the browser to leave full screen with.
    assert.deepEqual(await locks(page), ['lock Escape in full screen', 'locked', 'unlock in the window',
                                         'lock Escape in full screen', 'locked', 'unlock in full screen']);
    await page.close();
  }, { engines: ['chromium'], reason: 'Keyboard Lock is Chromium\'s' });

  group_test('fullscreen_esc: where the browser keeps Esc in full screen, the first Esc leaves full screen and the lesson waits; the next ends it', async () => {
    const { page } = await open_page(pathToFileURL(page_file).href);
    assert.equal(await page.evaluate(() => Boolean(navigator.keyboard && navigator.keyboard.lock)), false, 'no Keyboard Lock here');
    await press(page, { held: ['Alt'], key: 'Enter' });
    await wait_until(page, () => document.fullscreenElement === document.documentElement, wait_ms, 'full screen');
    await page.keyboard.press('Escape');
    await wait_until(page, () => document.fullscreenElement === null, wait_ms, 'the end of full screen');
    await settle(page);
    assert.equal(await state_of(page), 'running');
    await page.keyboard.press('Escape');
    await wait_until(page, () => document.documentElement.dataset.state === 'ended', wait_ms, 'the end by the second Esc');
    await page.close();
  }, { engines: ['firefox', 'webkit'], reason: 'Chromium lets the page keep Esc (Keyboard Lock)' });

});

if (registered === 0) throw new Error(`no browser test in the group '${group}'`);
