#!/usr/bin/env python3
"""The window's figures, each beside floors measured in the same run, under an Xvfb of its own.

    python3 tools/figures/measure_window.py [--build build] [--runs 30] [--wake-s 10]
                                            [--before BINARY] [--openbox]

Two floors from tools/figures/floor/, built here into a temporary folder with cc, both waiting in
SDL_WaitEvent when given "wait":
  surface floor    sdl_surface_frame.c: framebuffer acceleration off, the window's own surface,
                   an 8-bit paletted 640 x 480 surface blitted into it at the program's scale
                   (SDL_BlitScaled), SDL_UpdateWindowSurface; no GPU stack
  renderer floor   sdl_one_frame.c: SDL's renderer, a streaming texture, one present
Two image viewers as peers, showing the lesson's screen (quelfar-snapshot's PNG, scaled to the
program's scale) at 100 %: sxiv (-b -z 100) and feh, each when installed.

Every figure is of whole processes, read with public interfaces only (wall clock around fork and
wait, GNU time, /proc/PID/task/*/schedstat and status, XTEST for keys, DAMAGE and MIT-SHM to see
the window's pixels):

  first frame shown      tools/figures/x11_first_frame.c, the same for every program: from the
                         fork to the moment the window's pixels, read back each time the X
                         server reports the window drawn on, are the whole expected picture
                         (the lesson's screen; black for the surface floor). Each program starts
                         as from a desktop menu and is killed once its frame is seen. Median and
                         min-max of --runs, all taking turns; --before adds an older build of the
                         program, --openbox measures it all again under a window manager.
  start to first frame   a run that presents its frame and ends: the floors without "wait";
                         the program started from a terminal (the console its controlling
                         terminal) with standard input a one-byte file, so that it draws the
                         lesson, presents it, takes the byte and ends. Median of --runs, the
                         three taking turns.
  peak memory            the peak resident set (GNU time's %M) of the same runs, and of a run
                         that waits for a key, ended by a key.
  threads, wakeups       while waiting: /proc/PID/task, and the voluntary context switches of all
                         threads over --wake-s seconds, after 1 s to settle.
  CPU while waiting      CPU time of all threads over 5 s of waiting, after 1 s to settle.
  key to exit            from a key press sent with XTEST (flushed to the server) to the end of
                         the process, median of 10.
  key after a storm      the same, the key sent once 20,000 resizes of the window (1 x 1 and
                         the whole screen by turns, with the pointer in the middle, so that each
                         takes the window from under it) are queued: beside the key to exit of
                         the same run, its floor; median of 5.
  close to exit          the same from a WM_DELETE_WINDOW request.
  SIGTERM to its end     the same from SIGTERM sent to the waiting program.
  display gone to exit   from SIGKILL to the X server to the end of the process, with its exit
                         status and what it wrote; median of 5.
  SDL2 on the terminal path
                         the program with DISPLAY unset, as built and relinked with SDL2 as an
                         ordinary dependency: wall time and peak memory.

The waiting runs start as a desktop menu starts a program: a new session with no controlling
terminal, standard input and output /dev/null; the window is then the console.

  Compose table opened   strace's count of the opens of the locale's Compose table in a start to
                         first frame, then end (when strace is installed).

Needs the Debian packages xvfb, xdotool, libsdl2-dev, libxdamage-dev, libxext-dev, gcc, time and
ninja-build, and a build with QUELFAR_TOOLS=ON (quelfar-snapshot); sxiv, feh, openbox and strace
when their figures are wanted.
"""

import argparse
import ctypes
import ctypes.util
import fcntl
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# --- processes -------------------------------------------------------------------------------

# The console of a program started from a terminal on the desktop: a pseudo-terminal nobody
# types on, which the started session takes as its controlling terminal.
CONSOLE_MASTER, CONSOLE = os.openpty()


