#!/usr/bin/env python3
"""The Wayland window's figures on a headless sway, beside a floor measured in the same run.

    python3 tools/figures/measure_wayland.py [--build build] [--binary PATH] [--runs 20]
                                             [--before PATH] [--storm [N]]
                                             [--storm-pad-ms 100]

Run as root: sway runs as the user nobody (sway will not run as root) with a runtime directory
of its own, headless (WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman), one
output of 1920 x 1080 at scale 1 (the lesson's scale 2: a window of 1280 x 960), windows drawn
without borders; the programs connect to it as root, as the tests do. Two sways, one after the
other: windows tiled (over the whole output), and windows floating at the size they ask for.

The floor is tools/figures/floor/wayland_shm.c (build/floor-wayland-shm): libwayland-client,
xdg-shell, server-side decorations, one wl_shm buffer of 1280 x 960 drawn once, the keymap
taken through xkbcommon, ends on a key. The program is --binary (default BUILD/quelfar);
--before adds another build of it. They take turns run by run, --runs times each, so that a
change in the machine's load falls on all alike. Every program starts as from a desktop menu: a
new session, standard input and output /dev/null.

  first frame    from just before the exec to the first frame of the output that differs from
                 the empty desktop (saved once when each sway has started), seen by
                 tools/figures/wayland_first_frame.c (build/wayland-first-frame) through the
                 wlroots screen copy protocol (copy_with_damage), the same for every program: the
                 compositor's time of that frame, and beside it the time the meter had it.
  threads        /proc/PID/status after the first frame and half a second to settle.
  peak memory    VmHWM of /proc/PID/status just before the key.
  wakeups        voluntary context switches of all threads over a quiet second while waiting.
  the key        wtype (padded by 100 ms either side, as the tests do) ends the wait; the run's
                 exit status, and a run that does not end within 5 s is killed and counted.

Medians (with min-max) of each, and the program's as a ratio of the floor's. The headless
output draws at its refresh (60 Hz), so a frame waits for the next tick: first frames of about
17 ms move by up to one 16.7 ms period with where in it the commit falls.

--storm N (30 when N is left out) then runs the program (and --before, and the floor) N times
each on the tiled sway, by turns: once its first frame is seen, two wtype runs, the second
started 0.2 s after the first, each typing one key 100 ms after it starts and ending 100 ms after
it (--storm-pad-ms; 0 types at once and ends at once), so virtual keyboards come and go around
the window. The first key ends the wait: each run is counted as ended by the first key (exit 0
before the second wtype starts), ended later, lost (not ended 5 s after the second key:
killed), or crashed (ended by a signal).

Needs sway, wtype and util-linux (setpriv), and a build with QUELFAR_TOOLS=ON where
libwayland-dev, wayland-protocols and libxkbcommon-dev are installed.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOBODY_UID, NOGROUP_GID = 65534, 65534
FIRST_FRAME_LIMIT_MS = 10000
END_LIMIT_S = 5.0


def monotonic_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


class Sway:
    """A headless sway as nobody, with its own runtime directory; windows tiled or floating."""

    def __init__(self, floating):
        self.folder = tempfile.mkdtemp(prefix="quelfar-sway-")
        config = os.path.join(self.folder, "config")
        with open(config, "w") as f:
            f.write("output * resolution 1920x1080 scale 1\n"
                    "default_border none\n"
                    "default_floating_border none\n"
                    "xwayland disable\n")
            if floating:
                f.write("for_window [title=\".*\"] floating enable\n")
        os.chown(self.folder, NOBODY_UID, NOGROUP_GID)
        os.chown(config, NOBODY_UID, NOGROUP_GID)
        os.chmod(self.folder, 0o700)
        self.proc = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
             "XDG_RUNTIME_DIR=" + self.folder, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
             "WLR_RENDERER=pixman", "PATH=/usr/bin:/bin", "sway", "-c", config],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd="/", start_new_session=True)
        self.display = None
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline and self.proc.poll() is None:
            names = os.listdir(self.folder)
            sockets = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            if sockets and ipc:
                self.display = sockets[0]
                self.ipc = os.path.join(self.folder, ipc[0])
                if self.run(["swaymsg", "-t", "get_version"]).returncode == 0:
                    return
            time.sleep(0.02)
        self.close()
        raise RuntimeError("sway did not start (as nobody, headless)")

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK")}
        env.update(XDG_RUNTIME_DIR=self.folder, WAYLAND_DISPLAY=self.display, SWAYSOCK=self.ipc)
        return env

    def run(self, argv, **kwargs):
        return subprocess.run(argv, env=self.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=10, **kwargs)

    def views(self):
        """The process ids of the windows in sway's tree."""
        tree = json.loads(self.run(["swaymsg", "-r", "-t", "get_tree"]).stdout)
        found, nodes = [], [tree]
        while nodes:
            node = nodes.pop()
            if node.get("pid"):
                found.append(node["pid"])
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def wait_empty(self, timeout_s=5.0):
        deadline = time.monotonic() + timeout_s
        while self.views():
            if time.monotonic() > deadline:
                raise RuntimeError("a window stays on sway after its program ended")
            time.sleep(0.02)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()
    return fields


