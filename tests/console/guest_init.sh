#!/bin/busybox sh
# The init of the tests' console VM (tests/support/console_vm.hpp): mounts what a console needs,
# loads the display's modules, so that fbcon holds the VTs, and then runs the lines that the
# test sends on the serial line, one at a time, each as shell code. Every line it writes to the
# serial line for the test starts with "quelfar-vm:"; everything else there is for a person
# reading the log.
#
#   quelfar-vm: ready          the console is up and the next line is read
#   quelfar-vm: done STATUS    the line before has run, with that status; its output came first
#   quelfar-vm: exit STATUS    the program started by run_on_tty1 has ended (at any time)
/bin/busybox mkdir -p /bin /proc /sys /dev /tmp
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Each with the parameters that the kernel's command line gives it (drm.edid_firmware=..., say),
# which insmod, unlike modprobe, does not read there itself.
for module in $(cat /etc/console-vm-modules); do
    name=$(basename "$module" .ko | tr - _)
    parameters=
    for word in $(cat /proc/cmdline); do
        case "$word" in "$name".*) parameters="$parameters ${word#"$name".}" ;; esac
    done
    insmod "$module" $parameters || echo "quelfar-vm: cannot load $module" >/dev/ttyS0
done
# What of the display the program finds (quelfar_vm.display= on the kernel's command line): the
# card and the framebuffer device (kms, the default), the framebuffer device alone (fbdev), or
# neither (cells: a console whose display the program cannot take, only its text cells).
case " $(cat /proc/cmdline) " in
    *" quelfar_vm.display=cells "*) rm -rf /dev/dri /dev/fb[0-9]* ;;
    *" quelfar_vm.display=fbdev "*) rm -rf /dev/dri ;;
esac
# A user besides root, who owns tty1 as after a login there.
echo 'root:x:0:0::/:/bin/sh' >/etc/passwd
echo 'user:x:1000:1000::/tmp:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nuser:x:1000:\n' >/etc/group
chown 1000:1000 /dev/tty1
# The kernel's own messages from here on stay out of the protocol.
dmesg -n 1
exec </dev/ttyS0 >/dev/ttyS0 2>&1
stty -echo -onlcr

# Runs "$@" on tty$1, with that VT as its controlling terminal, in a session of its own, and says
# its pid ("quelfar-vm: pid PID"); its end is said as "quelfar-vm: exit STATUS" when it comes.
run_on_tty() {
    tty=/dev/tty$1
    shift
    rm -f /tmp/program-pid
    mkfifo /tmp/program-pid
    (
        sh -c 'echo $$ >/tmp/program-pid; exec setsid -c "$@"' sh "$@" <"$tty" >"$tty" 2>&1
        echo "quelfar-vm: exit $?"
    ) &
    read -r program_pid </tmp/program-pid
    echo "quelfar-vm: pid $program_pid"
}
run_on_tty1() {
    run_on_tty 1 "$@"
}

# Waits until no process named $1 is left, at most about $2 seconds.
await_none() {
    tries=$(($2 * 100))
    while pidof "$1" >/dev/null; do
        [ "$tries" -gt 0 ] || return 1
        usleep 10000
        tries=$((tries - 1))
    done
}

# Waits until the console shows VT $1, at most about $2 seconds.
await_vt() {
    tries=$(($2 * 100))
    until [ "$(cat /sys/class/tty/tty0/active)" = "tty$1" ]; do
        [ "$tries" -gt 0 ] || return 1
        usleep 10000
        tries=$((tries - 1))
    done
}

# Waits until process $1 sleeps in a poll (a limit of -1, as an int) or a ppoll with no time
# limit, as the wait for a key
# does, or is gone: at most about $2 seconds. Says "quelfar-vm: asleep" or "quelfar-vm: awake".
await_sleep() {
    tries=$(($2 * 100))
    while [ "$tries" -gt 0 ] && [ -e "/proc/$1" ]; do
        read -r call a1 a2 limit rest <"/proc/$1/syscall" 2>/dev/null
        case "$call:$limit" in
            7:0xffffffff | 7:0xffffffffffffffff | 271:0x0)
                echo "quelfar-vm: asleep"
                return 0
                ;;
        esac
        usleep 10000
        tries=$((tries - 1))
    done
    echo "quelfar-vm: awake"
    return 1
}

# Waits until process $1 has a child, at most about $2 seconds, and says its pid
# ("quelfar-vm: child PID").
child_of() {
    tries=$(($2 * 100))
    while [ "$tries" -gt 0 ]; do
        for stat in /proc/[0-9]*/stat; do
            read -r pid comm state parent rest <"$stat" 2>/dev/null
            if [ "$parent" = "$1" ]; then
                echo "quelfar-vm: child $pid"
                return 0
            fi
        done
        usleep 10000
        tries=$((tries - 1))
    done
    return 1
}

# Waits until process $1 sleeps in a read, at most about $2 seconds.
await_read() {
    tries=$(($2 * 100))
    while [ "$tries" -gt 0 ]; do
        read -r call rest <"/proc/$1/syscall" 2>/dev/null
        [ "$call" = 0 ] && return 0
        usleep 10000
        tries=$((tries - 1))
    done
    return 1
}

# Waits until process $1 is stopped, at most about $2 seconds.
await_stop() {
    tries=$(($2 * 100))
    while [ "$tries" -gt 0 ]; do
        read -r pid comm state rest <"/proc/$1/stat" 2>/dev/null
        [ "$state" = T ] && return 0
        usleep 10000
        tries=$((tries - 1))
    done
    return 1
}

echo "quelfar-vm: ready"
while IFS= read -r line; do
    eval "$line"
    echo "quelfar-vm: done $?"
done
