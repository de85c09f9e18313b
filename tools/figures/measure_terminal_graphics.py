#!/usr/bin/env python3
"""Figures of the terminal graphics, each beside its floor measured in the same run.

1. What the questions at start cost. The built program runs on a pseudo-terminal (80 x 30,
   TERM=xterm-256color, LC_ALL=C.UTF-8, no display) whose other side either answers Primary
   Device Attributes at once, as a terminal without graphics does ("answers"), or never
   answers ("silent"). The floor is tools/figures/floor/pty_writer.c (built here with cc) writing the
   program's finished cell screen to the same kind of terminal. Printed: the median time from
   start (before fork) to the last byte of the finished screen.

2. Start to finished screen in xterm under Xvfb: as a VT340, which shows the screen as a sixel
   image, and as a VT100, which gets cells. A shell inside xterm notes the time and starts the
   program; the window's pixels are read in a loop by tools/figures/window_changes.c (built
   here with cc and libX11), a few milliseconds a reading, until they have not changed for a
   second: the time is when they first showed that finished picture. The floor is cat writing the very bytes of the finished screen (the
   sixel image, or the cell frame, from build/measure-terminal-graphics) into the same xterm, read
   the same way, so the time it takes to read the window counts on both sides.

3. Start to the shown image in kitty under Xvfb (Mesa's software renderer), at scales 1 and 2
   (windows of 800 x 640 and 1400 x 1100 pixels): the program, which sends the screen as a kitty
   image, against cat of the very bytes of that image, timed and read as in 2. kitty answers its
   first questions only once it has drawn its first frame, so the shell waits a second before
   it notes the time. A second floor, tools/figures/floor/ask_then_write.c (built here with cc),
   first asks what the program asks before it draws (the kitty query, Primary Device
   Attributes) and waits for the answer, then writes the same bytes: the least the program
   must do, with the terminal's round trip in it. With --before BUILD, the program of that other build (an older commit's)
   and cat of its own image's bytes are measured in the same rounds. Printed: the median and
   min-max of each, the program's median over its floor's, and each image's bytes, payload
   (base64) and compressed bytes beside zlib -9 of the same pixels as RGB.

Usage: tools/figures/measure_terminal_graphics.py [--build build] [--runs 10] [--no-xterm]
           [--no-kitty] [--before BUILD]
"""

import argparse
import base64
import os
import re
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time
import zlib

PROMPT = b"PRESS ANY KEY TO CONTINUE"
DA1_QUESTION = b"\x1b[c"
DA1_NO_GRAPHICS = b"\x1b[?62;22c"


def environment():
    env = dict(os.environ)
    env["TERM"] = "xterm-256color"
    env["LC_ALL"] = "C.UTF-8"
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def pty_run(argv, answer, screen_end=None, quiet_s=0.3, limit_s=5.0):
    """Runs argv on a fresh 80 x 30 pseudo-terminal; answers DA1 when `answer`. Returns the time
    from start to the last byte of the finished screen (to `screen_end` bytes, or until the
    prompt has shown and the output has been quiet for `quiet_s`) and the bytes written."""
    started = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 80, 0, 0))
        os.execve(argv[0], argv, environment())
    out = bytearray()
    last = None
    answered = False
    deadline = started + limit_s
    while time.perf_counter() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.01)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
            last = time.perf_counter()
            if answer and not answered and DA1_QUESTION in out:
                os.write(fd, DA1_NO_GRAPHICS)
                answered = True
            if screen_end is not None and len(out) >= screen_end:
                break
        elif screen_end is None and PROMPT in out and time.perf_counter() - last >= quiet_s:
            break
    os.write(fd, b"a")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
        sys.exit(f"{argv[0]}: ended with status {status:#x}")
    if PROMPT not in out:
        sys.exit(f"{argv[0]}: no finished screen")
    return last - started, bytes(out)


def measure_exchange(build, runs, tmp):
    binary = os.path.join(build, "quelfar")
    floor_source = os.path.join(os.path.dirname(__file__), "floor", "pty_writer.c")
    floor = os.path.join(tmp, "pty_writer")
    subprocess.run(["cc", "-O2", "-o", floor, floor_source], check=True)
    _, answered_bytes = pty_run([binary], answer=True)
    _, silent_bytes = pty_run([binary], answer=False)
    # The floor writes the program's cells, without the questions.
    frame = answered_bytes[answered_bytes.index(b"\x1b[0m\x1b[H\x1b[2J"):]
    screen_file = os.path.join(tmp, "screen.bin")
    with open(screen_file, "wb") as f:
        f.write(frame)
    times = {"answers": [], "silent": [], "floor": []}
    for _ in range(runs):
        times["answers"].append(pty_run([binary], True, len(answered_bytes))[0])
        times["silent"].append(pty_run([binary], False, len(silent_bytes))[0])
        times["floor"].append(pty_run([floor, screen_file], False, len(frame))[0])
    print(f"start to finished cell screen on a pseudo-terminal, median of {runs} runs:")
    for name in ("floor", "answers", "silent"):
        print(f"  {name:8s} {statistics.median(times[name]) * 1000:8.1f} ms")
    print(f"  bytes: program {len(answered_bytes)} ({len(answered_bytes) - len(frame)} before its first frame), floor {len(frame)}")


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            part = os.read(r, 16)
            if not part:
                sys.exit("Xvfb did not start")
            number += part
        os.close(r)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def window_watcher(tmp):
    """tools/figures/window_changes.c built into `tmp` (once)."""
    watcher = os.path.join(tmp, "window-changes")
    if not os.path.exists(watcher):
        source = os.path.join(os.path.dirname(__file__), "window_changes.c")
        subprocess.run(["cc", "-O2", "-o", watcher, source, "-lX11"], check=True)
    return watcher


