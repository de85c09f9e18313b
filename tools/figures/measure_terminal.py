#!/usr/bin/env python3
"""Figures of the terminal path, each beside its floor measured in the same run.

Runs the built program on a pseudo-terminal (80 x 30, TERM=xterm-256color, no DISPLAY or
WAYLAND_DISPLAY) and, as the floor, tools/figures/floor/pty_writer.c (built here with cc into a temporary
directory) writing the very bytes the program wrote for its finished screen to the same kind of
pseudo-terminal and waiting for a key the same way; the floor is also built as C++ linked with
libstdc++, to show what of the start-up is the loading of the C++ runtime. Each program runs
once per round, so that a change in the machine's load falls on all alike. It prints:

  - bytes written for the finished screen, and bytes written while it waits (frames with nothing
    changed); the floor of the first is the same screen as plain UTF-8 text, rows and line ends
  - time from start (before fork) to the last byte of the finished screen, median of the runs
  - CPU time of the whole process over 5 s of waiting (/proc/PID/schedstat, else /proc/PID/stat)
  - wakeups per second while it waits: the voluntary context switches of all its threads
    (/proc/PID/task/*/status) over 10 s of waiting, from the same moment as the CPU time
  - threads while it waits (/proc/PID/task)
  - time from a resize (SIGWINCH), SIGTSTP and SIGCONT to the program's next bytes, and from
    SIGTERM to its end
  - time from a key ('a', and Esc) written to the terminal to the end of the process, median
  - peak resident memory of the whole process (VmHWM of /proc/PID/status, read while it waits)

Usage: tools/figures/measure_terminal.py [--binary build/quelfar] [--also OTHER_BUILD/quelfar]
                                 [--runs 30] [--wait-s 5] [--wake-s 10] [--keyboard-protocol]
--also measures a second build of the program the same way (a build without SDL2, say, to see
what linking it costs the terminal path). --keyboard-protocol plays a terminal with the progressive
keyboard protocol (kitty, foot): it answers CSI ? u with CSI ? 0 u, and Esc is sent as CSI 27 u
once the program has pushed the flags.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

PROMPT = b"PRESS ANY KEY TO CONTINUE"
COLUMNS, ROWS = 80, 30


def child_environment():
    env = dict(os.environ)
    env["TERM"] = "xterm-256color"
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


DA1_QUESTION = b"\x1b[c"
DA1_ANSWER = b"\x1b[?62;22c"
KEYBOARD_QUESTION = b"\x1b[?u"
KEYBOARD_ANSWER = b"\x1b[?0u"
KEYBOARD_PUSH = b"\x1b[>1u"
keyboard_protocol = False  # --keyboard-protocol


class Run:
    """One process on a fresh pseudo-terminal, as the session leader with it as its terminal."""

    def __init__(self, argv, answers=True):
        """`answers`: whether the terminal answers the program's questions (floors ask none, and
        writing to them would end them)."""
        self.answers = answers
        env = child_environment()
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
            os.execve(argv[0], argv, env)
        self.output = bytearray()
        self.output_times = []  # (time, total bytes so far) after each read

    def read_for(self, seconds, until=None):
        deadline = time.perf_counter() + seconds
        while True:
            left = deadline - time.perf_counter()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.05))
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                self.output += chunk
                self.output_times.append((time.perf_counter(), len(self.output)))
                # Answer Primary Device Attributes as a VT220 without graphics does, so that the
                # program's start-up questions end at once, as in a real terminal, rather than at
                # their deadline. The floor asks nothing and gets nothing.
                if self.answers and keyboard_protocol and KEYBOARD_QUESTION in chunk:
                    os.write(self.fd, KEYBOARD_ANSWER)
                if self.answers and DA1_QUESTION in chunk:
                    os.write(self.fd, DA1_ANSWER)
            if until is not None and until(self):
                return True

    def time_of_byte(self, count):
        for t, total in self.output_times:
            if total >= count:
                return t - self.started
        return None

    def cpu_ns(self):
        try:
            with open(f"/proc/{self.pid}/schedstat") as f:
                return int(f.read().split()[0])
        except OSError:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
            return ticks * 1_000_000_000 // os.sysconf("SC_CLK_TCK")

    def voluntary_switches(self):
        """How often any thread of the program has gone to sleep so far, and so been woken."""
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            total += int(line.split()[1])
            except OSError:
                pass  # a thread that ended meanwhile
        return total

    def resize_to_redraw(self):
        """Time from a resize of the terminal (one row more; the kernel sends SIGWINCH) to the
        first byte of the redrawn screen, in ms; None when nothing is drawn within 1 s."""
        seen = len(self.output)
        sent = time.perf_counter()
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS + 1, COLUMNS, 0, 0))
        if not self.read_for(1.0, until=lambda r: len(r.output) > seen):
            return None
        return (self.output_times[-1][0] - sent) * 1000 if self.output_times else None

    def signal_to_output(self, signal_number):
        """Time from `signal_number` sent to the program to its next bytes on the terminal, in ms;
        None when nothing comes within 1 s."""
        seen = len(self.output)
        sent = time.perf_counter()
        os.kill(self.pid, signal_number)
        if not self.read_for(1.0, until=lambda r: len(r.output) > seen):
            return None
        return (self.output_times[-1][0] - sent) * 1000

    def signal_to_end(self, signal_number):
        """Time from `signal_number` sent to the end of the process, in ms."""
        sent = time.perf_counter()
        os.kill(self.pid, signal_number)
        _, self.status = os.waitpid(self.pid, 0)
        ended = time.perf_counter()
        os.close(self.fd)
        return (ended - sent) * 1000

    def threads(self):
        return len(os.listdir(f"/proc/{self.pid}/task"))

    def peak_rss_kib(self):
        """The peak resident memory of the program since it started (VmHWM; the memory of the
        forked parent before exec does not count, unlike ru_maxrss)."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return None

    def key_to_exit(self, key=b"a"):
        self.maxrss_kib = self.peak_rss_kib()
        if key == b"\x1b" and keyboard_protocol and KEYBOARD_PUSH in self.output:
            key = b"\x1b[27u"  # Esc as the protocol reports it
        sent = time.perf_counter()
        os.write(self.fd, key)
        _, status = os.waitpid(self.pid, 0)
        ended = time.perf_counter()
        self.status = status
        try:
            self.read_for(0.05)
        except OSError:
            pass
        os.close(self.fd)
        return ended - sent

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def finished_screen_bytes(binary):
    """The bytes the program writes up to its finished screen: everything until the prompt has
    appeared and the output has been quiet for 300 ms."""
    run = Run([binary])
    run.read_for(5, until=lambda r: PROMPT in r.output)
    while True:
        seen = len(run.output)
        if not run.read_for(0.3, until=lambda r: len(r.output) > seen):
            break
    data = bytes(run.output)
    run.key_to_exit()
    if PROMPT not in data:
        sys.exit(f"{binary}: no finished screen on the terminal")
    return data