def voluntary_switches(pid):
    """Voluntary context switches of all threads of pid so far: how often it went to sleep."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def wtype(sway, pad_ms=100, key="a"):
    """Starts wtype typing `key`, padded by pad_ms either side (none at 0)."""
    pad = ["-s", str(pad_ms)] if pad_ms > 0 else []
    return subprocess.Popen(["wtype"] + pad + ["-k", key] + pad, env=sway.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_meter(meter, sway, empty):
    proc = subprocess.Popen([meter, empty, str(FIRST_FRAME_LIMIT_MS)], env=sway.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if line != "ready":
        proc.wait()
        raise RuntimeError(f"wayland-first-frame did not start: {proc.stderr.read().strip()}")
    return proc


def start_program(argv, sway):
    return subprocess.Popen(argv, env=sway.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, cwd="/")


def first_frame(meter, sway, empty, argv):
    """Starts argv with the meter watching; (the process, ms to the frame as the compositor timed
    it, ms to the meter having it), the times None when no frame came."""
    watch = start_meter(meter, sway, empty)
    started = monotonic_ns()
    proc = start_program(argv, sway)
    out, err = watch.communicate()
    if watch.returncode != 0:
        print(f"    {os.path.basename(argv[0])}: no first frame ({err.strip()})")
        return proc, None, None
    shown_ns, seen_ns = map(int, out.split())
    return proc, (shown_ns - started) / 1e6, (seen_ns - started) / 1e6


def wait_end(proc, limit_s):
    """The exit status (negative: the signal) within limit_s, or None, the process then killed."""
    try:
        return proc.wait(timeout=limit_s)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def measured_run(meter, sway, empty, argv):
    proc, shown_ms, seen_ms = first_frame(meter, sway, empty, argv)
    result = {"shown": shown_ms, "seen": seen_ms}
    if shown_ms is not None and proc.poll() is None:
        time.sleep(0.5)
        result["threads"] = int(status_fields(proc.pid)["Threads"][0])
        before = voluntary_switches(proc.pid)
        time.sleep(1.0)
        result["wakeups"] = voluntary_switches(proc.pid) - before
        result["peak_kib"] = int(status_fields(proc.pid)["VmHWM"][0])
        typing = wtype(sway)
        result["status"] = wait_end(proc, END_LIMIT_S)
        typing.wait()
    else:
        result["status"] = wait_end(proc, 0.0)
    sway.wait_empty()
    return result


def spread(values, unit, digits=1):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    unit = " " + unit if unit else ""
    return (f"{statistics.median(values):.{digits}f}{unit} ({min(values):.{digits}f}-"
            f"{max(values):.{digits}f})")


def median_of(results, key):
    values = [r[key] for r in results if r.get(key) is not None]
    return statistics.median(values) if values else None


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def describe_status(status):
    if status is None:
        return "not ended in 5 s"
    return f"signal {-status}" if status < 0 else f"exit {status}"


def report(entries, results):
    floor = results["floor"]
    floor_shown, floor_peak = median_of(floor, "shown"), median_of(floor, "peak_kib")
    width = max(len(name) for name, _ in entries)
    columns = ("first frame (sway's time)", "seen by the meter", "threads", "peak memory (VmHWM)",
               "wakeups in 1 s", "frame/floor", "memory/floor")
    sizes = (27, 25, 12, 26, 16, 13, 14)
    print("  " + " " * width + "  " + "".join(f"{c:{n}s}" for c, n in zip(columns, sizes)) + "key")
    for name, _ in entries:
        runs = results[name]
        statuses = {}
        for r in runs:
            statuses[describe_status(r["status"])] = statuses.get(describe_status(r["status"]), 0) + 1
        missing = sum(1 for r in runs if r["shown"] is None)
        cells = (spread([r["shown"] for r in runs], "ms"), spread([r["seen"] for r in runs], "ms"),
                 spread([r.get("threads") for r in runs], "", 0),
                 spread([None if r.get("peak_kib") is None else r["peak_kib"] / 1024 for r in runs], "MiB"),
                 spread([r.get("wakeups") for r in runs], "", 0), ratio(median_of(runs, "shown"), floor_shown),
                 ratio(median_of(runs, "peak_kib"), floor_peak))
        print(f"  {name:{width}s}  " + "".join(f"{c:{n}s}" for c, n in zip(cells, sizes)) +
              ", ".join(f"{n} x{c}" for n, c in sorted(statuses.items())) +
              (f"   no first frame x{missing}" if missing else ""))


def rounds(args, entries, meter, floating):
    sway = Sway(floating)
    try:
        empty = os.path.join(sway.folder, "empty-desktop")
        saved = subprocess.run([args.meter, "--save", empty], env=sway.env(), capture_output=True, text=True)
        if saved.returncode != 0:
            raise RuntimeError(f"the empty desktop was not copied: {saved.stderr.strip()}")
        results = {name: [] for name, _ in entries}
        for _ in range(args.runs):
            for name, argv in entries:
                results[name].append(measured_run(meter, sway, empty, argv))
        print(f"\n== sway 1920 x 1080, windows {'floating' if floating else 'tiled'}: {args.runs} runs each, "
              f"by turns (median (min-max))")
        report(entries, results)
    finally:
        sway.close()


def storm(args, entries, meter):
    sway = Sway(False)
    counts = {name: {"by the first key": 0, "ended later": 0, "lost": 0, "crashed": 0, "no first frame": 0,
                     "other exit": 0} for name, _ in entries}
    try:
        empty = os.path.join(sway.folder, "empty-desktop")
        subprocess.run([args.meter, "--save", empty], env=sway.env(), check=True, capture_output=True)
        for _ in range(args.storm):
            for name, argv in entries:
                proc, shown_ms, _ = first_frame(meter, sway, empty, argv)
                if shown_ms is None:
                    counts[name]["no first frame"] += 1
                    wait_end(proc, 0.0)
                    sway.wait_empty()
                    continue
                first = wtype(sway, args.storm_pad_ms)
                time.sleep(0.2)
                ended_before_second = proc.poll() is not None
                second = wtype(sway, args.storm_pad_ms)
                second.wait()
                first.wait()
                status = wait_end(proc, END_LIMIT_S)
                if status is None:
                    counts[name]["lost"] += 1
                elif status < 0:
                    counts[name]["crashed"] += 1
                    print(f"    {name}: ended by signal {-status}")
                elif status != 0:
                    counts[name]["other exit"] += 1
                    print(f"    {name}: exit {status}")
                elif ended_before_second:
                    counts[name]["by the first key"] += 1
                else:
                    counts[name]["ended later"] += 1
                sway.wait_empty()
    finally:
        sway.close()
    print(f"\n== key storm on sway, tiled: {args.storm} runs each, two wtype runs 0.2 s apart, each key "
          f"padded by {args.storm_pad_ms} ms")
    for name, _ in entries:
        c = counts[name]
        print(f"  {name:15s} " + "   ".join(f"{k} {v}" for k, v in c.items()) +
              f"   (crashes {c['crashed']}, lost keys {c['lost']})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--binary", help="the program measured (default: BUILD/quelfar)")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--before", help="another build of the program, measured in the same rounds")
    parser.add_argument("--storm", type=int, nargs="?", const=30, default=0,
                        help="N runs of each, two wtype keys 0.2 s apart (default N: 30)")
    parser.add_argument("--storm-pad-ms", type=int, default=100,
                        help="wtype's pause before and after the storm's keys (0: none, so that its "
                             "virtual keyboard comes and goes at once)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.abspath(args.binary or os.path.join(build, "quelfar"))
    floor = os.path.join(build, "floor-wayland-shm")
    args.meter = os.path.join(build, "wayland-first-frame")
    if os.geteuid() != 0:
        sys.exit("measure_wayland: run it as root (sway runs as nobody, as the tests start it)")
    for tool, package in (("sway", "sway"), ("swaymsg", "sway"), ("wtype", "wtype"), ("setpriv", "util-linux")):
        if shutil.which(tool) is None:
            sys.exit(f"measure_wayland: {tool} is missing (apt-get install {package})")
    for path in (program, floor, args.meter) + ((os.path.abspath(args.before),) if args.before else ()):
        if not os.access(path, os.X_OK):
            sys.exit(f"measure_wayland: {path} is missing (the floor and the meter: a build with "
                     f"-DQUELFAR_TOOLS=ON and libwayland-dev wayland-protocols libxkbcommon-dev)")

    entries = [("program", [program])]
    if args.before:
        entries.append(("program before", [os.path.abspath(args.before)]))
    entries.append(("floor", [floor]))
    print(f"program: {program}" + (f"   before: {os.path.abspath(args.before)}" if args.before else "") +
          f"   floor: tools/figures/floor/wayland_shm.c   runs: {args.runs}   load: {os.getloadavg()[0]:.1f}")
    if args.runs > 0:
        for floating in (False, True):
            rounds(args, entries, args.meter, floating)
    if args.storm > 0:
        storm(args, entries, args.meter)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