RUNS = [0]  # terminal runs so far: each window's title is its own


def terminal_run(xvfb, terminal_argv, command, tmp, title, delay_s=0.0):
    """Starts `command` (a shell line) in the terminal `terminal_argv` (with its title option
    last, `title` to follow), after `delay_s`; returns the time from the line's start to the
    window showing its finished picture (the first time it shows once the line has started, read
    by tools/figures/window_changes.c), and a hash of that picture's pixels."""
    stamp = os.path.join(tmp, "started")
    if os.path.exists(stamp):
        os.remove(stamp)
    script = os.path.join(tmp, "run.sh")
    with open(script, "w") as f:
        delay = f"sleep {delay_s}; " if delay_s else ""
        f.write(f"{delay}date +%s.%N > {stamp}.part; mv {stamp}.part {stamp}; {command}; exec sleep 30\n")
    env = dict(os.environ, DISPLAY=xvfb.display, LIBGL_ALWAYS_SOFTWARE="1")
    RUNS[0] += 1
    title = f"{title}-{RUNS[0]}"
    terminal = subprocess.Popen(terminal_argv + [title, "-e", "/bin/sh", script], env=env, stderr=subprocess.DEVNULL)
    window = None
    for _ in range(1000):
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True, text=True)
        if found.stdout.strip():
            window = found.stdout.split()[0]
            break
        time.sleep(0.01)
    if window is None:
        sys.exit(f"no {terminal_argv[0]} window")
    changes = subprocess.run([window_watcher(tmp), window, stamp], env=env, capture_output=True, text=True).stdout
    pictures = [(float(at), picture) for at, picture in (line.split() for line in changes.splitlines())]
    if not pictures or not os.path.exists(stamp):
        sys.exit(f"{terminal_argv[0]}: the window was not read, or the line did not start ({window}, {len(changes)} B read, started: {os.path.exists(stamp)})")
    with open(stamp) as f:
        started = float(f.read())
    subprocess.run(["xdotool", "key", "--window", window, "a"], env=env, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    terminal.terminate()
    terminal.wait()
    final = pictures[-1][1]
    first = next((at for at, picture in pictures if picture == final and at >= started), pictures[-1][0])
    return first - started, final


def xterm_run(xvfb, terminal_type, command, tmp, title):
    """Starts `command` (a shell line) in xterm as `terminal_type`; returns the time from the
    line's start to the window showing its finished picture, and that picture."""
    return terminal_run(xvfb, ["xterm", "-ti", terminal_type, "-geometry", "110x40", "-T"], command, tmp, title)


def measure_xterm(build, runs, tmp):
    for tool in ("Xvfb", "xterm", "xdotool", "cc"):
        if shutil.which(tool) is None:
            print(f"xterm figures skipped: {tool} is missing")
            return
    encodings = os.path.join(tmp, "encodings")
    os.makedirs(encodings, exist_ok=True)
    subprocess.run([os.path.join(build, "measure-terminal-graphics"), encodings], check=True, stdout=subprocess.DEVNULL)
    binary = os.path.join(build, "quelfar")
    program = f"env -u DISPLAY LC_ALL=C.UTF-8 {binary}"
    # The floor leaves the alternate screen as the program does, then writes the same bytes.
    def floor(name):
        return f"printf '\\033[?1049h\\033[?25l'; cat {os.path.join(encodings, name)}"
    cases = [
        ("sixel (vt340)", "vt340", program, floor("sixel-1.six")),
        ("cells (vt100)", "vt100", program, floor("cells-utf8.txt")),
    ]
    xvfb = Xvfb()
    try:
        print(f"start to finished screen in xterm 110 x 40 under Xvfb, median of {runs} runs:")
        for name, terminal_type, command, floor_command in cases:
            program_times, floor_times = [], []
            for _ in range(runs):
                program_times.append(xterm_run(xvfb, terminal_type, command, tmp, "measure-program")[0])
                floor_times.append(xterm_run(xvfb, terminal_type, floor_command, tmp, "measure-floor")[0])
            print(f"  {name:14s} program {statistics.median(program_times) * 1000:7.1f} ms"
                  f"   floor (cat of the same screen) {statistics.median(floor_times) * 1000:7.1f} ms")
    finally:
        xvfb.close()


def kitty_payload(image_bytes):
    """The base64 payload of a kitty image's chunks, and the bytes it decodes to."""
    payload = b"".join(re.findall(rb";([A-Za-z0-9+/=]*)\x1b\\", image_bytes))
    return payload, base64.b64decode(payload)


def zlib9_of_rgb(image_bytes):
    """zlib -9 of the pixels that a kitty image shows, as 24-bit RGB: its own payload when it is
    RGB already (f=24, o=z), or the PNG read back by libpng (through ImageMagick's convert)."""
    header = image_bytes[: image_bytes.index(b";")]
    _, data = kitty_payload(image_bytes)
    if b"f=24" in header:
        rgb = zlib.decompress(data)
    else:
        rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=data, capture_output=True,
                             check=True).stdout
    return len(zlib.compress(rgb, 9)), len(data)


