#!/bin/sh
# wine_run.sh PREFIX PROGRAM [ARG...]: runs the Windows program PROGRAM under wine in the wine
# prefix PREFIX (made on first use), with wine's own messages off; its exit status is the
# program's. The tests' emulator (CMAKE_CROSSCOMPILING_EMULATOR).
#   wine_run.sh PREFIX --start   makes the prefix if need be, ends any wineserver left running for
#                                it and starts one that stays (wineserver -p) on the caller's
#                                DISPLAY, so each later run starts in a fraction of a second
#   wine_run.sh PREFIX --stop    ends that wineserver and every process of it, and waits until
#                                it is gone
# Wine's home is PREFIX/home: its HOME and XDG folders point there, so that nothing wine does
# (fontconfig's cache, the prefix's links to the user's folders) reaches the caller's home; its
# TMPDIR is PREFIX/tmp, where the wineserver makes the folder of its socket.
# Wine's menu builder is off: it would write desktop entries and icons for every shortcut that
# an installer makes.
set -eu
fail() {
  echo "wine_run.sh: $*" >&2
  exit 1
}
[ $# -ge 2 ] || fail "usage: wine_run.sh PREFIX --start | --stop | PROGRAM [ARG...]"
WINEPREFIX=$1
shift
case $WINEPREFIX in
  /*) ;;
  *) WINEPREFIX=$(pwd)/$WINEPREFIX ;;
esac
home=$WINEPREFIX/home
export WINEPREFIX WINEDEBUG=-all HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" TMPDIR="$WINEPREFIX/tmp"
mkdir -p "$home" "$TMPDIR"
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Debian's wine64 has its loader and server under /usr/lib/wine; the wine package adds `wine`
# and `wineserver` to the PATH.
if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
elif command -v wine64 > /dev/null 2>&1; then
  wine=$(command -v wine64)
elif command -v wine > /dev/null 2>&1; then
  wine=$(command -v wine)
else
  fail "wine not found: apt-get install wine64 wine"
fi
if command -v wineserver > /dev/null 2>&1; then
  wineserver=$(command -v wineserver)
elif [ -x /usr/lib/wine/wineserver64 ]; then
  wineserver=/usr/lib/wine/wineserver64
elif [ -x /usr/lib/wine/wineserver ]; then
  wineserver=/usr/lib/wine/wineserver
else
  fail "wineserver not found: apt-get install wine"
fi
# The loader starts this server too when none runs for the prefix.
export WINESERVER="$wineserver"

# The live processes of wine in the prefix (its loader, its programs and services, its server),
# known by their WINEPREFIX; this script and its shell are not wine's.
prefix_processes() {
  for entry in /proc/[0-9]*; do
    case $(readlink "$entry/exe" 2> /dev/null) in
      */wine64 | */wine | */wine64-preloader | */wine-preloader | */wineserver*) ;;
      *) continue ;;
    esac
    tr '\0' '\n' < "$entry/environ" 2> /dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${entry#/proc/}"
  done
  return 0
}

# Ends the prefix's wineserver, if one runs, and every process of it, and waits until they are
# gone. wineserver -k ends with 1 when no server runs for the prefix; -w ends once none does. A
# service that was still starting as the server ended (wine's services start theirs one after
# another) was not yet the server's, and would start a server of its own and stay: it goes too.
stop_server() {
  tries=0
  while :; do
    status=0
    "$wineserver" -k > /dev/null 2>&1 || status=$?
    [ $status = 0 ] || [ $status = 1 ] || fail "wineserver -k ended with status $status ($wineserver)"
    "$wineserver" -w > /dev/null 2>&1 || fail "wineserver -w: the wineserver of $WINEPREFIX did not end"
    left=$(prefix_processes)
    [ -n "$left" ] || return 0
    tries=$((tries + 1))
    [ $tries -le 50 ] || fail "processes of $WINEPREFIX did not end: $left"
    # shellcheck disable=SC2086  # a list of process ids
    kill -KILL $left 2> /dev/null || true
    sleep 0.1
  done
}

case "$1" in
  --start)
    # A prefix made with another home links its user's folders (Desktop, Documents) there: it is
    # made again.
    if [ -f "$WINEPREFIX/system.reg" ] && [ "$(cat "$WINEPREFIX/home-made-with" 2> /dev/null)" != "$home" ]; then
      stop_server
      find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name home ! -name tmp -exec rm -rf {} +
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      DISPLAY= "$wine" wineboot -i > "$home/wineboot.log" 2>&1 < /dev/null ||
        fail "wineboot -i could not make the prefix $WINEPREFIX: $(tail -5 "$home/wineboot.log")"
      echo "$home" > "$WINEPREFIX/home-made-with"
    fi
    # The prefix's making leaves its wineserver and services behind, started with no display, and
    # an earlier run may have left one started on another display: it goes, so that the server
    # below starts its own desktop on the caller's.
    stop_server
    # It holds none of the caller's streams, or a caller waiting for their end would wait for it.
    "$wineserver" -p > /dev/null 2>&1 < /dev/null || fail "wineserver -p did not start a server ($wineserver)"
    # The first program of a wineserver starts wine's services (services.exe, winedevice.exe),
    # which live as long as it and keep the streams they were given: here, none of the caller's.
    status=0
    "$wine" cmd.exe /c exit > "$home/first-program.log" 2>&1 < /dev/null || status=$?
    [ $status = 0 ] || fail "wine cmd.exe /c exit ended with status $status in $WINEPREFIX: $(tail -5 "$home/first-program.log")"
    ;;
  --stop)
    stop_server
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