def spawn(argv, env, stdin_path=None, terminal=False, stdout_path=os.devnull):
    """Starts argv in a new session. With terminal, the console is its controlling terminal and
    standard input comes from stdin_path (default: the console); without, it has no controlling
    terminal, as from a desktop menu, and standard input is stdin_path (default: /dev/null).
    Standard output goes to stdout_path, standard error to /dev/null."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            if terminal:
                fcntl.ioctl(CONSOLE, termios.TIOCSCTTY, 0)
            if stdin_path is None:
                stdin = CONSOLE if terminal else os.open(os.devnull, os.O_RDONLY)
            else:
                stdin = os.open(stdin_path, os.O_RDONLY)
            os.dup2(stdin, 0)
            os.dup2(os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    return pid


def reap(pid):
    """Waits for pid; returns (wait status, its rusage)."""
    _, status, usage = os.wait4(pid, 0)
    return status, usage


def timed_run(argv, env, stdin_path=None, terminal=True):
    """Wall seconds from spawning the process to its end, and its exit status."""
    start = time.perf_counter()
    pid = spawn(argv, env, stdin_path, terminal=terminal)
    status, _ = reap(pid)
    return time.perf_counter() - start, os.waitstatus_to_exitcode(status)


# The peak resident set of a process that this script started would count this script's own
# pages (the high-water mark survives exec), so peaks are read by GNU time, which is small.
def under_time(argv, report):
    return ["/usr/bin/time", "-f", "%M", "-o", report] + argv


def read_peak_kib(report):
    with open(report) as f:
        return int(f.read().split()[-1])


def peak_kib(argv, env, stdin_path, report, terminal=True):
    pid = spawn(under_time(argv, report), env, stdin_path, terminal=terminal)
    reap(pid)
    return read_peak_kib(report)


def child_of(pid, timeout_s=5.0):
    """The first child of pid (the program that GNU time started)."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        if children:
            return int(children[0])
        time.sleep(0.005)
    raise RuntimeError(f"process {pid} started nothing")


def voluntary_switches(pid):
    """Voluntary context switches of all threads of pid so far: how often it went to sleep."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def cpu_ns(pid):
    """CPU time of all threads of pid so far, in nanoseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


# --- the X server and its clients --------------------------------------------------------------

class Xvfb:
    def __init__(self, width, height):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()

    def kill(self):
        self.proc.kill()


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


class X:
    """XTEST keys and close requests, through libX11 and libXtst."""
    CLIENT_MESSAGE = 33

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XInternAtom.restype = ctypes.c_ulong
        for f in ("XFlush", "XSync", "XKeysymToKeycode", "XInternAtom", "XSendEvent", "XCloseDisplay",
                  "XResizeWindow"):
            getattr(self.x11, f).argtypes = None
        self.d = ctypes.c_void_p(self.x11.XOpenDisplay(display.encode()))
        if not self.d:
            raise RuntimeError("no connection to " + display)

    def key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.d, ctypes.c_ulong(keysym))
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x11.XFlush(self.d)

    def storm(self, window, count, width, height):
        """Resizes `window` `count` times, to 1 x 1 and width x height by turns."""
        self.xtst.XTestFakeMotionEvent(self.d, -1, width // 2, height // 2, 0)
        for i in range(1, count + 1):
            large = i % 2 == 0
            self.x11.XResizeWindow(self.d, ctypes.c_ulong(window), width if large else 1, height if large else 1)
            if i % 500 == 0:
                self.x11.XSync(self.d, 0)
        self.x11.XSync(self.d, 0)

    def request_close(self, window):
        event = XEvent()
        event.xclient.type = self.CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.x11.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x11.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.d, ctypes.c_ulong(window), 0, ctypes.c_long(0), ctypes.byref(event))
        self.x11.XFlush(self.d)


