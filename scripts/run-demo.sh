#!/usr/bin/env bash
# Builds the client and the dev server (with brenmoor-fixture, which writes the demo's state;
# nothing else), starts the dev server on the demo data in ./demo and runs the client in
# ./demo/client against it. The server stops when this script ends. It also serves the client
# itself for self-updates: the Linux one at /download/brenmoor and, when the Windows executable
# is already built (build-windows/bin/brenmoor.exe) or DEMO_WINDOWS=1 asks for it (the first
# such run cross-builds the Windows libraries: many minutes, see README.md), the Windows one at
# /download/brenmoor.exe.
#
# ./demo is created on the first run and kept afterwards (delete it to start afresh). The
# server writes its log to demo/devserver.log.
set -euo pipefail
cd "$(dirname "$0")/.."

LISTEN=127.0.0.1:8080
URL=http://$LISTEN

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target brenmoor brenmoor-cli brenmoor-devserver brenmoor-fixture
downloads=(--client-download build/bin/brenmoor)
windows_client=build-windows/bin/brenmoor.exe
if [ "${DEMO_WINDOWS:-0}" = 1 ]; then
  if ! bash scripts/build-windows.sh brenmoor; then
    echo "the Windows client did not build" >&2
  fi
fi
if [ -f "$windows_client" ]; then
  downloads+=(--windows-client-download "$windows_client")
  echo "serving the Windows client $windows_client at $URL/download/brenmoor.exe"
else
  echo "no Windows client built: $URL/download/brenmoor.exe serves the Linux client (DEMO_WINDOWS=1 builds it)"
fi

if [ ! -f demo/server/state.json ]; then
  bash devserver/demo/make-demo.sh demo
fi
mkdir -p demo/client
if [ ! -f demo/client/client.ini ]; then
  printf '[client]\r\nserver_url=%s\r\n' "$URL" >demo/client/client.ini
fi

if curl -s -o /dev/null --max-time 2 "$URL/"; then
  echo "something already listens on $LISTEN; stop it first" >&2
  exit 1
fi

build/bin/brenmoor-devserver --data demo/server --listen "$LISTEN" "${downloads[@]}" >>demo/devserver.log 2>&1 &
SERVER_PID=$!
stop_server() {
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Wait until the server answers (or has died).
for _ in $(seq 1 50); do
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "the dev server did not start; the end of demo/devserver.log:" >&2
    tail -n 20 demo/devserver.log >&2
    exit 1
  fi
  curl -s -o /dev/null --max-time 1 "$URL/" && break
  sleep 0.2
done
echo "dev server: $URL (log: demo/devserver.log; demo users: devserver/demo/README.md)"

if [ ! -x build/bin/brenmoor ]; then
  echo "the client (build/bin/brenmoor) is not built yet; serving until Ctrl-C"
  wait "$SERVER_PID"
  exit $?
fi
cd demo/client
../../build/bin/brenmoor
