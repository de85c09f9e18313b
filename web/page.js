// The page around the program: the canvas at the largest whole scale that fits (smoothly
// smaller where even 1 does not), the root element's data-state (loading, running, ended), the
// screen's text for assistive technology, fullscreen, and the end with its offer to run the
// lesson again. The program (createQuelfar,
// built from host/web_host.cpp) calls the methods of `page`; each run is a new instance of it.
(function () {
  'use strict';
  const width_px = 640;
  const height_px = 480;
  const root = document.documentElement;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const screenText = document.getElementById('screen-text');
  const textConsole = document.getElementById('console');
  const ended = document.getElementById('ended');
  const runAgain = document.getElementById('run-again');
  let firstFrameShown = false;

  // The screen at the largest whole number of device pixels per lesson pixel that fits the
  // viewport, sharp (pixelated); where not even one device pixel per lesson pixel fits (a
  // phone at a device pixel ratio of 1, say), scaled down to fit, smoothly. The canvas is sized
  // in CSS pixels to match; data-scale is the device pixels per lesson pixel: a whole number,
  // or the fraction below 1.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const fitting = Math.min(window.innerWidth * ratio / width_px, window.innerHeight * ratio / height_px);
    const whole = Math.floor(fitting);
    if (whole >= 1) {
      canvas.style.width = (width_px * whole / ratio) + 'px';
      canvas.style.height = (height_px * whole / ratio) + 'px';
    } else {
      // Rounded down to layout's 1/64 CSS pixel, so that rounding never makes it overflow.
      const css = Math.min(window.innerWidth / width_px, window.innerHeight / height_px);
      canvas.style.width = Math.floor(width_px * css * 64) / 64 + 'px';
      canvas.style.height = Math.floor(height_px * css * 64) / 64 + 'px';
    }
    canvas.classList.toggle('smooth', whole < 1);
    root.dataset.scale = whole >= 1 ? String(whole) : String(Math.floor(fitting * 10000) / 10000);
    watchRatio(ratio);
  }

  // The device pixel ratio changes without a resize when the page is zoomed or moved to
  // another screen: a media query on the present ratio says when it stops matching.
  let ratioQuery = null;
  function watchRatio(ratio) {
    if (ratioQuery && ratioQuery.ratio === ratio) return;
    if (ratioQuery) ratioQuery.list.removeEventListener('change', fit);
    const list = window.matchMedia('(resolution: ' + ratio + 'dppx)');
    list.addEventListener('change', fit);
    ratioQuery = { ratio: ratio, list: list };
  }

  function clearScreen() {
    context.fillStyle = '#000';
    context.fillRect(0, 0, width_px, height_px);
  }

  const page = {
    running() {
      ended.hidden = true;
      textConsole.hidden = true;
      textConsole.textContent = '';
      root.dataset.state = 'running';
    },
    clear() {
      clearScreen();
      screenText.textContent = '';
    },
    showFrame(rgba) {
      context.putImageData(new ImageData(rgba, width_px, height_px), 0, 0);
      if (!firstFrameShown) {
        firstFrameShown = true;
        performance.mark('quelfar-first-frame');
      }
    },
    showText(rows) {
      screenText.textContent = rows;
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
      ended.hidden = false;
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

  function run() {
    root.dataset.state = 'loading';
    try {
      // The factory returns the program's module at once; its "ready" settles once it started.
      createQuelfar({ page: page }).ready.catch(cannotRun);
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
      if (!ended.hidden) runAgain.focus();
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
