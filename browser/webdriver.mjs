// WebKitGTK for the page's tests: its MiniBrowser on an X display of its own (Xvfb), driven over
// classic WebDriver (plain HTTP) by webkit2gtk-driver's WebKitWebDriver, behind the part of
// puppeteer's Browser and Page that tests/e2e/browser/page_tests.mjs uses.
//
// Where classic WebDriver cannot do what puppeteer does, this says so:
//   - a script given to evaluateOnNewDocument runs once the page has loaded, not before its own
//     scripts; what happened before that is not seen;
//   - there are no console or request events: 'pageerror' hears the errors and policy refusals
//     the page reports after it loaded (a listener put in with the scripts above), and 'console'
//     and 'request' nothing;
//   - the device pixel ratio is the display's (1), and there is no touch screen and no
//     accessibility tree: asking for them throws.
// Each page is a session of its own, so a new MiniBrowser, with a fresh profile; the driver runs
// one at a time, so a new page closes the one before. Xvfb, the driver and the MiniBrowsers it
// starts share one browser_home (browser.mjs), HOME and the XDG folders among it.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

import { browser_home, find_program, start_twice } from './browser.mjs';

const minibrowser_default = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// How long a session may take to start: without a usable display the driver waits for ever.
const session_timeout_ms = 30000;
// How long Xvfb may take to give its display, and the driver to answer: upper bounds for a
// loaded machine, not waits.
const start_timeout_ms = 30000;
const command_timeout_ms = 60000;
// The X screen: large enough for every viewport the tests ask for, 4K among them.
const screen_size = '3900x2300x24';

// puppeteer's key names as WebDriver's key values.
const webdriver_keys = {
  Enter: '\uE006', Escape: '\uE00C', F1: '\uE031', ArrowUp: '\uE013', Pause: '\uE00B', Space: ' ',
  Control: '\uE009', ControlLeft: '\uE009', Alt: '\uE00A', AltLeft: '\uE00A', Shift: '\uE008', ShiftLeft: '\uE008',
};
function webdriver_key(key) {
  if (webdriver_keys[key]) return webdriver_keys[key];
  if (/^Key[A-Z]$/.test(key)) return key.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(key)) return key.slice(5);
  if (key.length === 1) return key;
  throw new Error(`webdriver.mjs: no WebDriver value for the key ${key}`);
}

function free_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The last few kilobytes a child writes to `stream`, for the message of a failed start.
function tail_of(stream) {
  let text = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => { text = (text + chunk).slice(-4000); });
  return () => text.trim();
}