def window_of(pid, env, timeout_s=10.0):
    """The window of pid, once shown, with the keyboard focus given to it."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               env=env, capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.strip():
            # A window found while the program is still setting up may be gone again: look again.
            window = int(found.stdout.split()[0])
            focus = subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], env=env,
                                   capture_output=True)
            if focus.returncode == 0:
                return window
        time.sleep(0.02)
    raise RuntimeError(f"no window for process {pid}")


# --- the lesson's screen as a picture ------------------------------------------------------------

def read_png_rgb(path):
    """(width, height, RGB bytes) of an 8-bit RGB PNG without interlacing, as quelfar-snapshot
    writes them."""
    with open(path, "rb") as f:
        data = f.read()
    pos, compressed, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            if (depth, colour, interlace) != (8, 2, 0):
                raise RuntimeError(f"{path}: not an 8-bit RGB picture")
        elif kind == b"IDAT":
            compressed += chunk
        pos += 12 + length
    raw = zlib.decompress(compressed)
    stride = width * 3
    pixels = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels += line
        previous = line
    return width, height, bytes(pixels)


def scaled_rgb(width, height, pixels, scale):
    """The picture with each pixel a scale x scale square."""
    out = bytearray()
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        wide = b"".join(row[3 * x:3 * x + 3] * scale for x in range(width))
        out += wide * scale
    return bytes(out)


def write_png_rgb(path, width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def lesson_pictures(build, folder, scale):
    """The lesson's screen at `scale`: (raw RGB file, PNG file, width, height)."""
    screen_png = os.path.join(folder, "lesson.png")
    subprocess.run([os.path.join(build, "quelfar-snapshot"), screen_png], check=True)
    width, height, pixels = read_png_rgb(screen_png)
    pixels = scaled_rgb(width, height, pixels, scale)
    width, height = width * scale, height * scale
    raw = os.path.join(folder, f"lesson-{scale}x.rgb")
    with open(raw, "wb") as f:
        f.write(pixels)
    png = os.path.join(folder, f"lesson-{scale}x.png")
    write_png_rgb(png, width, height, pixels)
    return raw, png, width, height


# --- figures -------------------------------------------------------------------------------------

def first_frames(watcher, entries, env, runs):
    """For each (name, argv, expected, width, height) of entries: the milliseconds from its start
    to its first whole frame on the display, one per round, all taking turns; and how many of the
    frames were seen only by a look without a damage report."""
    times = {name: [] for name, *_ in entries}
    unreported = 0
    for _ in range(runs):
        for name, argv, expected, width, height in entries:
            done = subprocess.run([watcher, expected, str(width), str(height), "--"] + argv, env=env,
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"{name}: {done.stderr.strip()}")
            microseconds, _, without_damage = done.stdout.split()
            times[name].append(int(microseconds) / 1000.0)
            unreported += int(without_damage) > 0
    return times, unreported


def print_first_frames(times, unreported, runs):
    names = list(times)
    medians = {name: statistics.median(values) for name, values in times.items()}
    print(f"first frame shown (median, min-max of {runs}; ratios of medians)")
    for name in names:
        values = times[name]
        ratios = "   ".join(f"{medians[name] / medians[peer]:.2f}x {peer}" for peer in names
                           if peer != name and peer in ("sxiv", "feh", "surface floor"))
        print(f"  {name:16s} {medians[name]:6.1f} ms  ({min(values):5.1f}-{max(values):5.1f})   {ratios}")
    if unreported:
        print(f"  ({unreported} frames seen only by a look without a damage report)")


def compose_opens(argv, env, stdin_path, folder):
    """How many times a start to first frame, then end, opens the locale's Compose table."""
    trace = os.path.join(folder, "openat-trace")
    pid = spawn(["/usr/bin/strace", "-f", "-e", "trace=openat", "-o", trace] + argv, env, stdin_path,
                terminal=True)
    reap(pid)
    with open(trace) as f:
        return sum(1 for line in f if "/Compose\"" in line and "ENOENT" not in line)



KEYSYM_A = 0x61


def median_ms(values):
    return statistics.median(values) * 1000.0


def start_to_first_frame(runs_of, runs, report):
    """For each (argv, env, stdin_path) of runs_of: (median ms, median peak KiB). Every command
    runs once per round, so that a change in the machine's load falls on all alike."""
    times = [[] for _ in runs_of]
    for _ in range(runs):
        for i, (argv, env, stdin_path) in enumerate(runs_of):
            elapsed, code = timed_run(argv, env, stdin_path)
            if code != 0:
                raise RuntimeError(f"{argv[0]} ended with {code}")
            times[i].append(elapsed)
    peaks = [[] for _ in runs_of]
    for _ in range(5):
        for i, (argv, env, stdin_path) in enumerate(runs_of):
            peaks[i].append(peak_kib(argv, env, stdin_path, report))
    return [(median_ms(t), statistics.median(p)) for t, p in zip(times, peaks)]


