#!/bin/sh
# wine_run.sh PREFIX PROGRAM [ARG...]: runs the Windows program PROGRAM under wine in the wine
# prefix PREFIX (made on first use), with wine's own messages off; its exit status is the
# program's. The tests' emulator (CMAKE_CROSSCOMPILING_EMULATOR).
#   wine_run.sh PREFIX --start   makes the prefix if need be and starts a wineserver that stays
#                                (wineserver -p), so each later run starts in a fraction of a second
#   wine_run.sh PREFIX --stop    ends that wineserver (wineserver -k)
set -eu
WINEPREFIX=$1
shift
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko installers: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
case "${1:-}" in
  --start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      DISPLAY= "$wine" wineboot -i > /dev/null 2>&1 < /dev/null
      # The prefix's making leaves its wineserver and services behind, started with no display:
      # they go, so that the server below starts its own on the caller's.
      wineserver -k 2> /dev/null || true
      wineserver -w 2> /dev/null || true
    fi
    # It holds none of the caller's streams, or a caller waiting for their end would wait for it.
    # One already running for the prefix (an earlier run not ended) is as good.
    wineserver -p > /dev/null 2>&1 < /dev/null || true
    # The first program of a wineserver starts wine's services (services.exe, winedevice.exe),
    # which live as long as it and keep the streams they were given: here, none of the caller's.
    "$wine" cmd.exe /c exit > /dev/null 2>&1 < /dev/null
    ;;
  --stop)
    wineserver -k 2> /dev/null || true
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
