// The page around the program: the canvas at the largest whole scale that fits (smoothly
// smaller where even 1 does not), the root element's data-state (loading, running, ended), the
// screen's text for assistive technology, fullscreen (with Esc kept for the lesson where the
// browser allows it), and the end with its offer to run the lesson again. The program
// (createQuelfar, built with host/web/web_host.cpp) calls the methods of `page`; each run is a new
// instance of it.
(function () {
  'use strict';
  const width_px = 640;
  const height_px = 480;
  const root = document.documentElement;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const screenText = document.getElementById('screen-text');
  const textConsole = document.getElementById('console');
  const status = document.getElementById('status');
  const runAgain = document.getElementById('run-again');
  let firstFrameShown = false;

  // The screen at the largest whole number of device pixels per lesson pixel that fits the
  // viewport, sharp (pixelated); where not even one device pixel per lesson pixel fits (a
  // phone at a device pixel ratio of 1, say), scaled down to fit, smoothly. The canvas is sized
  // in CSS pixels to match; data-scale is the device pixels per lesson pixel: a whole number,
  // or the fraction below 1. A zoom, or a move to a screen of another device pixel ratio,
  // changes the viewport's size in CSS pixels, and so comes as a resize too.
  //
  // The viewport is the layout viewport, the root element's client size: what the page's width
  // is laid out in (a phone's device-width). innerWidth is the visual viewport, which a mobile
  // browser widens by zooming out to whatever the content overflows to, so a scale taken from
  // it would keep a canvas too wide for the phone as fitting.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const viewWidth = root.clientWidth || window.innerWidth;
    const viewHeight = root.clientHeight || window.innerHeight;
    const fitting = Math.min(viewWidth * ratio / width_px, viewHeight * ratio / height_px);
    const whole = Math.floor(fitting);
    if (whole >= 1) {
      canvas.style.width = (width_px * whole / ratio) + 'px';
      canvas.style.height = (height_px * whole / ratio) + 'px';
    } else {
      // Rounded down to layout's 1/64 CSS pixel, so that rounding never makes it overflow.
      const css = Math.min(viewWidth / width_px, viewHeight / height_px);
      canvas.style.width = Math.floor(width_px * css * 64) / 64 + 'px';
      canvas.style.height = Math.floor(height_px * css * 64) / 64 + 'px';
    }
    canvas.classList.toggle('smooth', whole < 1);
    root.dataset.scale = whole >= 1 ? String(whole) : String(Math.floor(fitting * 10000) / 10000);
  }

  // What assistive technology gets of the screen, from its 30 rows of 80 cells as the shared
  // cell classification reads them: the graph (the largest group of touching box-drawing and
  // block cells, with the labels that start inside its bounds) as the canvas's name, and the
  // other rows as text, without graph glyphs (a lone vertical line before text, the bar of an
  // evaluation, reads as "|"), padding or blank rows. A screen with neither leaves nothing.
  const isGraphGlyph = (c) => c >= '\u2500' && c <= '\u259f';
  function readScreen(text) {
    const cells = text ? text.split('\n').map((row) => Array.from(row)) : [];
    const at = (row, column) => (cells[row] && cells[row][column]) || ' ';
    // The largest 8-connected group of graph cells, by flood fill.
    const group = cells.map((row) => row.map(() => -1));
    let largest = null;
    cells.forEach((row, r) => row.forEach((c, col) => {
      if (!isGraphGlyph(c) || group[r][col] >= 0) return;
      const found = { size: 0, top: r, bottom: r, left: col, right: col };
      const pending = [[r, col]];
      group[r][col] = 1;
      while (pending.length > 0) {
        const [y, x] = pending.pop();
        ++found.size;
        found.top = Math.min(found.top, y);
        found.bottom = Math.max(found.bottom, y);
        found.left = Math.min(found.left, x);
        found.right = Math.max(found.right, x);
        for (let dy = -1; dy <= 1; ++dy) {
          for (let dx = -1; dx <= 1; ++dx) {
            const ny = y + dy;
            const nx = x + dx;
            if (isGraphGlyph(at(ny, nx)) && group[ny][nx] < 0) {
              group[ny][nx] = 1;
              pending.push([ny, nx]);
            }
          }
        }
      }
      if (!largest || found.size > largest.size) largest = found;
    }));
    const inGraph = (r, col) => largest !== null && r >= largest.top && r <= largest.bottom &&
                                col >= largest.left && col <= largest.right;
    const labels = [];
    const lines = [];
    cells.forEach((row, r) => {
      let line = '';
      let label = null;  // the label being read inside the graph
      row.forEach((c, col) => {
        const graphic = isGraphGlyph(c);
        if (label !== null && (c === ' ' || graphic)) {
          labels.push(label);
          label = null;
        }
        if (label !== null) {
          label += c;
        } else if (inGraph(r, col)) {
          if (c !== ' ' && !graphic) label = c;
          line += ' ';
        } else if (graphic) {
          line += c === '\u2502' && at(r, col + 1) !== ' ' && !isGraphGlyph(at(r, col + 1)) ? '|' : ' ';
        } else {
          line += c;
        }
      });
      if (label !== null) labels.push(label);
      line = line.replace(/ +/g, ' ').trim();
      if (line) lines.push(line);
    });
    return { graph: largest ? graphName(labels) : null, lines };
  }

  // The graph's name: the rectangle its labels bound ("x=2" and "y=1": 0 <= x <= 2, 0 <= y <= 1),
  // or what they say.
  function graphName(labels) {
    const bound = {};
    for (const label of labels) {
      const found = /^([xy])=(.+)$/.exec(label);
      if (found) bound[found[1]] = found[2];
    }
    if (bound.x !== undefined && bound.y !== undefined) {
      return 'Graph: the rectangle 0 \u2264 x \u2264 ' + bound.x + ', 0 \u2264 y \u2264 ' + bound.y +
             ', shaded, on the x and y axes';
    }
    return labels.length > 0 ? 'Graph, marked ' + labels.join(', ') : 'Graph';
  }

  function showScreenText(rows) {
    const read = readScreen(rows);
    screenText.textContent = read.lines.join('\n');
    if (read.graph) {
      canvas.setAttribute('aria-label', read.graph);
      canvas.removeAttribute('aria-hidden');
    } else {
      canvas.removeAttribute('aria-label');
      canvas.setAttribute('aria-hidden', 'true');
    }
  }

  function clearScreen() {
    context.fillStyle = '#000';
    context.fillRect(0, 0, width_px, height_px);
  }

  // In full screen the browser keeps Esc for leaving it. Where it lets a page have Esc there
  // (Keyboard Lock, in Chromium), the page takes it while the lesson runs in full screen, so that
  // Esc ends the lesson there as it does in the window (the browser then leaves full screen for
  // Esc held down); once the lesson has ended, or full screen is left, Esc is the browser's
  // again. Elsewhere the first Esc in full screen only leaves it.
  let escapeKept = false;
  function keepEscape() {
    const keyboard = navigator.keyboard;
    if (!keyboard || !keyboard.lock) return;
    const keep = Boolean(document.fullscreenElement) && root.dataset.state === 'running';
    if (keep === escapeKept) return;
    escapeKept = keep;
    // Where the browser refuses the lock, Esc stays the browser's.
    if (keep) keyboard.lock(['Escape']).catch(() => {});
    else keyboard.unlock();
  }
  document.addEventListener('fullscreenchange', keepEscape);

  const page = {
    running() {
      status.textContent = '';
      runAgain.hidden = true;
      textConsole.hidden = true;
      textConsole.textContent = '';
      root.dataset.state = 'running';
      keepEscape();
    },
    clear() {
      clearScreen();
      showScreenText('');
    },
    showFrame(rgba) {
      context.putImageData(new ImageData(rgba, width_px, height_px), 0, 0);
      if (!firstFrameShown) {
        firstFrameShown = true;
        performance.mark('quelfar-first-frame');
      }
    },
    // The screen's text comes once its picture has been painted (host/web/web_host.cpp).
    showText(rows) {
      showScreenText(rows);
      performance.mark('quelfar-screen-text');
    },
    writeConsole(text) {
      textConsole.hidden = false;
      textConsole.textContent += text;
    },
    toggleFullscreen() {
      const done = document.fullscreenElement ? document.exitFullscreen() : root.requestFullscreen();
      // A browser that refuses (no fullscreen in a frame, say) leaves the page as it was.
      if (done) done.catch(() => {});
    },
    ended() {
      root.dataset.state = 'ended';
      performance.mark('quelfar-ended');
      keepEscape();
      showScreenText('');
      // Said politely by a screen reader: the status region was in the page, empty, all along.
      status.textContent = 'The lesson has ended.';
      runAgain.hidden = false;
      // The key that ended the lesson may still be held: "Run it again" gets the focus once it is
      // released, so that neither its repeats nor its release press the button.
      if (held.has(lastPressed)) focusOnRelease = lastPressed;
      else runAgain.focus();
    },
  };

  // A browser that cannot run the program (no WebAssembly, or a policy it does not understand)
  // says so on the page, which stays "loading".
  function cannotRun() {
    textConsole.hidden = false;
    textConsole.textContent = 'This lesson needs a browser with WebAssembly.';
  }

  // The program's wasm, from the base64 that the page carries (quelfarWasm, put in by
  // web/make_page.py): decoded by the browser where it can (Uint8Array.fromBase64), else here.
  let wasm = null;
  function wasmBytes() {
    if (wasm === null) {
      if (Uint8Array.fromBase64) {
        wasm = Uint8Array.fromBase64(quelfarWasm);
      } else {
        const text = atob(quelfarWasm);
        wasm = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) wasm[i] = text.charCodeAt(i);
      }
    }
    return wasm;
  }

  function run() {
    root.dataset.state = 'loading';
    try {
      // The factory returns the program's module at once; its "ready" settles once it started.
      createQuelfar({ page: page, wasmBinary: wasmBytes() }).ready.catch(cannotRun);
    } catch (error) {
      cannotRun();
    }
  }

  // The keys down now, by code, and the last one pressed. A repeat is the key held, never a new
  // press: the page's own controls ignore it, as the program does.
  const held = new Set();
  let lastPressed = null;
  let focusOnRelease = null;
  function released(code) {
    held.delete(code);
    if (focusOnRelease !== null && (code === focusOnRelease || code === null)) {
      focusOnRelease = null;
      if (!runAgain.hidden) runAgain.focus();
    }
  }
  window.addEventListener('keydown', (event) => {
    if (event.repeat) {
      if (event.target === runAgain) event.preventDefault();
      return;
    }
    held.add(event.code);
    lastPressed = event.code;
  }, true);
  window.addEventListener('keyup', (event) => released(event.code), true);
  // A page that loses the focus hears no more releases: every key counts as released.
  window.addEventListener('blur', () => {
    held.clear();
    released(null);
  });

  runAgain.addEventListener('click', run);
  window.addEventListener('resize', fit);
  fit();
  run();
})();
