#!/usr/bin/env python3
"""The console's figures: the program on a Linux VT through KMS, beside a floor measured in the
same virtual machine, in the same run.

    python3 tools/figures/measure_console.py [--build build] [--binary PATH] [--before PATH]
                                             [--rounds 10] [--poll-us 1000] [--kernel-arg ARG]

One console VM as the tests boot it (tests/console/console_vm_initrd.sh and guest_init.sh: qemu
under TCG, one processor, a Debian kernel, -vga std with the bochs DRM driver and fbcon on it),
with three more programs in the guest's /bin, all from the build (QUELFAR_TOOLS=ON):
  floor-kms-frame    tools/figures/floor/kms_frame.cpp: DRM master, the first connected
                     connector's 640 x 480 mode, one dumb buffer filled and set on the CRTC, then
                     asleep in poll for a byte of standard input; the CRTC set back at the end.
                     Two floors: "floor" probes each connector first, as libdrm's
                     drmModeGetConnector does; "floor-cur" takes the modes the kernel knows
                     already (drmModeGetConnectorCurrent). Ratios are to "floor".
  kms-first-frame    tools/figures/kms_first_frame.cpp: starts a program and sees, through DRM,
                     what the CRTCs scan out
  quelfar-before     the --before build's program, when given
The program (--binary, build/quelfar by default) is the guest's /bin/quelfar.

Each program runs as a person's would: on tty1, the active VT, as its controlling terminal and
its standard streams, in a session of its own, with TERM=linux. First, once each, a run that is
not timed: once it sleeps in its key wait, the framebuffer its CRTC scans out is hashed (FNV-1a
of the visible pixels): that is its finished frame. A program whose CRTC still scans out the
console's own framebuffer has shown no KMS frame, and is reported so. Then --rounds rounds, in
which every program runs once, taking turns (each round starts with the next one), so that a
change in the machine's load falls on all alike. In each run, all inside the guest:

  first frame       kms-first-frame takes the monotonic clock in its child just before the exec
                    of the program, then looks at every CRTC every --poll-us microseconds (asleep
                    in between, on the one processor the program also runs on: both pay alike),
                    until one scans out a framebuffer other than the console's whose pixels hash
                    to the finished frame: the time of that look. So a frame counts once it is on
                    the screen whole; a framebuffer shown before it is drawn counts only later.
  wakeups           once the program sleeps in its wait for a key (a poll or ppoll with no time
                    limit, read from /proc/PID/syscall), the context switches, voluntary and not,
                    of all its threads and of the processes it started, over one quiet second
                    (/proc/PID/task/*/status).
  the way out       a key (QMP send-key "a"); then its exit status, tty1 back in KD_TEXT
                    (KDGETMODE), every CRTC scanning out what it scanned out before the run, and
                    qemu's screen (a QMP screendump) of the size it had before.

Reports the medians (and min-max) of the first frame, the wakeups, and the ratio of each
program's median first frame to the floor's, and the median of the ratios within each round.
With --trace, one more run of each under strace -f (from this machine, with its libraries) up to
its key wait: the trace in BUILD/console-trace-NAME.txt, and what took --trace-ms (2 ms) or more
printed with its time since the exec. strace's stops slow every call down: the trace says where
the time goes, not how much there is.

Everything the VM needs is under BUILD/console-vm/ (the kernel fetched once with apt-get
download, as the tests do); its run's files are removed at the end. Needs the Debian packages
qemu-system-x86, busybox-static, kmod, cpio and libdrm-dev (the build's), and a build with
QUELFAR_TOOLS=ON; strace for --trace.
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOOT_TIMEOUT_S = 90
COMMAND_TIMEOUT_S = 30
FRAME_TIMEOUT_MS = 20000


def fail(message, vm=None):
    if vm is not None:
        message += "\nthe serial line said, last:\n" + vm.log[-3000:]
    sys.exit("measure_console.py: " + message)


def end_with_parent():
    """In the child before its exec: SIGKILL when this script ends, so that no qemu outlives it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class ConsoleVm:
    """One console VM: qemu with the serial line and QMP on abstract sockets named for this
    process. Lines of shell go in on the serial line; guest_init.sh answers "quelfar-vm: done N".
    Lines the guest writes at any time ("quelfar-vm: exit N", "quelfar-vm: frame NS LOOKS") are
    kept apart as they come."""

    def __init__(self, build, run_dir, program, tools, kernel_args):
        script = os.path.join(ROOT, "tests/console/console_vm_initrd.sh")
        made = subprocess.run(["sh", script, os.path.join(build, "console-vm"), run_dir, program] + tools,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if made.returncode != 0:
            fail("no initramfs for the console VM:\n" + made.stderr)
        kernel = made.stdout.strip().splitlines()[-1]
        name = f"quelfar-console-figures-{os.getpid()}"
        append = " ".join(["console=ttyS0 quiet panic=-1"] + kernel_args)
        argv = ["qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1", "-no-user-config",
                "-kernel", kernel, "-initrd", os.path.join(run_dir, "initrd.cpio"), "-append", append,
                "-display", "none", "-vga", "std", "-no-reboot", "-nic", "none",
                "-chardev", f"socket,id=s0,path={name}-serial,abstract=on,server=on,wait=on",
                "-serial", "chardev:s0",
                "-chardev", f"socket,id=qmp,path={name}-qmp,abstract=on,server=on,wait=off",
                "-mon", "chardev=qmp,mode=control", "-monitor", "none"]
        self.qemu_log = open(os.path.join(run_dir, "qemu.log"), "w")
        self.qemu = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.qemu_log, stderr=self.qemu_log,
                                     preexec_fn=end_with_parent)
        self.log = ""
        self.serial_buffer = b""
        self.qmp_buffer = b""
        self.exits = []
        self.frames = []
        deadline = time.monotonic() + BOOT_TIMEOUT_S
        self.serial = self.connect(f"{name}-serial", deadline)
        self.qmp = self.connect(f"{name}-qmp", deadline)
        self.qmp_line(deadline)  # the greeting
        self.qmp_command({"execute": "qmp_capabilities"})
        while True:
            line = self.serial_line(deadline)
            if line is None:
                fail(f"the console VM did not come up within {BOOT_TIMEOUT_S} s", self)
            if line == "quelfar-vm: ready":
                break

    def connect(self, name, deadline):
        # qemu makes its sockets as it starts; until then a connection is refused.
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect("\0" + name)
                return sock
            except OSError:
                sock.close()
            if self.qemu.poll() is not None:
                fail(f"qemu ended before its socket {name} took a connection")
            if time.monotonic() > deadline:
                fail(f"qemu's socket {name} took no connection")
            time.sleep(0.01)

    def close(self):
        try:
            self.qmp_command({"execute": "quit"})
        except (OSError, SystemExit):
            pass
        try:
            self.qemu.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
        self.serial.close()
        self.qmp.close()
        self.qemu_log.close()

    @staticmethod
    def next_line(sock, buffer, deadline):
        while b"\n" not in buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, buffer, b""
            sock.settimeout(left)
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                return None, buffer, b""
            if not chunk:
                return None, buffer, b""
            buffer += chunk
        line, buffer = buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace"), buffer, line + b"\n"

    def serial_line(self, deadline):
        line, self.serial_buffer, raw = self.next_line(self.serial, self.serial_buffer, deadline)
        self.log += raw.decode("utf-8", "replace")
        if line is not None:
            if line.startswith("quelfar-vm: exit "):
                self.exits.append(int(line.split()[2]))
            elif line.startswith("quelfar-vm: frame ") or line == "quelfar-vm: no-frame":
                self.frames.append(line)
        return line

    def qmp_line(self, deadline):
        line, self.qmp_buffer, _ = self.next_line(self.qmp, self.qmp_buffer, deadline)
        return line

    def qmp_command(self, command):
        self.qmp.sendall((json.dumps(command) + "\n").encode())
        deadline = time.monotonic() + COMMAND_TIMEOUT_S
        while True:
            line = self.qmp_line(deadline)
            if line is None:
                fail(f"QMP did not answer {command}")
            answer = json.loads(line)
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                fail(f"QMP answered {command} with {line}")

    def run(self, line, timeout_s=COMMAND_TIMEOUT_S):
        """The output lines of shell line `line` in the guest; it must end with status 0."""
        self.serial.sendall((line + "\n").encode())
        deadline = time.monotonic() + timeout_s
        output = []
        while True:
            said = self.serial_line(deadline)
            if said is None:
                fail(f"in the guest, `{line}` did not end within {timeout_s} s", self)
            if said.startswith("quelfar-vm: done "):
                if said != "quelfar-vm: done 0":
                    fail(f"in the guest, `{line}` ended with status {said.split()[2]}", self)
                return output
            if not said.startswith(("quelfar-vm: exit ", "quelfar-vm: frame ", "quelfar-vm: no-frame")):
                output.append(said)

    def marked(self, line, marker):
        """The number after `marker` in the output of `line`."""
        for said in self.run(line):
            if said.startswith(marker):
                return int(said[len(marker):])
        fail(f"the guest said no {marker!r} for `{line}`", self)

    def wait_for(self, kept, what, timeout_s=COMMAND_TIMEOUT_S):
        deadline = time.monotonic() + timeout_s
        while not kept:
            if self.serial_line(deadline) is None:
                fail(f"the guest said no {what} within {timeout_s} s", self)
        return kept.pop(0)

    def screen_size(self, path):
        self.qmp_command({"execute": "screendump", "arguments": {"filename": path}})
        with open(path, "rb") as f:
            header = f.read(64).split()
        os.remove(path)
        return int(header[1]), int(header[2])

    def send_key(self, qcode):
        self.qmp_command({"execute": "send-key", "arguments": {"keys": [{"type": "qcode", "data": qcode}]}})


