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
   program; the window is read with xwd until it equals the finished screen (its picture once
   it has stopped changing). The floor is cat writing the very bytes of the finished screen (the
   sixel image, or the cell frame, from build/measure-terminal-graphics) into the same xterm, read
   the same way, so the time it takes to read the window counts on both sides.

Usage: tools/figures/measure_terminal_graphics.py [--build build] [--runs 10] [--no-xterm]
"""

import argparse
import os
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
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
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


def xterm_run(xvfb, terminal_type, command, tmp, title):
    """Starts `command` (a shell line) in xterm as `terminal_type`; returns the time from the
    line's start to the window showing its finished picture, and that picture."""
    stamp = os.path.join(tmp, "started")
    if os.path.exists(stamp):
        os.remove(stamp)
    script = os.path.join(tmp, "run.sh")
    with open(script, "w") as f:
        f.write(f"date +%s.%N > {stamp}.part; mv {stamp}.part {stamp}; {command}; exec sleep 30\n")
    env = dict(os.environ, DISPLAY=xvfb.display)
    xterm = subprocess.Popen(["xterm", "-ti", terminal_type, "-geometry", "110x40", "-T", title, "-e", "/bin/sh", script],
                             env=env, stderr=subprocess.DEVNULL)
    window = None
    for _ in range(500):
        found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env, capture_output=True, text=True)
        if found.stdout.strip():
            window = found.stdout.split()[0]
            break
        time.sleep(0.01)
    if window is None:
        sys.exit("no xterm window")
    pictures = []  # (time, picture)
    deadline = time.time() + 8
    while time.time() < deadline:
        picture = subprocess.run(["xwd", "-id", window, "-silent"], env=env, capture_output=True).stdout
        pictures.append((time.time(), picture))
        if len(pictures) > 20 and all(p == picture for _, p in pictures[-20:]) and os.path.exists(stamp):
            break
    with open(stamp) as f:
        started = float(f.read())
    subprocess.run(["xdotool", "key", "--window", window, "a"], env=env, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    xterm.terminate()
    xterm.wait()
    final = pictures[-1][1]
    first = next(t for t, p in pictures if p == final)
    return first - started, final


def measure_xterm(build, runs, tmp):
    for tool in ("Xvfb", "xterm", "xwd", "xdotool"):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--no-xterm", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        measure_exchange(args.build, args.runs, tmp)
        if not args.no_xterm:
            measure_xterm(args.build, args.runs, tmp)


if __name__ == "__main__":
    main()
