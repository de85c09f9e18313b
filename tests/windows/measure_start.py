#!/usr/bin/env python3
"""Start to first frame of the Windows program under wine, beside a floor measured in the same run.

    python3 tests/windows/measure_start.py [--windows-build build-windows] [--runs 15]

On an Xvfb of its own (1600 x 1200) with openbox (without a window manager wine waits up to 2 s
for each window it hides to be withdrawn), with one wineserver kept for the run
(tests/windows/wine_run.sh, a prefix in a temporary folder), the two programs take turns:
  floor      floor_gdi_window.exe: a framed window, one 640 x 480 8-bit DIB drawn with
             StretchDIBits, the paint flushed, the end
  quelfar    quelfar.com (the console twin that a shell starts) with standard input a one-byte
             file: it draws the lesson, shows its
             first frame in its window, takes the byte as its key and ends
Each figure is the wall clock around the whole run, from fork to its end; the median of
--runs, and quelfar's as a ratio of the floor's.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-build", default="build-windows")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    build = os.path.abspath(args.windows_build)
    wine_run = ["sh", os.path.join(here, "wine_run.sh")]
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "wine")
        display = ":" + str(200 + os.getpid() % 500)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=display)
        openbox = None
        try:
            time.sleep(1)
            openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
            subprocess.run(wine_run + [prefix, "--start"], env=env, check=True)
            one_byte = os.path.join(work, "key")
            with open(one_byte, "w") as f:
                f.write("x")

            # Each started from a terminal (script(1) gives it one), as from a shell: wine then gives
            # the console twin the terminal as its console, and standard input stays the file.
            def run(program, stdin_path):
                command = " ".join(shlex.quote(word) for word in wine_run + [prefix, program])
                started = time.perf_counter()
                status = subprocess.run(["script", "-qec", f"{command} < {shlex.quote(stdin_path)}", "/dev/null"],
                                        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, timeout=60).returncode
                elapsed = time.perf_counter() - started
                if status != 0:
                    sys.exit(f"{program} ended with status {status}")
                return elapsed

            floor, quelfar = [], []
            run(os.path.join(build, "floor_gdi_window.exe"), os.devnull)  # the first start warms wine's files
            for _ in range(args.runs):
                floor.append(run(os.path.join(build, "floor_gdi_window.exe"), os.devnull))
                quelfar.append(run(os.path.join(build, "quelfar.com"), one_byte))
            subprocess.run(wine_run + [prefix, "--stop"], env=env)
        finally:
            if openbox is not None:
                openbox.terminate()
                openbox.wait()
            xvfb.terminate()
            xvfb.wait()
    f, q = statistics.median(floor), statistics.median(quelfar)
    print(f"start to first frame under wine, median of {args.runs}:")
    print(f"  floor (one GDI frame)  {f * 1000:8.1f} ms")
    print(f"  quelfar.com            {q * 1000:8.1f} ms   {q / f:5.2f} x the floor")


if __name__ == "__main__":
    main()