def context_switches(vm, pid):
    """The context switches, voluntary and not, of all the threads of guest process `pid` and of
    the processes it started (children and theirs), over one second; and how many processes."""
    # The family: each pass over /proc adds the processes whose parent is in it already.
    family = vm.run(f"family={pid}; for pass in 1 2 3; do for stat in /proc/[0-9]*/stat; do "
                    "read -r p comm state parent rest <$stat 2>/dev/null; "
                    "case \" $family \" in *\" $parent \"*) case \" $family \" in *\" $p \"*) ;; "
                    "*) family=\"$family $p\" ;; esac ;; esac; done; done; echo quelfar-vm: family $family")
    pids = next(line for line in family if line.startswith("quelfar-vm: family ")).split()[2:]
    task_status = " ".join(f"/proc/{p}/task/*/status" for p in pids)
    output = vm.run(f"cat {task_status}; echo quelfar-vm: second; sleep 1; cat {task_status}")
    counts = [0, 0]
    half = 0
    for line in output:
        if line == "quelfar-vm: second":
            half = 1
        elif re.match(r"^(non)?voluntary_ctxt_switches:", line):
            counts[half] += int(line.split()[1])
    return counts[1] - counts[0], len(pids)


def await_key_wait(vm, name, pid):
    """Waits until guest process `pid` sleeps in a wait with no time limit; otherwise fails with
    what the guest knows of it."""
    said = vm.run(f"await_sleep {pid} 30 || {{ echo quelfar-vm: state; cat /proc/{pid}/stat /proc/{pid}/syscall; "
                  "true; }", timeout_s=60)
    if "quelfar-vm: asleep" not in said:
        fail(f"{name} (pid {pid}) did not come to sleep in its key wait; the guest said {said}, "
             f"ends seen: {vm.exits}", vm)


