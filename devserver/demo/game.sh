#!/bin/sh
# A stand-in game for the demo: it shows what it was started with, then talks on standard
# output and standard error every two seconds until it is stopped.
borderless=no
width=unset
height=unset
name=unset
extra=
while [ $# -gt 0 ]; do
  case "$1" in
    -borderless) borderless=yes ;;
    -width) width=${2:-}; [ $# -gt 1 ] && shift ;;
    -height) height=${2:-}; [ $# -gt 1 ] && shift ;;
    -name) name=${2:-}; [ $# -gt 1 ] && shift ;;
    *) extra="$extra $1" ;;
  esac
  shift
done

echo "demo game started in $(pwd)"
echo "player: $name, window: ${width}x${height}, borderless: $borderless"
echo "other arguments:${extra:- none}"
if [ -f init.txt ]; then
  echo "init.txt:"
  sed 's/^/  /' init.txt
else
  echo "no init.txt"
fi
echo "$(find . -type f | wc -l) files in the playtest folder"

trap 'echo "demo game stopped"; exit 0' TERM INT HUP
tick=0
while :; do
  tick=$((tick + 1))
  echo "tick $tick: simulating the world"
  if [ $((tick % 3)) -eq 0 ]; then
    echo "tick $tick: warning: the demo game has nothing to render" >&2
  fi
  sleep 2
done
