#!/usr/bin/env python3
"""Start to first frame of the Windows program under wine, beside a floor measured in the same run.

    python3 tools/figures/measure_windows_start.py [--windows-build build-windows] [--runs 15]

On an Xvfb of its own (--screen, 1600 x 1200 unless told, black root) with openbox (without a window manager wine waits
up to 2 s for each window it hides to be withdrawn), with one wineserver kept for the run
(tests/windows/wine_run.sh, a prefix in a temporary folder), the two programs take turns, each
started as from a desktop menu (no terminal, standard input and output /dev/null):
  floor      floor_gdi_window.exe: a framed window, one 640 x 480 8-bit DIB drawn with
             StretchDIBits, the paint flushed, the end
  quelfar    quelfar.exe: it draws the lesson, shows it in its window and waits for a key, which
             this script sends with XTEST once the frame is on screen
  console twin
             quelfar.com as typed in a shell: started from a terminal (script(1) gives it one,
             which wine makes its console) with standard input a one-byte file, it shows the
             same window, takes the byte as its key and ends
  console floor
             floor_gdi_window_console.exe: the floor built as a console program, started from a
             terminal in the same way: what wine's making of a console costs any program

The first frame is seen on the X server, the same way for both: the script asks the server
(the X DAMAGE extension, on the root window) for every change to the screen's contents, and
the first frame is the first change of at least 640 x 480 pixels that is not all black (wine
clears a window black when it maps it; the window manager's frame changes in narrow strips).
Each figure is read on two clocks that should agree:
  script   this script's clock, from just before the process is started to the moment the
           change arrives (a change is read as soon as it arrives; the check of its pixels reads
           24 rows and 24 columns, not the whole picture)
  server   the X server's time stamp on the change, against the server's time read just before
           the start (both in milliseconds, so each figure is good to about 1 ms)
Reported: the median and min-max of --runs for each, and quelfar's median as a ratio of the
floor's. The ways out are figures of their own: the floor's and the console twin's first frame
to their end, and quelfar's key (XTEST press and release, flushed to the server) to its end.

Needs the Debian packages xvfb, openbox, wine64, wine and libxdamage1.
"""
import argparse
import ctypes
import os
import select
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))

# --- the X server: changes to the screen, its clock, keys -------------------------------------

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
xdamage = ctypes.CDLL("libXdamage.so.1")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xdamage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
xdamage.XDamageCreate.restype = ctypes.c_ulong
xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]

DAMAGE_REPORT_RAW_RECTANGLES = 0
PROPERTY_NOTIFY, PROPERTY_CHANGE_MASK = 28, 1 << 22
Z_PIXMAP, ALL_PLANES = 2, 0xFFFFFFFF


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", XRectangle), ("geometry", XRectangle)]


class XPropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("property", XPropertyEvent),
                ("pad", ctypes.c_long * 24)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """One connection to the X server that sees every change to the screen's contents."""

    def __init__(self, display):
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the X display {display}")
        self.root = x11.XDefaultRootWindow(self.display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not xdamage.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.damage_notify = event_base.value
        xdamage.XDamageCreate(self.display, self.root, DAMAGE_REPORT_RAW_RECTANGLES)
        x11.XSelectInput(self.display, self.root, PROPERTY_CHANGE_MASK)
        self.clock_atom = x11.XInternAtom(self.display, b"QUELFAR_MEASURE_CLOCK", 0)
        self.event = XEvent()

    def next_event(self, timeout_s):
        """The next event and this script's time of its arrival, or None after timeout_s."""
        if not x11.XPending(self.display):
            ready, _, _ = select.select([x11.XConnectionNumber(self.display)], [], [], timeout_s)
            if not ready or not x11.XPending(self.display):
                return None
        x11.XNextEvent(self.display, ctypes.byref(self.event))
        return time.perf_counter()

    def drain(self):
        x11.XSync(self.display, 0)
        while x11.XPending(self.display):
            x11.XNextEvent(self.display, ctypes.byref(self.event))

    def server_time_ms(self):
        """The server's clock now: the time stamp of a property change made for the purpose."""
        x11.XChangeProperty(self.display, self.root, self.clock_atom, 31, 8, 0, b"", 0)  # XA_STRING, replace
        x11.XFlush(self.display)
        while True:
            if self.next_event(5.0) is None:
                raise RuntimeError("the X server did not report the property change")
            if self.event.type == PROPERTY_NOTIFY and self.event.property.atom == self.clock_atom:
                return self.event.property.time

    def has_colour(self, area, lines=24):
        """Whether any of `lines` rows and `lines` columns spread over the area holds a pixel that
        is not black. Each row and column sits in the middle of its share of the area, so that they
        do not all fall on the same row of every character cell."""
        for i in range(lines):
            y = area.y + area.height * (2 * i + 1) // (2 * lines)
            x = area.x + area.width * (2 * i + 1) // (2 * lines)
            if self.line_has_colour(area.x, y, area.width, 1) or self.line_has_colour(x, area.y, 1, area.height):
                return True
        return False

    def line_has_colour(self, x, y, width, height):
        image_pointer = x11.XGetImage(self.display, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image_pointer:
            return False
        image = ctypes.cast(image_pointer, ctypes.POINTER(XImage)).contents
        pixels = ctypes.string_at(image.data, image.bytes_per_line * height)
        x11.XFree(image.data)
        x11.XFree(image_pointer)
        # 32 bits a pixel at depth 24: blue, green, red and a byte that carries nothing.
        return bool(pixels[0::4].strip(b"\0") or pixels[1::4].strip(b"\0") or pixels[2::4].strip(b"\0"))

    def focus(self):
        """The window that has the keyboard focus (0 for none, 1 for the pointer's root)."""
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        x11.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def window_manager_running(self):
        """Whether a window manager has announced itself (_NET_SUPPORTING_WM_CHECK on the root)."""
        atom = x11.XInternAtom(self.display, b"_NET_SUPPORTING_WM_CHECK", 0)
        kind, format_, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if x11.XGetWindowProperty(self.display, self.root, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(format_),
                                  ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
            return False
        if data.value:
            x11.XFree(data)
        return count.value > 0

    def key(self, keysym):
        code = x11.XKeysymToKeycode(self.display, keysym)
        xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        x11.XFlush(self.display)


# --- the runs --------------------------------------------------------------------------------------

def wait_for(condition, what, timeout_s=30):
    deadline = time.perf_counter() + timeout_s
    while not condition():
        if time.perf_counter() > deadline:
            sys.exit(f"{what} did not happen in {timeout_s} s")
        time.sleep(0.01)


def start_to_first_frame(screen, argv, env):
    """Starts argv and waits for its first frame: (the process, script ms, server ms, the
    script's time of the frame)."""
    screen.drain()
    screen.focus_before = screen.focus()
    server_start = screen.server_time_ms()
    started = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = started + 30
    seen = []
    while time.perf_counter() < deadline:
        arrived = screen.next_event(0.5)
        if arrived is None or screen.event.type != screen.damage_notify:
            continue
        area = screen.event.damage.area
        seen.append((area.x, area.y, area.width, area.height))
        if area.width * area.height < 640 * 480:
            continue
        server_ms = screen.event.damage.timestamp - server_start
        if screen.has_colour(area):
            return process, (arrived - started) * 1000, float(server_ms), arrived
    ended = process.poll()
    process.kill()
    process.wait()
    largest = sorted(seen, key=lambda a: a[2] * a[3])[-5:]
    sys.exit(f"{' '.join(argv)}: no frame on screen in 30 s ({len(seen)} changes, the largest {largest}; "
             f"{'ended with ' + str(ended) if ended is not None else 'still running'})")


def end_of(process, since, what):
    status = process.wait(timeout=30)
    ended = time.perf_counter()
    if status != 0:
        sys.exit(f"{what} ended with status {status}")
    return (ended - since) * 1000


def ending_run(screen, argv, env):
    """A run that ends by itself once its frame is shown."""
    process, script_ms, server_ms, frame = start_to_first_frame(screen, argv, env)
    return script_ms, server_ms, end_of(process, frame, argv[-1])


def quelfar_run(screen, argv, env):
    process, script_ms, server_ms, _ = start_to_first_frame(screen, argv, env)
    # The window manager gives the new window the keyboard, then the key.
    wait_for(lambda: process.poll() is not None or screen.focus() not in (0, 1, screen.root, screen.focus_before),
             "the keyboard focus on quelfar.exe's window")
    if process.poll() is not None:
        sys.exit(f"quelfar.exe ended before its key, with status {process.returncode}")
    screen.key(0x61)  # XK_a
    return script_ms, server_ms, end_of(process, time.perf_counter(), "quelfar.exe")


def line(name, values, floor=None):
    median = statistics.median(values)
    ratio = f"   {median / statistics.median(floor):5.2f} x" if floor else ""
    return f"  {name:<28}{median:8.1f} ms  ({min(values):.1f}-{max(values):.1f}){ratio}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-build", default="build-windows")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--screen", default="1600x1200",
                        help="the X screen's size: at 1600 x 1200 quelfar.exe opens at scale 2, at 1024 x 768 at 1")
    args = parser.parse_args()
    build = os.path.abspath(args.windows_build)
    wine_run = ["sh", os.path.join(root, "tests", "windows", "wine_run.sh")]
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "wine")
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{args.screen}x24", "-br",
                                 "-nolisten", "tcp", "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                sys.exit("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=display)
        openbox = None
        try:
            screen = Screen(display)
            openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(screen.window_manager_running, "openbox's start")
            subprocess.run(wine_run + [prefix, "--start"], env=env, check=True)
            floor_argv = wine_run + [prefix, os.path.join(build, "floor_gdi_window.exe")]
            quelfar_argv = wine_run + [prefix, os.path.join(build, "quelfar.exe")]
            one_byte = os.path.join(work, "key")
            with open(one_byte, "w") as f:
                f.write("x")
            typed = " ".join(shlex.quote(word) for word in wine_run + [prefix, os.path.join(build, "quelfar.com")])
            twin_argv = ["script", "-qec", f"{typed} < {shlex.quote(one_byte)}", "/dev/null"]
            typed = " ".join(shlex.quote(word)
                             for word in wine_run + [prefix, os.path.join(build, "floor_gdi_window_console.exe")])
            console_floor_argv = ["script", "-qec", f"{typed} < /dev/null", "/dev/null"]
            ending_run(screen, floor_argv, env)  # the first starts warm wine's files
            quelfar_run(screen, quelfar_argv, env)
            ending_run(screen, twin_argv, env)
            ending_run(screen, console_floor_argv, env)
            floor, quelfar, twin, console_floor = [], [], [], []
            for _ in range(args.runs):
                floor.append(ending_run(screen, floor_argv, env))
                quelfar.append(quelfar_run(screen, quelfar_argv, env))
                twin.append(ending_run(screen, twin_argv, env))
                console_floor.append(ending_run(screen, console_floor_argv, env))
            subprocess.run(wine_run + [prefix, "--stop"], env=env, check=True)
        finally:
            if openbox is not None:
                openbox.terminate()
                openbox.wait()
            xvfb.terminate()
            xvfb.wait()
    column = lambda runs, i: [run[i] for run in runs]
    print(f"start to first frame under wine on a {args.screen} screen, {args.runs} runs each, taking turns:"
          " median (min-max)")
    print("  on the script's clock")
    print(line("floor (one GDI frame)", column(floor, 0)))
    print(line("quelfar.exe", column(quelfar, 0), column(floor, 0)) + " (floor)")
    print(line("console floor, terminal", column(console_floor, 0), column(floor, 0)))
    print(line("quelfar.com, terminal", column(twin, 0), column(console_floor, 0)) + " (console floor)")
    print("  on the X server's clock")
    print(line("floor (one GDI frame)", column(floor, 1)))
    print(line("quelfar.exe", column(quelfar, 1), column(floor, 1)) + " (floor)")
    print(line("console floor, terminal", column(console_floor, 1), column(floor, 1)))
    print(line("quelfar.com, terminal", column(twin, 1), column(console_floor, 1)) + " (console floor)")
    print("the way out")
    print(line("floor: first frame to end", column(floor, 2)))
    print(line("quelfar.exe: key to end", column(quelfar, 2)))
    print(line("console floor: frame to end", column(console_floor, 2)))
    print(line("quelfar.com: frame to end", column(twin, 2)))


if __name__ == "__main__":
    main()