def crtcs(vm):
    return sorted(line for line in vm.run("kms-first-frame crtcs") if line.startswith("crtc "))


def check_way_out(vm, name, console_crtcs, console_size, run_dir):
    """A key ends the program; tty1 is back in text mode and the display as before."""
    vm.send_key("a")
    status = vm.wait_for(vm.exits, f"end of {name}")
    if status != 0:
        fail(f"{name} ended with status {status}", vm)
    mode = vm.run("kms-first-frame vt")
    if mode != ["vt text"]:
        fail(f"after {name}, tty1 is not back in text mode: {mode}", vm)
    if crtcs(vm) != console_crtcs:
        fail(f"after {name}, the CRTCs scan out {crtcs(vm)}, not {console_crtcs} as before", vm)
    size = vm.screen_size(os.path.join(run_dir, "after.ppm"))
    if size != console_size:
        fail(f"after {name}, the screen is {size[0]} x {size[1]}, not {console_size[0]} x {console_size[1]}", vm)


def finished_frame(vm, name, path, console_crtcs, console_size, run_dir):
    """The hash of the frame that `path` shows once it waits for a key; None when its CRTC still
    scans out the console's framebuffer."""
    pid = vm.marked(f"run_on_tty1 env TERM=linux {path}", "quelfar-vm: pid ")
    await_key_wait(vm, name, pid)
    console_fbs = {line.split()[1]: line.split()[3] for line in console_crtcs}
    frame = None
    for line in vm.run("kms-first-frame hash"):
        fields = line.split()
        if fields[0] == "crtc" and console_fbs.get(fields[1]) != fields[3]:
            frame = fields[5]
    check_way_out(vm, name, console_crtcs, console_size, run_dir)
    return frame