def plain_text_size(screen):
    """The finished screen as plain UTF-8 rows (trailing blanks removed) and line ends: what the
    screen holds, with no positioning and no colours."""
    # The screen's text, read back by interpreting the cursor moves of the frame.
    rows = [[" "] * COLUMNS for _ in range(ROWS)]
    text = screen.decode("utf-8", "replace")
    i, row, col = 0, 0, 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
            j = i + 2
            while j < len(text) and not ("@" <= text[j] <= "~"):
                j += 1
            params, final = text[i + 2:j], text[j] if j < len(text) else ""
            if final == "H":
                parts = [p for p in params.split(";") if p]
                row = int(parts[0]) - 1 if parts else 0
                col = int(parts[1]) - 1 if len(parts) > 1 else 0
            i = j + 1
            continue
        if ch == "\x1b":
            i += 2
            continue
        if 0 <= row < ROWS and 0 <= col < COLUMNS:
            rows[row][col] = ch
        col += 1
        i += 1
    return sum(len("".join(r).rstrip().encode("utf-8")) + 1 for r in rows)


def one_run(argv, screen_length, key, wait_s=None, wake_s=None, answers=True):
    """Starts `argv`, waits for the finished screen, optionally waits `wait_s` more while
    measuring CPU time and bytes, and on to `wake_s` while counting wakeups, then presses `key`
    and times the end."""
    run = Run(argv, answers)
    if not run.read_for(5, until=lambda r: len(r.output) >= screen_length):
        run.kill()
        sys.exit(f"{argv[0]}: the finished screen did not come ({len(run.output)} of {screen_length} bytes)")
    result = {"start": run.time_of_byte(screen_length)}
    if wait_s is not None:
        run.read_for(0.2)
        before_bytes = len(run.output)
        before_cpu = run.cpu_ns()
        before_switches = run.voluntary_switches()
        started = time.perf_counter()
        run.read_for(wait_s)
        result["cpu_ms"] = (run.cpu_ns() - before_cpu) / 1e6
        result["waiting_bytes"] = len(run.output) - before_bytes
        run.read_for(max(0.0, wake_s - (time.perf_counter() - started)))
        result["wakeups_per_s"] = (run.voluntary_switches() - before_switches) / (time.perf_counter() - started)
        result["threads"] = run.threads()
        result["waiting_rss_kib"] = run.peak_rss_kib()
        result["resize_ms"] = run.resize_to_redraw()
        # The session leader's stop is not allowed: it leaves the screen and takes it back at once.
        result["tstp_ms"] = run.signal_to_output(signal.SIGTSTP)
        run.read_for(0.1)
        result["cont_ms"] = run.signal_to_output(signal.SIGCONT)
        run.read_for(0.1)
    else:
        run.read_for(0.05)
    result["latency"] = run.key_to_exit(key)
    # The peak up to the key wait; after the resize and the stop of the waiting run, apart.
    result["maxrss_kib"] = result.get("waiting_rss_kib", run.maxrss_kib)
    result["redrawn_rss_kib"] = run.maxrss_kib
    if not (os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0):
        sys.exit(f"{argv[0]}: ended with status {run.status:#x}")
    return result