// Starts Xvfb on a display number it chooses (-displayfd), in the environment `env`; resolves
// with { display, process } once it has written the number.
function start_xvfb(env) {
  const xvfb = find_program('QUELFAR_XVFB', '/usr/bin/Xvfb', 'apt-get install xvfb');
  return new Promise((resolve, reject) => {
    const child = spawn(xvfb, ['-displayfd', '3', '-screen', '0', screen_size, '-nolisten', 'tcp'],
                        { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], env });
    const said = tail_of(child.stderr);
    let text = '';
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`Xvfb gave no display within ${start_timeout_ms / 1000} s: ${said()}`));
    }, start_timeout_ms);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve({ display: `:${text.trim()}`, process: child });
      }
    });
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb ended with status ${code}: ${said()}`)); });
  });
}

class WebDriverError extends Error {}
// A command the driver did not answer: its time ran out, or the driver was not there.
class WebDriverUnanswered extends Error {}

// One WebDriver endpoint: `command(method, path, body)` returns the reply's value or throws its error.
function endpoint(base) {
  return async (method, path, body, timeout_ms = command_timeout_ms) => {
    let reply;
    try {
      reply = await fetch(base + path, {
        method,
        headers: { 'Content-Type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeout_ms),
      });
    } catch (error) {
      const why = error.name === 'TimeoutError' ? `no answer within ${timeout_ms / 1000} s` : error.message;
      throw new WebDriverUnanswered(`WebDriver ${method} ${path}: ${why}`, { cause: error });
    }
    const json = await reply.json();
    if (!reply.ok || (json.value && json.value.error)) {
      throw new WebDriverError(`WebDriver ${method} ${path}: ${json.value ? `${json.value.error}: ${json.value.message}` : reply.status}`);
    }
    return json.value;
  };
}

// Starts WebKitWebDriver in the environment `env` (DISPLAY among it), in a process group of its
// own, so that stop() ends the MiniBrowser it started with it; resolves with { command, stop }
// once it answers its status. A driver that ends before it answers (one that lost the race for
// its port among them) fails the start at once, with what it said.
async function start_driver(driver_program, env) {
  const port = await free_port();
  const driver = spawn(driver_program, [`--port=${port}`, '--host=127.0.0.1'],
                       { stdio: ['ignore', 'ignore', 'pipe'], env, detached: true });
  const said = tail_of(driver.stderr);
  let ended = null;
  const exited = new Promise((resolve) => driver.on('exit', (code, signal) => {
    ended = `WebKitWebDriver ended with ${signal || `status ${code}`}: ${said()}`;
    resolve();
  }));
  driver.on('error', (error) => { ended = `WebKitWebDriver did not start: ${error.message}`; });
  const command = endpoint(`http://127.0.0.1:${port}`);
  const stop = async () => {
    if (ended === null) {
      try {
        process.kill(-driver.pid, 'SIGTERM');
      } catch {
        // the group is gone
      }
      await exited;
    }
  };
  // Ready once it answers its status: each try is a connection, refused until it listens.
  const deadline = Date.now() + start_timeout_ms;
  for (;;) {
    if (ended !== null) throw new Error(ended);
    try {
      if ((await command('GET', '/status', undefined, 1000)).ready) return { command, stop };
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`WebKitWebDriver did not answer within ${start_timeout_ms / 1000} s: ${said()}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Whether a failed POST /session is MiniBrowser's start failing: the driver's "session not
// created" or "unknown error" (it could not reach the browser it started), no answer within the
// session's time (the driver waits for ever for a browser that ended), or the driver gone. A
// request the driver refuses (an invalid argument) is not.
function is_session_start_failure(error) {
  if (error instanceof WebDriverError) return /: (session not created|unknown error):/.test(error.message);
  return error instanceof WebDriverUnanswered;
}

export async function launch_webkit() {
  const driver_program = find_program('QUELFAR_WEBKIT_DRIVER', '/usr/bin/WebKitWebDriver', 'apt-get install webkit2gtk-driver');
  const minibrowser = find_program('QUELFAR_MINIBROWSER', minibrowser_default, 'apt-get install webkit2gtk-driver (libwebkit2gtk-4.1-0)');
  const home = browser_home('webkit');
  let x;
  let driver;
  let env;
  try {
    ({ x, driver, env } = await start_twice('Xvfb and WebKitWebDriver', async () => {
      const started_x = await start_xvfb(home.env);
      const started_env = { ...home.env, DISPLAY: started_x.display };
      try {
        return { x: started_x, driver: await start_driver(driver_program, started_env), env: started_env };
      } catch (error) {
        started_x.process.kill();
        throw error;
      }
    }));
  } catch (error) {
    home.remove();
    throw error;
  }
  const pages = new Set();
  const new_session = () => driver.command('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: minibrowser, args: ['--automation'] } } },
  }, session_timeout_ms);
  return {
    async newPage() {
      // WebKitWebDriver runs one session at a time: a page left open (by a test that failed) goes.
      for (const page of [...pages]) await page.close();
      // No browserName: WebKitWebDriver's is MiniBrowser's own. A MiniBrowser that fails to
      // start is tried once more with a driver started afresh, which forgets the one half made.
      let tries = 0;
      const session = await start_twice('MiniBrowser', async () => {
        if (tries++ > 0) {
          await driver.stop();
          driver = await start_driver(driver_program, env);
        }
        return new_session();
      }, is_session_start_failure);
      const { command } = driver;
      await command('POST', `/session/${session.sessionId}/timeouts`, { script: command_timeout_ms, pageLoad: command_timeout_ms });
      const page = new WebDriverPage(command, `/session/${session.sessionId}`, () => pages.delete(page));
      pages.add(page);
      // The viewport puppeteer's pages get unless told otherwise.
      await page.setViewport({ width: 800, height: 600 });
      return page;
    },
    async close() {
      try {
        for (const page of [...pages]) await page.close();
        await driver.stop();
        x.process.kill();
        await new Promise((resolve) => (x.process.exitCode !== null || x.process.signalCode !== null ? resolve() : x.process.on('exit', resolve)));
      } finally {
        home.remove();
      }
    },
    async version() {
      return 'WebKitGTK MiniBrowser';
    },
  };
}

class WebDriverPage {
  constructor(command, session, forget) {
    this.command = command;
    this.session = session;
    this.forget = forget;
    this.listeners = { pageerror: [], console: [], request: [] };
    this.on_load = [];
    this.keyboard = {
      down: (key) => this.keys([{ type: 'keyDown', value: webdriver_key(key) }]),
      up: (key) => this.keys([{ type: 'keyUp', value: webdriver_key(key) }]),
      press: (key) => this.keys([{ type: 'keyDown', value: webdriver_key(key) }, { type: 'keyUp', value: webdriver_key(key) }]),
    };
    this.mouse = {
      click: (x, y) => this.actions([{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
                  { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }]),
    };
  }

  on(event, listener) {
    if (!this.listeners[event]) throw new Error(`webdriver.mjs: no '${event}' event`);
    this.listeners[event].push(listener);
  }

  actions(actions) {
    return this.command('POST', `${this.session}/actions`, { actions });
  }

  keys(actions) {
    return this.actions([{ type: 'key', id: 'keyboard', actions }]);
  }

  // The viewport (the page's inner size) set by sizing the window round it: the window's own
  // parts (MiniBrowser's toolbar) are measured, not assumed.
  async setViewport({ width, height, deviceScaleFactor = 1, hasTouch = false }) {
    if (deviceScaleFactor !== 1) throw new Error('webdriver.mjs: the device pixel ratio cannot be set over WebDriver');
    if (hasTouch) throw new Error('webdriver.mjs: WebKitGTK over WebDriver has no touch screen');
    let size = { width, height };
    for (let attempt = 0; attempt < 4; ++attempt) {
      await this.command('POST', `${this.session}/window/rect`, size);
      const inner = await this.evaluate(() => new Promise((done) => requestAnimationFrame(() => done([innerWidth, innerHeight]))));
      if (inner[0] === width && inner[1] === height) return;
      size = { width: size.width + width - inner[0], height: size.height + height - inner[1] };
    }
    throw new Error(`webdriver.mjs: the viewport could not be made ${width} x ${height}`);
  }

  evaluateOnNewDocument(fn) {
    this.on_load.push(fn);
  }

  async goto(url) {
    await this.command('POST', `${this.session}/url`, { url });
    await this.run(() => {
      window.quelfar_webdriver_seen = [];
      window.addEventListener('error', (event) => window.quelfar_webdriver_seen.push(`uncaught: ${event.message}`));
      document.addEventListener('securitypolicyviolation', (event) =>
        window.quelfar_webdriver_seen.push(`refused by the Content-Security-Policy: ${event.effectiveDirective} ${event.blockedURI}`));
    });
    for (const fn of this.on_load) await this.run(fn);
  }

  // Runs `fn(...args)` in the page (a promise it returns is awaited) and returns its value.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn.toString()}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String(error && error.stack || error) }));`;
    const outcome = await this.command('POST', `${this.session}/execute/async`, { script, args });
    if (outcome.error) throw new Error(`evaluation failed: ${outcome.error}`);
    return outcome.value;
  }

  async evaluate(fn, ...args) {
    const value = await this.run(fn, ...args);
    const seen = await this.run(() => {
      const list = window.quelfar_webdriver_seen || [];
      window.quelfar_webdriver_seen = [];
      return list;
    });
    for (const problem of seen) for (const listener of this.listeners.pageerror) listener(new Error(problem));
    return value;
  }

  async $(selector) {
    return {
      boundingBox: () => this.evaluate((chosen) => {
        const rect = document.querySelector(chosen).getBoundingClientRect();
        return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
      }, selector),
    };
  }

  async click(selector) {
    const element = await this.command('POST', `${this.session}/element`, { using: 'css selector', value: selector });
    await this.command('POST', `${this.session}/element/${Object.values(element)[0]}/click`, {});
  }

  title() {
    return this.command('GET', `${this.session}/title`);
  }

  async screenshot({ path }) {
    const { writeFileSync } = await import('node:fs');
    writeFileSync(path, Buffer.from(await this.command('GET', `${this.session}/screenshot`), 'base64'));
  }

  get accessibility() {
    throw new Error('webdriver.mjs: WebDriver gives no accessibility tree');
  }

  async close() {
    this.forget();
    await this.command('DELETE', this.session).catch(() => {});
  }
}
