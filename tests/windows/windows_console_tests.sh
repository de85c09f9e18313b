#!/bin/sh
# windows_console_tests.sh WINDOWS_BUILD NATIVE_BUILD PREFIX: the Windows console host end to
# end: quelfar.com under wine without an X display, in a tmux pane, the wine prefix PREFIX with
# its own wineserver for the run. Its rows are compared with those the terminal host (the native
# NATIVE_BUILD/quelfar) shows in a pane of the same size; keys end it with status 0 and leave the
# terminal's modes and screen as they were, as does a crash; redirected standard input ends the wait.
# Its files and tmux's sockets are in a folder under NATIVE_BUILD; tmux reads no configuration.
set -u
windows_build=$1
native_build=$2
prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_run="sh $here/wine_run.sh $prefix"
work=$(mktemp -d "$(cd "$native_build" && pwd)/windows-console.XXXXXX") || exit 1
# A socket's path must fit in 108 bytes.
[ ${#work} -le 90 ] || { echo "FAIL: the build's path is too long for tmux's socket: $work"; rm -rf "$work"; exit 1; }
pane_number=0
socket=$work/tmux-0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmux_() { tmux -f /dev/null -S "$socket" "$@"; }
cleanup() {
  tmux_ kill-server 2> /dev/null
  $wine_run --stop || echo "FAIL: the wineserver did not stop"
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export LC_ALL=C.UTF-8

# modes_after.sh FILE, run in a pane once the program has ended: writes the terminal's modes to
# FILE once wine's console host for the pane (conhost.exe) has ended too, as it puts the
# terminal's modes back at its end, which can come after the program's (up to 10 s).
cat > "$work/modes_after.sh" << 'EOF'
terminal=$(tty)
i=0
while [ $i -lt 1000 ] && ps -o stat=,comm= -t "$terminal" | awk '$1 !~ /^Z/ && $2 == "conhost.exe"' | grep -q .; do
  sleep 0.01
  i=$((i + 1))
done
stty -g > "$1"
EOF

# start_pane COMMAND: starts COMMAND in a new 100 x 35 pane, as a shell would, and waits until
# the pane shows the key prompt (up to 20 s); the pane's text is then in $work/pane.
start_pane() {
  # Each pane on a server of its own: a server just ended may still hold its socket.
  tmux_ kill-server 2> /dev/null
  pane_number=$((pane_number + 1))
  socket=$work/tmux-$pane_number
  rm -f "$work/status" "$work/before" "$work/after"
  tmux_ new-session -d -x 100 -y 35 \
    "echo marker-before; stty -g > $work/before; $1; echo \$? > $work/status; sh $work/modes_after.sh $work/after; exec sleep infinity"
  i=0
  while [ $i -lt 200 ]; do
    tmux_ capture-pane -p > "$work/pane" 2> /dev/null
    grep -q "PRESS ANY KEY TO CONTINUE" "$work/pane" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
# Waits up to 10 s for the run in the pane to end; its status is then in $work/status.
wait_end() {
  i=0
  while [ $i -lt 100 ]; do
    [ -s "$work/status" ] && [ -s "$work/after" ] && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

$wine_run --start || { echo "FAIL: the wineserver did not start"; exit 1; }

# The terminal host's rows, for comparison.
start_pane "env TERM=tmux-256color $native_build/quelfar" || fail "the terminal host shows no prompt"
cp "$work/pane" "$work/terminal-host"
tmux_ send-keys a
wait_end || fail "the terminal host did not end"

# The console host: the rows of the terminal host. The graph's rows and the prompt's must be the
# same. Wine's console on a Unix terminal passes the sequences through to the terminal, but keeps
# them as plain characters in its own screen buffer and draws parts of that buffer over the
# terminal's picture again, which cuts some text rows short (the same bytes written by `cat`
# show every row whole): each other row must be the terminal host's row or, cut short, a start
# of it that is not empty where the row is not.
start_pane "$wine_run $windows_build/quelfar.com" || fail "the console shows no prompt: $(cat "$work/pane")"
row=1
cut_short=""
while [ $row -le 35 ]; do
  expected=$(sed -n "${row}p" "$work/terminal-host")
  shown=$(sed -n "${row}p" "$work/pane")
  case $row in
    1 | 2 | 3 | 4 | 5 | 6 | 14) [ "$shown" = "$expected" ] || fail "row $row is '$shown', not '$expected'" ;;
    *)
      if [ "$shown" != "$expected" ]; then
        case $expected in
          "$shown"*) [ -n "$shown" ] && cut_short="$cut_short $row" || fail "row $row is empty, not '$expected'" ;;
          *) fail "row $row is '$shown', not '$expected'" ;;
        esac
      fi
      ;;
  esac
  row=$((row + 1))
done
[ -n "$cut_short" ] && echo "rows cut short by wine's console:$cut_short"
grep -q "Double Integral" "$work/pane" || fail "no title"
tmux_ send-keys a
wait_end || fail "a did not end it"

# Keys end it with status 0; the terminal's modes and its screen come back. Ctrl-C among them:
# wine's console leaves the terminal's interrupt character on, so it arrives as the console's
# Ctrl-C event, which the console host takes as the key.
for key in a Escape F1 Up M-x C-c; do
  start_pane "$wine_run $windows_build/quelfar.com" || { fail "$key: no prompt"; continue; }
  tmux_ send-keys "$key"
  if ! wait_end; then
    fail "$key did not end it"
    continue
  fi
  [ "$(cat "$work/status")" = 0 ] || fail "$key: exit status $(cat "$work/status")"
  cmp -s "$work/before" "$work/after" ||
    fail "$key: the terminal's modes are $(cat "$work/after") after it, $(cat "$work/before") before"
  tmux_ capture-pane -p > "$work/pane"
  grep -q marker-before "$work/pane" || fail "$key: the screen before it did not come back"
  grep -q "PRESS ANY KEY" "$work/pane" && fail "$key: the lesson's screen stayed"
done

# A crash on the graphics screen (windows_console_crash.exe, a test build's program) puts the
# screen back before it ends the process: an access violation ends it with the exception's code
# (0xC0000005, of which the shell sees the low byte), a stack exhausted past the room for the
# exception with 1, as wine ends such a process.
crash_program=$windows_build/windows_console_crash.exe
[ -f "$crash_program" ] || fail "no $crash_program: the Windows build has no tests"
for crash in access:5 stack:1; do
  kind=${crash%%:*}
  tmux_ kill-server 2> /dev/null
  pane_number=$((pane_number + 1))
  socket=$work/tmux-$pane_number
  rm -f "$work/status" "$work/before" "$work/after"
  tmux_ new-session -d -x 100 -y 35 \
    "echo marker-before; stty -g > $work/before; $wine_run $crash_program $kind; echo \$? > $work/status; sh $work/modes_after.sh $work/after; exec sleep infinity"
  if ! wait_end; then
    fail "crash by $kind: it did not end"
    continue
  fi
  [ "$(cat "$work/status")" = "${crash#*:}" ] || fail "crash by $kind: exit status $(cat "$work/status")"
  cmp -s "$work/before" "$work/after" ||
    fail "crash by $kind: the terminal's modes are $(cat "$work/after") after it, $(cat "$work/before") before"
  tmux_ capture-pane -p > "$work/pane"
  grep -q marker-before "$work/pane" || fail "crash by $kind: the screen before it did not come back"
done

# Typed in the shell with standard input redirected: the lesson is drawn on the console and the
# first byte of the input ends the wait, with status 0.
printf 'x' > "$work/input"
tmux_ kill-server 2> /dev/null
pane_number=$((pane_number + 1))
socket=$work/tmux-$pane_number
rm -f "$work/status" "$work/after"
tmux_ new-session -d -x 100 -y 35 \
  "$wine_run $windows_build/quelfar.com < $work/input; echo \$? > $work/status; sh $work/modes_after.sh $work/after; exec sleep infinity"
if wait_end; then
  [ "$(cat "$work/status")" = 0 ] || fail "with standard input redirected: status $(cat "$work/status")"
else
  fail "with standard input redirected it did not end"
fi

[ $failures = 0 ] && echo "windows console: all passed"
[ $failures = 0 ]
