#!/usr/bin/env python3
"""The window's figures, each beside a floor measured in the same run, under an Xvfb of its own.

    python3 tools/measure_window.py [--build build] [--runs 30]

The floor is tools/floor/sdl_one_frame.c, built here into a temporary folder: a minimal SDL2
program that opens a 640 x 480 window and presents one frame. Every figure is of whole
processes, read with public interfaces only (wall clock around posix_spawn and wait, GNU time,
/proc/PID/task/*/schedstat, XTEST for keys):

  start to first frame   a run that presents its frame and ends: the floor without arguments;
                         the program with standard input a one-byte file, so that it draws the
                         lesson, presents it, takes the byte and ends. Median of --runs.
  peak memory            the peak resident set (GNU time's %M) of the same runs, and of a run
                         that waits for a key (the program showing the lesson, the floor "wait"),
                         ended by a key.
  CPU while waiting      CPU time of all threads over 5 s of waiting for a key, after 1 s to settle.
  key to exit            from a key press sent with XTEST (flushed to the server) to the end of
                         the process, median of 10.
  close to exit          the same from a WM_DELETE_WINDOW request.
  SDL2 on the terminal path
                         the program with DISPLAY unset, as built and relinked with SDL2 as an
                         ordinary dependency: wall time and peak memory.

Needs the Debian packages xvfb, xdotool, libsdl2-dev, gcc, time and ninja-build.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# --- processes -------------------------------------------------------------------------------

# The console of a program started from a terminal on the desktop: a pseudo-terminal nobody
# types on. Only a terminal counts as the console; /dev/null is an empty redirected input, which
# ends the wait at once.
CONSOLE_MASTER, CONSOLE = os.openpty()


def spawn(argv, env, stdin_path=None):
    """Starts argv in a new session, stdin from stdin_path (default: the console), stdout and
    stderr to /dev/null."""
    stdin_action = ((os.POSIX_SPAWN_DUP2, CONSOLE, 0) if stdin_path is None
                    else (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0))
    return os.posix_spawn(argv[0], argv, env, setsid=True, file_actions=[
        stdin_action,
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ])


def reap(pid):
    """Waits for pid; returns (wait status, its rusage)."""
    _, status, usage = os.wait4(pid, 0)
    return status, usage


def timed_run(argv, env, stdin_path=None):
    """Wall seconds from spawning the process to its end, and its exit status."""
    start = time.perf_counter()
    pid = spawn(argv, env, stdin_path)
    status, _ = reap(pid)
    return time.perf_counter() - start, os.waitstatus_to_exitcode(status)


# The peak resident set of a process that this script started would count this script's own
# pages (the high-water mark survives exec), so peaks are read by GNU time, which is small.
def under_time(argv, report):
    return ["/usr/bin/time", "-f", "%M", "-o", report] + argv


def read_peak_kib(report):
    with open(report) as f:
        return int(f.read().split()[-1])


def peak_kib(argv, env, stdin_path, report):
    pid = spawn(under_time(argv, report), env, stdin_path)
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
        self.proc.terminate()
        self.proc.wait()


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
        for f in ("XFlush", "XSync", "XKeysymToKeycode", "XInternAtom", "XSendEvent", "XCloseDisplay"):
            getattr(self.x11, f).argtypes = None
        self.d = ctypes.c_void_p(self.x11.XOpenDisplay(display.encode()))
        if not self.d:
            raise RuntimeError("no connection to " + display)

    def key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.d, ctypes.c_ulong(keysym))
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x11.XFlush(self.d)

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


# --- figures -------------------------------------------------------------------------------------

KEYSYM_A = 0x61


def median_ms(values):
    return statistics.median(values) * 1000.0


def start_to_first_frame(argv, env, stdin_path, runs, report):
    times, peaks = [], []
    for _ in range(runs):
        elapsed, code = timed_run(argv, env, stdin_path)
        if code != 0:
            raise RuntimeError(f"{argv[0]} ended with {code}")
        times.append(elapsed)
    for _ in range(5):
        peaks.append(peak_kib(argv, env, stdin_path, report))
    return median_ms(times), statistics.median(peaks)


def waiting_run(argv, env, x, report, settle_s=1.0, idle_s=5.0):
    """Starts argv waiting for a key, under GNU time; returns (CPU ms over idle_s, peak KiB)."""
    timer = spawn(under_time(argv, report), env)
    pid = child_of(timer)
    window_of(pid, env)
    time.sleep(settle_s)
    before = cpu_ns(pid)
    time.sleep(idle_s)
    idle_cpu_ms = (cpu_ns(pid) - before) / 1e6
    x.key(KEYSYM_A)
    reap(timer)
    return idle_cpu_ms, read_peak_kib(report)


def latencies(argv, env, x, end_by, runs):
    values = []
    for _ in range(runs):
        pid = spawn(argv, env)
        window = window_of(pid, env)
        time.sleep(0.2)
        sent = time.perf_counter()
        if end_by == "key":
            x.key(KEYSYM_A)
        else:
            x.request_close(window)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "quelfar")
    for tool, package in (("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("sdl2-config", "libsdl2-dev"), ("cc", "gcc"),
                          ("/usr/bin/time", "time"), ("ninja", "ninja-build")):
        if shutil.which(tool) is None:
            sys.exit(f"measure_window: {tool} is missing (apt-get install {package})")

    folder = tempfile.mkdtemp(prefix="quelfar-measure-")
    floor = os.path.join(folder, "sdl_one_frame")
    flags = subprocess.run(["sdl2-config", "--cflags", "--libs"], capture_output=True, text=True,
                           check=True).stdout.split()
    subprocess.run(["cc", "-O2", os.path.join(ROOT, "tools", "floor", "sdl_one_frame.c"), "-o", floor] + flags,
                   check=True)
    report = os.path.join(folder, "peak")
    one_byte = os.path.join(folder, "one-byte")
    with open(one_byte, "w") as f:
        f.write("x")

    print(f"program: {program}   floor: tools/floor/sdl_one_frame.c   runs: {args.runs}")
    for width, height in ((1024, 768), (1600, 1200)):
        server = Xvfb(width, height)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = server.display
        x = X(server.display)
        try:
            scale = max(1, min(width // 640, height // 480))
            print(f"\n== Xvfb {width} x {height}: the program's window at {scale}x, the floor's at 1x")
            p_ms, p_kib = start_to_first_frame([program], env, one_byte, args.runs, report)
            f_ms, f_kib = start_to_first_frame([floor], env, os.devnull, args.runs, report)
            print(f"start to first frame, then end  program {p_ms:7.1f} ms   floor {f_ms:7.1f} ms   "
                  f"ratio {p_ms / f_ms:.2f}")
            print(f"peak memory of those runs       program {p_kib / 1024:7.1f} MiB  floor {f_kib / 1024:7.1f} MiB  "
                  f"ratio {p_kib / f_kib:.2f}")
            p_cpu, p_peak = waiting_run([program], env, x, report)
            f_cpu, f_peak = waiting_run([floor, "wait"], env, x, report)
            print(f"peak memory, waiting for a key  program {p_peak / 1024:7.1f} MiB  floor {f_peak / 1024:7.1f} MiB  "
                  f"ratio {p_peak / f_peak:.2f}")
            print(f"CPU time over 5 s of waiting    program {p_cpu:7.1f} ms   floor {f_cpu:7.1f} ms   "
                  f"({p_cpu / 50.0:.2f} % of one core)")
            k_med, k_max = latencies([program], env, x, "key", 10)
            fk_med, fk_max = latencies([floor, "wait"], env, x, "key", 10)
            print(f"key to exit (median, max of 10) program {k_med:5.1f}, {k_max:5.1f} ms   "
                  f"floor {fk_med:5.1f}, {fk_max:5.1f} ms")
            c_med, c_max = latencies([program], env, x, "close", 10)
            fc_med, fc_max = latencies([floor, "wait"], env, x, "close", 10)
            print(f"close to exit (median, max)     program {c_med:5.1f}, {c_max:5.1f} ms   "
                  f"floor {fc_med:5.1f}, {fc_max:5.1f} ms")
        finally:
            server.close()

    print("\n== the terminal path (DISPLAY and WAYLAND_DISPLAY unset, stdin /dev/null: the streams report)")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with_sdl = relinked_with_sdl(os.path.abspath(args.build), folder)
    runs = max(args.runs, 100)
    rows = []
    for name, binary in (("as built (SDL2 opened at run time)", program), ("relinked with SDL2", with_sdl)):
        times = [timed_run([binary], env, os.devnull)[0] for _ in range(runs)]
        peaks = [peak_kib([binary], env, os.devnull, report) for _ in range(5)]
        rows.append((name, median_ms(times), statistics.median(peaks)))
    for name, ms, kib in rows:
        print(f"{name:36s} {ms:6.2f} ms  {kib / 1024:5.1f} MiB")
    print(f"linking SDL2 would cost            {rows[1][1] - rows[0][1]:6.2f} ms  "
          f"{(rows[1][2] - rows[0][2]) / 1024:5.1f} MiB")
    shutil.rmtree(folder)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