def waiting_run(argv, env, x, report, wake_s, settle_s=1.0, idle_s=5.0):
    """Starts argv waiting for a key, under GNU time; returns (CPU ms over idle_s, peak KiB,
    threads, wakeups per second over wake_s)."""
    timer = spawn(under_time(argv, report), env)
    pid = child_of(timer)
    window_of(pid, env)
    time.sleep(settle_s)
    cpu_before, woken_before = cpu_ns(pid), voluntary_switches(pid)
    time.sleep(idle_s)
    idle_cpu_ms = (cpu_ns(pid) - cpu_before) / 1e6
    time.sleep(max(0.0, wake_s - idle_s))
    wakeups_per_s = (voluntary_switches(pid) - woken_before) / max(wake_s, idle_s)
    thread_count = threads(pid)
    x.key(KEYSYM_A)
    reap(timer)
    return idle_cpu_ms, read_peak_kib(report), thread_count, wakeups_per_s


def display_gone(argv, width, height, folder, runs=5):
    """Kills the X server under a waiting argv; (median ms, max ms, exit statuses, bytes written)."""
    values, statuses, written = [], set(), 0
    output = os.path.join(folder, "display-gone-output")
    for _ in range(runs):
        server = Xvfb(width, height)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = server.display
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                out = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.dup2(out, 1)
                os.dup2(out, 2)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        window_of(pid, env)
        time.sleep(0.3)
        killed = time.perf_counter()
        server.kill()
        status, _ = reap(pid)
        values.append((time.perf_counter() - killed) * 1000.0)
        server.close()
        statuses.add(os.waitstatus_to_exitcode(status))
        written += os.path.getsize(output)
    return statistics.median(values), max(values), sorted(statuses), written


def latencies(argv, env, x, end_by, runs, screen=None):
    values = []
    for _ in range(runs):
        pid = spawn(argv, env)
        window = window_of(pid, env)
        time.sleep(0.2)
        if end_by == "storm":
            x.storm(window, 20000, *screen)
        sent = time.perf_counter()
        if end_by == "storm":
            x.key(KEYSYM_A)
            # A key that the program never takes is a finding, not a hang of the measurement.
            deadline = time.perf_counter() + 5.0
            while os.waitpid(pid, os.WNOHANG)[0] == 0 and time.perf_counter() < deadline:
                time.sleep(0.001)
            if time.perf_counter() >= deadline:
                os.kill(pid, signal.SIGKILL)
                reap(pid)
                values.append(float("inf"))
            else:
                values.append((time.perf_counter() - sent) * 1000.0)
            continue
        if end_by == "key":
            x.key(KEYSYM_A)
        elif end_by == "close":
            x.request_close(window)
        else:
            os.kill(pid, signal.SIGTERM)
        reap(pid)
        values.append((time.perf_counter() - sent) * 1000.0)
    return statistics.median(values), max(values)


def relinked_with_sdl(build, folder):
    """The program relinked with SDL2 as an ordinary dependency, as the link step would make it."""
    command = subprocess.run(["ninja", "-C", build, "-t", "commands", "quelfar"], capture_output=True,
                             text=True, check=True).stdout.strip().splitlines()[-1]
    command = command.replace(": && ", "").replace(" && :", "")
    output = os.path.join(folder, "quelfar-with-sdl")
    command = command.replace("-o quelfar ", f"-o {output} ") + " -Wl,--no-as-needed -lSDL2"
    subprocess.run(command, shell=True, cwd=build, check=True)
    return output


def build_floor(source, folder, flags, where="floor"):
    binary = os.path.join(folder, os.path.splitext(source)[0])
    subprocess.run(["cc", "-O2", os.path.join(ROOT, "tools", "figures", where, source), "-o", binary] + flags,
                   check=True)
    return binary


def viewer_entries(png, width, height):
    """The image viewers that are installed, showing `png` at 100 % in a window of its size."""
    entries = []
    if shutil.which("sxiv"):
        entries.append(("sxiv", ["sxiv", "-b", "-z", "100", "-g", f"{width}x{height}+0+0", png]))
    if shutil.which("feh"):
        entries.append(("feh", ["feh", "--geometry", f"{width}x{height}+0+0", png]))
    return entries