def spread(times):
    return (f"{statistics.median(times) * 1000:7.1f} ms ({min(times) * 1000:.1f}-{max(times) * 1000:.1f})")


def measure_kitty(builds, runs, tmp):
    for tool in ("Xvfb", "kitty", "xdotool", "cc", "convert"):
        if shutil.which(tool) is None:
            print(f"kitty figures skipped: {tool} is missing")
            return
    programs = []  # (name, binary, {scale: image file})
    for name, build in builds:
        encodings = os.path.join(tmp, f"encodings-{name}")
        os.makedirs(encodings, exist_ok=True)
        subprocess.run([os.path.join(build, "measure-terminal-graphics"), encodings], check=True,
                       stdout=subprocess.DEVNULL)
        programs.append((name, os.path.join(build, "quelfar"),
                         {scale: os.path.join(encodings, f"kitty-{scale}.txt") for scale in (1, 2)}))
    windows = {1: (800, 640), 2: (1400, 1100)}
    asker = os.path.join(tmp, "ask_then_write")
    subprocess.run(["cc", "-O2", "-o", asker, os.path.join(os.path.dirname(__file__), "floor", "ask_then_write.c")],
                   check=True)
    xvfb = Xvfb()
    try:
        print(f"start to the shown kitty image in kitty under Xvfb, median (min-max) of {runs} runs:")
        for scale, (width, height) in windows.items():
            kitty = ["kitty", "--config", "NONE", "-o", "remember_window_size=no", "-o", f"initial_window_width={width}",
                     "-o", f"initial_window_height={height}", "--title"]
            sides = ("program", "floor", "asked")
            times = {(name, side): [] for name, _, _ in programs for side in sides}
            pictures = {}
            for _ in range(runs):
                for name, binary, images in programs:
                    program = f"env -u DISPLAY LC_ALL=C.UTF-8 {binary}"
                    floor = f"printf '\\033[?1049h\\033[?25l'; cat {images[scale]}"
                    asked = f"{asker} {images[scale]}"
                    for side, command in (("program", program), ("floor", floor), ("asked", asked)):
                        elapsed, picture = terminal_run(xvfb, kitty, command, tmp, f"measure-{side}", delay_s=1)
                        times[(name, side)].append(elapsed)
                        pictures[(name, side)] = picture
            print(f"  scale {scale} ({width} x {height} window):")
            for name, _, images in programs:
                program, floor, asked = (times[(name, side)] for side in sides)
                same = all(pictures[(name, side)] == pictures[(name, "program")] for side in sides)
                print(f"    {name:8s} program {spread(program)}"
                      f"   {'same picture each way' if same else 'THE PICTURES DIFFER'}")
                print(f"             cat of its image {spread(floor)}"
                      f"   program / cat {statistics.median(program) / statistics.median(floor):.2f}x")
                print(f"             asked, then its image {spread(asked)}"
                      f"   program / asked {statistics.median(program) / statistics.median(asked):.2f}x")
                with open(images[scale], "rb") as f:
                    image_bytes = f.read()
                payload, _ = kitty_payload(image_bytes)
                zlib9, compressed = zlib9_of_rgb(image_bytes)
                print(f"             image {len(image_bytes)} B, payload {len(payload)} B base64, {compressed} B"
                      f" compressed; zlib -9 of the RGB {zlib9} B ({compressed / zlib9:.2f}x)")
    finally:
        xvfb.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--no-xterm", action="store_true")
    parser.add_argument("--no-kitty", action="store_true")
    parser.add_argument("--before", help="another build whose kitty image is measured beside this one's")
    parser.add_argument("--only-kitty", action="store_true", help="only the kitty figures")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if not args.only_kitty:
            measure_exchange(args.build, args.runs, tmp)
            if not args.no_xterm:
                measure_xterm(args.build, args.runs, tmp)
        if not args.no_kitty:
            builds = [("now", args.build)] + ([("before", args.before)] if args.before else [])
            measure_kitty(builds, args.runs, tmp)


if __name__ == "__main__":
    main()