def timed_run(vm, name, path, frame, poll_us, console_crtcs, console_size, run_dir):
    watcher = vm.marked(
        f"run_on_tty1 env TERM=linux kms-first-frame watch /dev/ttyS0 {frame} {poll_us} {FRAME_TIMEOUT_MS} {path}",
        "quelfar-vm: pid ")
    program = vm.marked(f"child_of {watcher} 30", "quelfar-vm: child ")
    said = vm.wait_for(vm.frames, f"first frame of {name}", timeout_s=FRAME_TIMEOUT_MS // 1000 + COMMAND_TIMEOUT_S)
    if said == "quelfar-vm: no-frame":
        fail(f"{name} showed its finished frame in no look within {FRAME_TIMEOUT_MS} ms", vm)
    _, _, ns, looks, shown_ns = said.split()
    await_key_wait(vm, name, program)
    vt = vm.run("kms-first-frame vt")[0].split()[1]
    switches, processes = context_switches(vm, program)
    check_way_out(vm, name, console_crtcs, console_size, run_dir)
    return {"first_frame_ms": int(ns) / 1e6, "looks": int(looks), "shown_ms": int(shown_ns) / 1e6, "vt": vt,
            "switches": switches, "processes": processes}


def traced_run(vm, name, path, console_crtcs, console_size, run_dir, out_dir, threshold_ms):
    """One run of `path` under strace -f, up to its key wait; the whole trace goes to a file, and
    what took `threshold_ms` or more (a call, or the time between two calls) is told with its time
    since the exec, as lines for the report. strace's stops make every call slower: this says
    where the time goes, not how much there is."""
    strace = vm.marked(f"run_on_tty1 env TERM=linux strace -f -ttt -T -o /tmp/trace {path}", "quelfar-vm: pid ")
    # strace forks children of its own to try ptrace out as it starts: the program is the child
    # that is no strace.
    program = vm.marked(f"found=; tries=3000; while [ -z \"$found\" ] && [ $tries -gt 0 ]; do "
                        "for stat in /proc/[0-9]*/stat; do read -r p comm state parent rest <$stat 2>/dev/null; "
                        f"[ \"$parent\" = {strace} ] && [ \"$comm\" != \"(strace)\" ] && found=$p; done; "
                        "[ -n \"$found\" ] || usleep 10000; tries=$((tries - 1)); done; "
                        "[ -n \"$found\" ] && echo quelfar-vm: child $found", "quelfar-vm: child ")
    await_key_wait(vm, name, program)
    check_way_out(vm, name, console_crtcs, console_size, run_dir)
    lines = vm.run("cat /tmp/trace; rm /tmp/trace")
    trace_path = os.path.join(out_dir, f"console-trace-{name}.txt")
    with open(trace_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    report = [f"{name} under strace ({trace_path}), up to its key wait: ms since the exec, the call's own ms"]
    threshold = threshold_ms / 1000
    start = None
    last_end = None
    for line in lines:
        match = re.match(r"^(\d+) +(\d+\.\d+) (.*?)(?: <(\d+\.\d+)>)?$", line)
        if match is None:
            continue
        pid, at, call, took = match.group(1), float(match.group(2)), match.group(3), match.group(4)
        took = float(took) if took else 0.0
        if start is None:
            start = at
        gap = at - last_end if last_end is not None else 0.0
        if gap >= threshold:
            report.append(f"  {(last_end - start) * 1000:8.1f}  ({gap * 1000:6.1f} ms between calls)")
        if took >= threshold or gap >= threshold or call.startswith("execve("):
            report.append(f"  {(at - start) * 1000:8.1f} {took * 1000:6.1f}  [{pid}] {call[:100]}")
        last_end = max(last_end or 0.0, at + took)
        if re.match(r"^p?poll\(.*(-1|NULL)", call):
            report.append(f"  {(at - start) * 1000:8.1f}         [{pid}] {call[:100]} (the key wait)")
            break
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--binary", help="the program measured (default: BUILD/quelfar)")
    parser.add_argument("--before", help="another build's program, measured beside it")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--poll-us", type=int, default=1000, choices=range(1, 1000000), metavar="1..999999",
                        help="the time between two looks at the CRTCs")
    parser.add_argument("--kernel-arg", action="append", default=[], help="added to the guest kernel's command line")
    parser.add_argument("--trace", action="store_true",
                        help="after the rounds, one run of each under strace (strace on this machine)")
    parser.add_argument("--trace-ms", type=float, default=2.0,
                        help="with --trace, the calls and gaps between calls told: those of this many ms or more")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    binary = os.path.abspath(args.binary or os.path.join(build, "quelfar"))
    tools = [os.path.join(build, "floor-kms-frame"), os.path.join(build, "kms-first-frame")]
    for path in [binary] + tools + ([args.before] if args.before else []):
        if not os.access(path, os.X_OK):
            fail(f"no program at {path} (a build with -DQUELFAR_TOOLS=ON makes the tools)")
    needed = [("qemu-system-x86_64", "qemu-system-x86")] + ([("strace", "strace")] if args.trace else [])
    for command, package in needed:
        if shutil.which(command) is None:
            fail(f"{command} is missing: apt-get install {package}")
    if args.trace:
        tools.append(shutil.which("strace"))

    run_dir = os.path.join(build, "console-vm", "figures", str(os.getpid()))
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    programs = [("floor", "/bin/floor-kms-frame"), ("floor-cur", "/bin/floor-kms-frame current"),
                ("program", "/bin/quelfar")]
    if args.before:
        # Its own name in the guest's /bin, beside the program's.
        os.makedirs(os.path.join(run_dir, "before"))
        before = os.path.join(run_dir, "before", "quelfar-before")
        shutil.copy(args.before, before)
        tools.append(before)
        programs.append(("before", "/bin/quelfar-before"))

    vm = ConsoleVm(build, run_dir, binary, tools, args.kernel_arg)
    try:
        kernel = vm.run("uname -r")[0]
        console_crtcs = crtcs(vm)
        console_size = vm.screen_size(os.path.join(run_dir, "before.ppm"))
        frames = {}
        for name, path in programs:
            frames[name] = finished_frame(vm, name, path, console_crtcs, console_size, run_dir)
        if frames["floor"] is None:
            fail("the floor showed no KMS frame", vm)
        timed = [(name, path) for name, path in programs if frames[name] is not None]
        results = {name: [] for name, _ in timed}
        for n in range(args.rounds):
            for name, path in timed[n % len(timed):] + timed[:n % len(timed)]:
                results[name].append(timed_run(vm, name, path, frames[name], args.poll_us, console_crtcs,
                                               console_size, run_dir))
        traces = []
        if args.trace:
            for name, path in timed:
                traces += traced_run(vm, name, path, console_crtcs, console_size, run_dir, build, args.trace_ms)
                traces.append("")
    finally:
        vm.close()
        shutil.rmtree(run_dir, ignore_errors=True)

    print(f"The console through KMS: one VM (qemu {qemu_version()} under TCG, one processor, -vga std, "
          f"kernel {kernel}),")
    print(f"screen {console_size[0]} x {console_size[1]} before each run; {args.rounds} rounds, taking turns; "
          f"looks every {args.poll_us} us.")
    print()
    print(f"{'':10} {'first frame ms':>24} {'looks':>6} {'shown ms':>9} {'wakeups in 1 s':>16} {'processes':>9} "
          f"{'VT':>9} {'ratio':>6} {'rounds':>6}")
    floor_ms = statistics.median(r["first_frame_ms"] for r in results["floor"])
    for name, path in programs:
        if frames[name] is None:
            print(f"{name:10} showed no KMS frame ({path}: its CRTC still scans out the console's framebuffer)")
            continue
        ms = [r["first_frame_ms"] for r in results[name]]
        switches = [r["switches"] for r in results[name]]
        median = statistics.median(ms)
        in_rounds = statistics.median(r["first_frame_ms"] / f["first_frame_ms"]
                                      for r, f in zip(results[name], results["floor"]))
        print(f"{name:10} {median:9.1f} ({min(ms):6.1f} - {max(ms):6.1f}) "
              f"{statistics.median(r['looks'] for r in results[name]):6.0f} "
              f"{statistics.median(r['shown_ms'] for r in results[name]):9.1f} "
              f"{statistics.median(switches):6.0f} ({min(switches)} - {max(switches)}) "
              f"{max(r['processes'] for r in results[name]):9} "
              f"{'/'.join(sorted({r['vt'] for r in results[name]})):>9} "
              f"{median / floor_ms:6.2f} {in_rounds:6.2f}")
    print()
    print("first frame: median (min - max) from exec to the look that saw the finished frame scanned out;")
    print("looks: median of the looks at the CRTCs it took; shown: median to the first look that saw a new")
    print("framebuffer scanned out, whole or not; VT: tty1's display mode while the program waits;")
    print("wakeups: median (min - max) of the context switches of all threads over one second of the key wait,")
    print("of the program and the processes it started (processes: how many, at most);")
    print("ratio: the median first frame over the floor's; rounds: the median of each round's first frame")
    print("over the floor's in the same round. Every run ended by a key with status 0, tty1 back in text mode,")
    print("the CRTCs and the screen's size as before.")
    if traces:
        print()
        print("\n".join(traces))


def qemu_version():
    out = subprocess.run(["qemu-system-x86_64", "--version"], stdout=subprocess.PIPE, text=True).stdout
    match = re.search(r"version (\S+)", out)
    return match.group(1) if match else "?"


if __name__ == "__main__":
    main()