def sigterm_to_end(argv, screen_length):
    """Starts `argv`, waits for the finished screen and a little more, then times SIGTERM to
    the end of the process."""
    run = Run(argv)
    run.read_for(5, until=lambda r: len(r.output) >= screen_length)
    run.read_for(0.1)
    return run.signal_to_end(signal.SIGTERM)


def measure_all(programs, screen_lengths, runs, wait_s, wake_s, floor_names=()):
    """Runs every program once per round, so that a change in the machine's load falls on all
    of them alike. The first round also waits; odd rounds press Esc, which waits for the rest of
    a possible sequence before it counts. `screen_lengths` gives each program's finished screen
    in bytes (two builds may ask the terminal different questions)."""
    runs_of = {name: [] for name, _ in programs}
    for n in range(runs):
        key = b"\x1b" if n % 2 == 1 else b"a"
        for name, argv in programs:
            answers = name not in floor_names
            runs_of[name].append(one_run(argv, screen_lengths[name], key, wait_s if n == 0 else None, wake_s,
                                         answers))
    summary = {}
    for name, results in runs_of.items():
        keys = [r["latency"] for i, r in enumerate(results) if i % 2 == 0]
        escs = [r["latency"] for i, r in enumerate(results) if i % 2 == 1]
        summary[name] = {
            "start_ms": statistics.median(r["start"] for r in results) * 1000,
            "cpu_ms": results[0]["cpu_ms"],
            "wakeups_per_s": results[0]["wakeups_per_s"],
            "threads": results[0]["threads"],
            "resize_ms": results[0]["resize_ms"],
            "tstp_ms": results[0]["tstp_ms"],
            "cont_ms": results[0]["cont_ms"],
            "waiting_bytes": results[0]["waiting_bytes"],
            "latency_ms": statistics.median(keys) * 1000,
            "latency_max_ms": max(keys) * 1000,
            "esc_latency_ms": statistics.median(escs) * 1000,
            "esc_latency_max_ms": max(escs) * 1000,
            "maxrss_kib": max(r["maxrss_kib"] for r in results),
            "redrawn_rss_kib": results[0]["redrawn_rss_kib"],
        }
    for name, argv in programs:
        summary[name]["sigterm_ms"] = statistics.median(sigterm_to_end(argv, screen_lengths[name])
                                                        for _ in range(5))
    return summary


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "quelfar"))
    parser.add_argument("--also", action="append", default=[], help="another build of the program to measure")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--wait-s", type=float, default=5.0, help="waiting over which the CPU time is measured")
    parser.add_argument("--wake-s", type=float, default=10.0, help="waiting over which the wakeups are counted")
    parser.add_argument("--keyboard-protocol", action="store_true",
                        help="the terminal has the progressive keyboard protocol")
    args = parser.parse_args()
    global keyboard_protocol
    keyboard_protocol = args.keyboard_protocol

    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        sys.exit("a C compiler (cc) is needed to build the floor")
    with tempfile.TemporaryDirectory(prefix="quelfar-floor-") as tmp:
        floor = os.path.join(tmp, "pty_writer")
        subprocess.run([cc, "-O2", "-o", floor, os.path.join(here, "floor", "pty_writer.c")], check=True)
        # The same floor loading the C++ run-time library from its shared object: what of a
        # start-up the dynamic loading of libstdc++ alone costs (the program links it in).
        cxx = shutil.which("c++") or shutil.which("g++")
        floor_cxx = os.path.join(tmp, "pty_writer_cxx") if cxx else None
        if floor_cxx:
            subprocess.run([cxx, "-x", "c++", "-O2", "-o", floor_cxx, os.path.join(here, "floor", "pty_writer.c"),
                            "-Wl,--no-as-needed", "-lstdc++", "-lm"], check=True)

        screen = finished_screen_bytes(args.binary)
        screen_file = os.path.join(tmp, "screen.bin")
        with open(screen_file, "wb") as f:
            f.write(screen)

        programs = [("quelfar", [args.binary])] + [(f"also {p}", [p]) for p in args.also]
        floors = [("floor", [floor, screen_file])]
        if floor_cxx:
            floors.append(("floor with libstdc++", [floor_cxx, screen_file]))
        screen_lengths = {name: len(screen) for name, _ in programs + floors}
        for name, argv in programs[1:]:
            screen_lengths[name] = len(finished_screen_bytes(argv[0]))
        summary = measure_all(programs + floors, screen_lengths, args.runs, args.wait_s,
                              max(args.wait_s, args.wake_s), floor_names=[name for name, _ in floors])
        floor_result = summary.pop("floor")
        floor_cxx_result = summary.pop("floor with libstdc++", None)
        results = summary

    print(f"terminal path, {COLUMNS} x {ROWS} pseudo-terminal"
          f"{' with the keyboard protocol' if keyboard_protocol else ''}, {args.runs} runs each "
          f"(floor: tools/figures/floor/pty_writer.c writing the same bytes)")
    print(f"  bytes for the finished screen   {len(screen):8d}    floor (the screen as plain text) {plain_text_size(screen):8d}")
    for name, r in results.items():
        print(f"[{name}]")
        print(f"  bytes while waiting {args.wait_s:g} s        {r['waiting_bytes']:8d}    floor {floor_result['waiting_bytes']:8d}")
        ratio = r["start_ms"] / floor_result["start_ms"]
        print(f"  start to finished screen (ms)   {r['start_ms']:8.2f}    floor {floor_result['start_ms']:8.2f}    ratio {ratio:.2f}")
        if floor_cxx_result:
            print(f"    (the floor loading libstdc++ too: {floor_cxx_result['start_ms']:.2f} ms, "
                  f"ratio {r['start_ms'] / floor_cxx_result['start_ms']:.2f})")
        print(f"  CPU over {args.wait_s:g} s of waiting (ms)  {r['cpu_ms']:6.2f}    floor {floor_result['cpu_ms']:8.2f}")
        print(f"  wakeups per second while waiting {r['wakeups_per_s']:7.2f}    floor {floor_result['wakeups_per_s']:8.2f}"
              f"    (over {max(args.wait_s, args.wake_s):g} s)")
        print(f"  threads while waiting           {r['threads']:8d}    floor {floor_result['threads']:8d}")
        resize = "none within 1 s" if r["resize_ms"] is None else f"{r['resize_ms']:.2f}"
        print(f"  resize to redrawn screen (ms)   {resize:>8}    (the floor does not redraw)")
        for label, key in (("SIGTSTP to screen left (ms)", "tstp_ms"), ("SIGCONT to redrawn screen (ms)", "cont_ms")):
            value = "none within 1 s" if r[key] is None else f"{r[key]:.2f}"
            print(f"  {label:<31} {value:>8}")
        print(f"  SIGTERM to end, median (ms)     {r['sigterm_ms']:8.2f}")
        print(f"  key to exit, median (max) (ms)  {r['latency_ms']:8.2f} ({r['latency_max_ms']:.2f})"
              f"    floor {floor_result['latency_ms']:.2f} ({floor_result['latency_max_ms']:.2f})")
        print(f"  Esc to exit, median (max) (ms)  {r['esc_latency_ms']:8.2f} ({r['esc_latency_max_ms']:.2f})"
              f"    floor {floor_result['esc_latency_ms']:.2f} ({floor_result['esc_latency_max_ms']:.2f})")
        print(f"  peak memory (KiB)               {r['maxrss_kib']:8d}    floor {floor_result['maxrss_kib']:8d}")
        print(f"    (after the resize, the stop and the continue: {r['redrawn_rss_kib']} KiB)")


if __name__ == "__main__":
    main()