def measure_first_frames(args, program, surface_floor, watcher, folder, env, scale, label):
    raw, png, width, height = lesson_pictures(os.path.abspath(args.build), folder, scale)
    entries = [("program", [program], raw, width, height)]
    if args.before:
        entries.append(("program before", [os.path.abspath(args.before)], raw, width, height))
    entries.append(("surface floor", [surface_floor, "wait", str(scale)], "black", width, height))
    entries += [(name, argv, raw, width, height) for name, argv in viewer_entries(png, width, height)]
    print(label)
    times, unreported = first_frames(watcher, entries, env, args.runs)
    print_first_frames(times, unreported, args.runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--wake-s", type=float, default=10.0)
    parser.add_argument("--before", help="an older build of the program, measured beside it")
    parser.add_argument("--openbox", action="store_true", help="the first frames again under openbox")
    parser.add_argument("--first-frame-only", action="store_true", help="the first frames and nothing else")
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "quelfar")
    for tool, package in (("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("sdl2-config", "libsdl2-dev"), ("cc", "gcc"),
                          ("/usr/bin/time", "time"), ("ninja", "ninja-build")):
        if shutil.which(tool) is None:
            sys.exit(f"measure_window: {tool} is missing (apt-get install {package})")

    folder = tempfile.mkdtemp(prefix="quelfar-measure-")
    flags = subprocess.run(["sdl2-config", "--cflags", "--libs"], capture_output=True, text=True,
                           check=True).stdout.split()
    surface_floor = build_floor("sdl_surface_frame.c", folder, flags)
    renderer_floor = build_floor("sdl_one_frame.c", folder, flags)
    watcher = build_floor("x11_first_frame.c", folder, ["-lX11", "-lXext", "-lXdamage"], where="")
    report = os.path.join(folder, "peak")
    one_byte = os.path.join(folder, "one-byte")
    with open(one_byte, "w") as f:
        f.write("x")

    print(f"program: {program}   floors: tools/figures/floor/sdl_surface_frame.c (surface), "
          f"tools/figures/floor/sdl_one_frame.c (renderer)   runs: {args.runs}")
    for width, height in ((1024, 768), (1600, 1200)):
        server = Xvfb(width, height)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = server.display
        x = X(server.display)
        try:
            scale = max(1, min(width // 640, height // 480))
            surface = [surface_floor, str(scale)]
            print(f"\n== Xvfb {width} x {height}: the program's window and the surface floor's at {scale}x, "
                  f"the renderer floor's at 1x")
            measure_first_frames(args, program, surface_floor, watcher, folder, env, scale,
                                 f"(the viewers show the lesson's screen at {scale}x)")
            if args.first_frame_only:
                continue
            (p_ms, p_kib), (s_ms, s_kib), (r_ms, r_kib) = start_to_first_frame(
                [([program], env, one_byte), (surface, env, os.devnull), ([renderer_floor], env, os.devnull)],
                args.runs, report)
            print(f"start to first frame, then end  program {p_ms:7.1f} ms   surface floor {s_ms:7.1f} ms   "
                  f"ratio {p_ms / s_ms:.2f}   renderer floor {r_ms:7.1f} ms")
            if shutil.which("strace"):
                counts = [compose_opens(argv, env, stdin, folder) for argv, stdin in
                          [([program], one_byte)] + ([([os.path.abspath(args.before)], one_byte)] if args.before else []) +
                          [(surface, os.devnull)]]
                print("Compose table opened in those   " + "   ".join(
                    f"{name} {count}" for name, count in
                    zip(["program"] + (["before"] if args.before else []) + ["surface floor"], counts)))
            print(f"peak memory of those runs       program {p_kib / 1024:7.1f} MiB  surface floor "
                  f"{s_kib / 1024:7.1f} MiB  ratio {p_kib / s_kib:.2f}   renderer floor {r_kib / 1024:7.1f} MiB")
            p_cpu, p_peak, p_threads, p_wake = waiting_run([program], env, x, report, args.wake_s)
            s_cpu, s_peak, s_threads, s_wake = waiting_run(surface + ["wait"], env, x, report, args.wake_s)
            r_cpu, r_peak, r_threads, r_wake = waiting_run([renderer_floor, "wait"], env, x, report, args.wake_s)
            print(f"peak memory, waiting for a key  program {p_peak / 1024:7.1f} MiB  surface floor "
                  f"{s_peak / 1024:7.1f} MiB  ratio {p_peak / s_peak:.2f}   renderer floor {r_peak / 1024:7.1f} MiB")
            print(f"threads while waiting           program {p_threads:7d}      surface floor {s_threads:7d}      "
                  f"           renderer floor {r_threads:7d}")
            print(f"wakeups per second, waiting     program {p_wake:7.2f}      surface floor {s_wake:7.2f}      "
                  f"           renderer floor {r_wake:7.2f}   (over {args.wake_s:.0f} s)")
            print(f"CPU time over 5 s of waiting    program {p_cpu:7.1f} ms   surface floor {s_cpu:7.1f} ms   "
                  f"           renderer floor {r_cpu:7.1f} ms   (program {p_cpu / 50.0:.3f} % of one core)")
            k_med, k_max = latencies([program], env, x, "key", 10)
            fk_med, fk_max = latencies(surface + ["wait"], env, x, "key", 10)
            print(f"key to exit (median, max of 10) program {k_med:5.1f}, {k_max:5.1f} ms   "
                  f"surface floor {fk_med:5.1f}, {fk_max:5.1f} ms")
            sk_med, sk_max = latencies([program], env, x, "storm", 5, (width, height))
            print(f"key after 20,000 resizes (median, max of 5; inf: not taken in 5 s) program {sk_med:5.1f}, "
                  f"{sk_max:5.1f} ms   ratio to its key to exit {sk_med / k_med:.2f}")
            c_med, c_max = latencies([program], env, x, "close", 10)
            fc_med, fc_max = latencies(surface + ["wait"], env, x, "close", 10)
            print(f"close to exit (median, max)     program {c_med:5.1f}, {c_max:5.1f} ms   "
                  f"surface floor {fc_med:5.1f}, {fc_max:5.1f} ms")
            t_med, t_max = latencies([program], env, x, "signal", 10)
            print(f"SIGTERM to its end (median, max) program {t_med:5.1f}, {t_max:5.1f} ms")
        finally:
            server.close()
    if args.openbox and shutil.which("openbox"):
        server = Xvfb(1024, 768)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = server.display
        manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10.0
            while time.monotonic() < deadline and "window id" not in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout:
                time.sleep(0.05)
            print("\n== Xvfb 1024 x 768 with openbox managing the windows")
            measure_first_frames(args, program, surface_floor, watcher, folder, env, 1,
                                 "(the viewers show the lesson's screen at 1x)")
        finally:
            manager.terminate()
            manager.wait()
            server.close()
    if args.first_frame_only:
        shutil.rmtree(folder)
        return
    g_med, g_max, g_statuses, g_written = display_gone([program], 1024, 768, folder)
    print(f"\n== the X server killed under the waiting window (5 runs)\n"
          f"display gone to exit            median {g_med:5.1f} ms, max {g_max:5.1f} ms   exit status "
          f"{', '.join(map(str, g_statuses))}   bytes written {g_written}")

    print("\n== the terminal path (DISPLAY and WAYLAND_DISPLAY unset, stdin /dev/null: the streams report)")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with_sdl = relinked_with_sdl(os.path.abspath(args.build), folder)
    runs = max(args.runs, 100)
    rows = []
    for name, binary in (("as built (SDL2 opened at run time)", program), ("relinked with SDL2", with_sdl)):
        times = [timed_run([binary], env, os.devnull, terminal=False)[0] for _ in range(runs)]
        peaks = [peak_kib([binary], env, os.devnull, report, terminal=False) for _ in range(5)]
        rows.append((name, median_ms(times), statistics.median(peaks)))
    for name, ms, kib in rows:
        print(f"{name:36s} {ms:6.2f} ms  {kib / 1024:5.1f} MiB")
    print(f"linking SDL2 would cost            {rows[1][1] - rows[0][1]:6.2f} ms  "
          f"{(rows[1][2] - rows[0][2]) / 1024:5.1f} MiB")
    shutil.rmtree(folder)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
