#!/usr/bin/env bash
# The Windows stage of the test command. Cross-builds the client (brenmoor.exe, brenmoor-cli.exe)
# and the tests of its Windows layer with mingw-w64 (warnings are errors) with
# scripts/build-windows.sh, on top of the Windows libraries of scripts/windows-deps.sh (built
# once into a cache outside the repository), checks that brenmoor-cli.exe links no ImGui, GLFW
# or OpenGL (scripts/check-cli-links.sh), then runs under Wine:
#   1. the Windows layer's tests (console programs, no display);
#   2. brenmoor-cli.exe sync against the native dev server, over HTTP and over HTTPS with a test
#      CA trusted through the Windows certificate store, in a folder named with a space and "Ü",
#      of a playtest whose paths hold both: the files arrive byte for byte, a second sync
#      downloads nothing; a server certificate from another CA is refused; a non-ASCII argument
#      reaches the server as UTF-8; a folder link is left alone and nothing is written through
#      one; a new build comes as a delta (a changed pack) and a rename (a moved file); the files
#      come from an nginx content host that never sees the session; an OPENSSL_CONF that would
#      break TLS changes nothing;
#   3. brenmoor.exe from the release package (scripts/package.sh, made from this build) on a
#      private Xvfb display (windows/check-window.sh): the first start in an
#      empty folder writes client.ini and opens the 960 x 640 "Brenmoor" window (screenshot in
#      build-windows/wine-output/), and a broken client.ini ends it with status 1 and the message;
#   4. on the same display, a start with a session token against the dev server
#      (windows/check-logged-in.sh): the live event socket carries the token and stays open, the
#      window shows the playtest list instead of the log-in screen (screenshot beside the first),
#      and brenmoor-cli.exe playtests lists the playtest;
#   5. the same brenmoor.exe with the desktop at 200 % (windows/check-high-dpi.sh): a window twice
#      as large whose heading is twice as tall;
#   6. the package's installer (windows/check-installer.sh): silent install into the user's
#      programs folder with its shortcut and uninstall entry, the installed client's first start,
#      a silent upgrade that keeps the user's files, a silent uninstall that keeps them too.
# Each check is a named case (windows/cases.sh; those on the display in windows/display-cases.sh):
# a failure names its case, the later cases still run, and the stage ends listing the failed ones.
# Where Wine is missing, only the build and the link check run, and the run says so.
# The build, a private Wine prefix and the output of the runs live in build-windows/. The native
# dev server and brenmoor-fixture come from the g++ build (build/), built there when missing;
# BRENMOOR_DEVSERVER names another dev server, with its brenmoor-fixture beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows
out=$build/wine-output
jobs=$(nproc)

bash scripts/build-windows.sh
echo "built $build/bin/brenmoor.exe and $build/bin/brenmoor-cli.exe" >&2
rm -rf "$out"
mkdir -p "$out"
# shellcheck source=windows/cases.sh
source windows/cases.sh
export CASE_RESULTS=$out/cases.txt
: >"$CASE_RESULTS"
run_case CliLinks.NothingOfTheWindowInTheExe \
  bash scripts/check-cli-links.sh "$build/bin/brenmoor-cli.exe" x86_64-w64-mingw32-
# The release package of this build: its brenmoor.exe makes the first start below.
PACKAGES=windows bash scripts/package.sh
package=$(ls -t dist/brenmoor-*-windows-x86_64.zip | head -1)
installer=$(ls -t dist/brenmoor-*-windows-x86_64-setup.exe | head -1)

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "SKIPPED: Wine is not installed: the Windows tests and the runs of brenmoor.exe and" \
    "brenmoor-cli.exe under Wine did not run (only the Windows build did)" >&2
  finish_cases
  exit 0
fi

# Every run of Wine here and in the scripts started below goes through windows/wine.sh.
BRENMOOR_REAL_WINE=$(command -v wine)
export BRENMOOR_REAL_WINE
mkdir -p "$build/wine-shim"
ln -sf "$root/windows/wine.sh" "$build/wine-shim/wine"
export PATH=$build/wine-shim:$PATH
export WINEPREFIX=$build/wine-prefix
export WINEARCH=win64
export WINEDEBUG=-all
# Without Mono and Gecko: their installers would ask in a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The first start of a prefix takes a while; a prefix whose creation was cut short is made anew.
ready=$build/wine-prefix.ready
if [ ! -f "$ready" ]; then
  echo "creating the Wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  if ! wineboot -i </dev/null >"$build/wineboot.log" 2>&1 || ! wineserver -w; then
    cat "$build/wineboot.log" >&2
    exit 1
  fi
  touch "$ready"
fi

# One Wine server and its system processes for the console runs, so that each test program starts
# quickly. The system processes are started here, with no output attached: started by a test
# program they would hold its output open and stall ctest's reading of the test list.
wineserver -p
cleanup() {
  wineserver -k 2>/dev/null || true
  local pid
  for pid in "${devserver_pid:-}" "${nginx_pid:-}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

echo "=== Windows layer tests under Wine" >&2
run_case WindowsLayer.EveryTest ctest --test-dir "$build" --output-on-failure -j "$jobs"

# ---- brenmoor-cli.exe sync against the native dev server ----------------------------------------

devserver=${BRENMOOR_DEVSERVER:-}
if [ -z "$devserver" ]; then
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DBRENMOOR_WERROR=ON
  fi
  cmake --build build -j "$jobs" --target brenmoor-devserver brenmoor-fixture brenmoor-nginx
  devserver=$root/build/bin/brenmoor-devserver
fi
# Writes the server's state.json, and runs nginx as a content host; both are built beside the dev
# server.
fixture=$(dirname "$devserver")/brenmoor-fixture
nginx_host=$(dirname "$devserver")/brenmoor-nginx

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# A playtest whose paths hold spaces and non-ASCII letters, one file large enough to take several
# reads.
data=$out/server-data
game=$data/game
mkdir -p "$game/Mäp Data/Über Ordner" "$game/bin"
printf 'MZ stand-in game\n' >"$game/bin/game.exe"
printf 'Grüße aus Brenmoor\r\n' >"$game/Mäp Data/Über Ordner/Ünïcode notes.txt"
head -c 3000000 /dev/urandom >"$game/Mäp Data/big file.pak"
# A file that compression shrinks: it comes as zstd and is decoded by the Windows libcurl.
seq 1 40000 | sed 's/^/line of the map /' >"$game/Mäp Data/level.txt"
: >"$game/empty file"
# A game that crashes (windows/process_test_child.cpp, mode "crash"), for the crash report.
mkdir -p "$data/crashgame/bin"
cp "$build/bin/process_test_child.exe" "$data/crashgame/bin/crash.exe"
"$fixture" state "$data" --users guest,admin \
  --playtest alpha --name Alpha --folder game --command bin/game.exe \
  --playtest crash --name Crash --folder crashgame --command "bin/crash.exe crash"

# Starts the dev server on a free port (extra options in "$@"); sets $server_url. Its standard
# input is $devserver_input when set (the control channel of --faults), otherwise empty.
start_devserver() {
  local log=$out/devserver-$1.log
  shift
  # Made before the server starts: the background job's redirections may not have run yet when
  # the loop below first reads them.
  : >"$log.out"
  : >"$log"
  "$devserver" --data "$data" --listen 127.0.0.1:0 "$@" <"${devserver_input:-/dev/null}" >"$log.out" 2>"$log" &
  devserver_pid=$!
  for _ in $(seq 300); do
    server_url=$(sed -n 's/^listening on //p' "$log.out")
    [ -n "$server_url" ] && break
    kill -0 "$devserver_pid" 2>/dev/null || { cat "$log" >&2; fail "the dev server did not start"; }
    sleep 0.1
  done
  [ -n "$server_url" ] || fail "the dev server did not start listening"
  # The playtest is built at the start (its files hashed, compressed copies made): until then its
  # manifest is refused.
  for _ in $(seq 600); do
    grep -q '^build of alpha finished' "$log" && return
    sleep 0.1
  done
  cat "$log" >&2
  fail "the dev server did not build the playtest"
}

stop_devserver() {
  kill "$devserver_pid"
  wait "$devserver_pid" || true
  devserver_pid=
}

# Runs `brenmoor-cli.exe sync alpha` in folder $1; its output goes to $1.out and $1.err, with the
# line ends of Windows' text mode made Unix ones.
cli_sync() {
  local status=0
  (cd "$1" && wine "$build/bin/brenmoor-cli.exe" sync alpha) >"$1.out.crlf" 2>"$1.err" </dev/null || status=$?
  tr -d '\r' <"$1.out.crlf" >"$1.out"
  [ "$status" -eq 0 ] || { cat "$1.out" "$1.err" >&2; fail "brenmoor-cli.exe sync exited with $status"; }
}

# Two syncs in a fresh folder against $server_url: the first brings every file, the second none.
check_cli_sync() {
  local name=$1 folder="$out/cli $1 Ü"
  mkdir -p "$folder"
  printf '[client]\nserver_url=%s\nsession_token=guest-token\n' "$server_url" >"$folder/client.ini"
  cli_sync "$folder"
  grep -qx 'Sync complete: Alpha' "$folder.out" || { cat "$folder.out" >&2; fail "$name: no 'Sync complete'"; }
  diff -r "$game" "$folder/playtests/alpha" >&2 || fail "$name: the synced files differ from the server's"
  cli_sync "$folder"
  grep -qx 'Nothing to download' "$folder.out" || { cat "$folder.out" >&2; fail "$name: the second sync downloaded"; }
  echo "brenmoor-cli.exe sync over $name: every file byte for byte, nothing downloaded the second time" >&2
}

# The text that compression shrinks came as zstd (the sync above found it byte for byte).
check_compressed() {
  grep -q 'level\.txt (file, zstd)$' "$out/devserver-http.log" || fail "the text did not come compressed"
  echo "brenmoor-cli.exe decodes a zstd body (libcurl offers: zstd, br, gzip)" >&2
}

# Arguments arrive as UTF-8 from the UTF-16 command line (the ANSI argv would give "%DC" here):
# the client names the slug back whole before refusing it as a folder name.
check_utf8_argument() {
  local folder="$out/cli http Ü" status=0
  (cd "$folder" && wine "$build/bin/brenmoor-cli.exe" sync "Ünknown") >"$folder.unknown.out" 2>"$folder.unknown.err" \
    </dev/null || status=$?
  [ "$status" -eq 1 ] || { cat "$folder.unknown.err" >&2; fail "syncing an unknown playtest ended with $status, not 1"; }
  grep -q '^Sync failed: the playtest Ünknown has no safe folder name' "$folder.unknown.err" ||
    { cat "$folder.unknown.err" >&2; fail "the argument \"Ünknown\" did not arrive as UTF-8"; }
  echo "brenmoor-cli.exe passes a non-ASCII argument on as UTF-8" >&2
}

# Links in the playtest folder (Unix symbolic links, which Wine shows as reparse points like
# junctions): a folder link holding a file the manifest does not list is left as it is, and a
# link on the way to a manifest path fails the sync without writing through it.
check_links() {
  local folder="$out/cli http Ü" outside=$out/outside status=0
  mkdir -p "$outside/saves" "$outside/bin"
  printf 'a save\n' >"$outside/saves/slot.sav"
  printf 'old game\n' >"$outside/bin/game.exe"
  ln -s "$outside/saves" "$folder/playtests/alpha/Saved"
  cli_sync "$folder"
  [ -L "$folder/playtests/alpha/Saved" ] && grep -qx 'a save' "$outside/saves/slot.sav" ||
    fail "a sync removed a folder link or what it points at"
  mv "$folder/playtests/alpha/bin" "$out/bin-moved"
  ln -s "$outside/bin" "$folder/playtests/alpha/bin"
  (cd "$folder" && wine "$build/bin/brenmoor-cli.exe" sync alpha) >"$folder.link.out" 2>"$folder.link.err" </dev/null || status=$?
  [ "$status" -eq 1 ] && grep -q 'bin is a link; nothing is written through it' "$folder.link.err" ||
    { cat "$folder.link.err" >&2; fail "a link on the way to a manifest path did not fail the sync (status $status)"; }
  grep -qx 'old game' "$outside/bin/game.exe" && [ -L "$folder/playtests/alpha/bin" ] ||
    fail "a sync wrote through a link on the way to a manifest path"
  rm "$folder/playtests/alpha/bin" "$folder/playtests/alpha/Saved"
  mv "$out/bin-moved" "$folder/playtests/alpha/bin"
  echo "brenmoor-cli.exe leaves folder links alone and writes nothing through them" >&2
}

# A new build with 4 KiB changed in the middle of the 3 MB file and the notes moved to another
# folder: the pack comes as a delta (its chunk index, a range, the rest copied from the old file,
# which is replaced while no handle holds it) and the notes by a rename.
check_delta() {
  local folder="$out/cli http Ü"
  python3 -c 'import os, sys; f = open(sys.argv[1], "r+b"); f.seek(1500000); f.write(os.urandom(4096))' \
    "$game/Mäp Data/big file.pak"
  mv "$game/Mäp Data/Über Ordner/Ünïcode notes.txt" "$game/bin/Ünïcode notes.txt"
  rmdir "$game/Mäp Data/Über Ordner"
  curl -sS -X POST -H "Authorization: Bearer admin-token" "$server_url/api/admin/playtests/alpha/rebuild" >/dev/null
  for _ in $(seq 100); do
    curl -sS -H "Authorization: Bearer guest-token" "$server_url/api/playtests/alpha/manifest" |
      grep -q '"bin/[^"]*notes.txt"' && break
    sleep 0.1
  done
  cli_sync "$folder"
  diff -r "$game" "$folder/playtests/alpha" >&2 || fail "delta: the synced files differ from the server's"
  grep -q '^GET /api/playtests/alpha/chunks/[0-9a-f]* 200' "$out/devserver-http.log" ||
    fail "delta: the chunk index was not asked for"
  grep -q '^Reused 2\.[0-9] MiB of 2\.9 MiB from local files$' "$folder.out" ||
    { cat "$folder.out" >&2; fail "delta: the old pack and the moved notes were not reused"; }
  echo "brenmoor-cli.exe takes a changed pack as a delta and a moved file by a rename" >&2
}

# The library under Windows paths: the playtest in its own folder, listed with its size on disk.
check_installed() {
  local folder="$out/cli http Ü" bytes
  (cd "$folder" && wine "$build/bin/brenmoor-cli.exe" installed) >"$folder.installed.crlf" 2>"$folder.err" </dev/null ||
    { cat "$folder.err" >&2; fail "brenmoor-cli.exe installed failed"; }
  tr -d '\r' <"$folder.installed.crlf" >"$folder.installed"
  bytes=$(find "$folder/playtests/alpha" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  grep -qP "^alpha\tAlpha\t[0-9]+\t$bytes\t[A-Z]:\\\\.*\\\\playtests\\\\alpha$" "$folder.installed" ||
    { cat "$folder.installed" >&2; fail "brenmoor-cli.exe installed did not list alpha with its $bytes bytes and folder"; }
  echo "brenmoor-cli.exe installed: $(cut -f1,4,5 "$folder.installed")" >&2
}

# OpenSSL reads no configuration file: one that activates only the provider without algorithms
# (so that no TLS connection can be made) changes nothing for the client, while the system's curl,
# which reads it, fails.
check_hostile_openssl_conf() {
  cat >"$certs/hostile.cnf" <<'EOF'
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
null = null_sect
[null_sect]
activate = 1
EOF
  if OPENSSL_CONF=$certs/hostile.cnf curl -sS --cacert "$certs/ca.pem" -o /dev/null "$server_url/" 2>/dev/null; then
    fail "the configuration meant to break TLS did not break the system's curl: the check would prove nothing"
  fi
  export OPENSSL_CONF=$certs/hostile.cnf
  check_cli_sync "https with OPENSSL_CONF"
}

# The same server with a certificate from a CA that the store does not trust is refused.
check_untrusted_certificate() {
  local folder="$out/cli untrusted" status=0
  mkdir -p "$folder"
  printf '[client]\nserver_url=%s\nsession_token=guest-token\n' "$server_url" >"$folder/client.ini"
  (cd "$folder" && wine "$build/bin/brenmoor-cli.exe" sync alpha) >"$folder.out" 2>"$folder.err" </dev/null || status=$?
  [ "$status" -eq 1 ] && grep -q '^Sync failed: .*certificate' "$folder.err" ||
    { cat "$folder.err" >&2; fail "a server certificate from an untrusted CA was not refused (status $status)"; }
  [ ! -e "$folder/playtests/alpha/bin/game.exe" ] || fail "files were synced from a server with an untrusted certificate"
  echo "brenmoor-cli.exe refuses a certificate that the Windows store does not trust: $(head -1 "$folder.err")" >&2
}

# The files from a content host: nginx serving the dev server's content store, which never sees
# the session; the server sends no file.
check_content_host() {
  local folder="$out/cli content Ü"
  mkdir -p "$folder"
  printf '[client]\nserver_url=%s\nsession_token=guest-token\n' "$server_url" >"$folder/client.ini"
  cli_sync "$folder"
  diff -r "$game" "$folder/playtests/alpha" >&2 || fail "content host: the synced files differ from the server's"
  ! grep -q '^GET /api/playtests/alpha/files/' "$out/devserver-content.log" ||
    fail "content host: the server sent a file"
  grep -q '^GET /[0-9a-f][0-9a-f]/[0-9a-f]* 200 ' "$out/nginx/access.log" || fail "content host: nginx served nothing"
  ! grep -v ' auth=- cookie=- ' "$out/nginx/access.log" | grep -q . ||
    { cat "$out/nginx/access.log" >&2; fail "content host: nginx saw the session"; }
  echo "brenmoor-cli.exe syncs from an nginx content host: $(grep -c ' 200 ' "$out/nginx/access.log") objects" >&2
}

echo "=== brenmoor-cli.exe sync under Wine" >&2
start_devserver http
run_case CliSync.OverHttp check_cli_sync http
run_case CliSync.CompressedBodyDecoded check_compressed
run_case CliSync.NonAsciiArgumentAsUtf8 check_utf8_argument
run_case CliSync.FolderLinksLeftAlone check_links
run_case CliSync.DeltaAndRename check_delta
run_case CliInstalled.ListsTheLibrary check_installed
stop_devserver

"$nginx_host" "$out/nginx" --static "$out/content-store" >"$out/nginx.out" 2>"$out/nginx.err" &
nginx_pid=$!
for _ in $(seq 300); do
  content_url=$(sed -n 's/^listening on //p' "$out/nginx.out")
  [ -n "$content_url" ] && break
  sleep 0.1
done
[ -n "$content_url" ] || { cat "$out/nginx.err" >&2; fail "nginx did not start"; }
start_devserver content --content-store "$out/content-store" --content-url "$content_url"
run_case CliSync.FromAContentHost check_content_host
stop_devserver
kill "$nginx_pid"
wait "$nginx_pid" || true
nginx_pid=

# A throw-away CA and a certificate for 127.0.0.1 that it signed; the CA becomes a trusted root
# of the prefix's Windows certificate store.
certs=$out/certs
mkdir -p "$certs"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brenmoor test CA" \
  -keyout "$certs/ca.key" -out "$certs/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$certs/server.key" -out "$certs/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$certs/server.ext"
openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
  -days 2 -extfile "$certs/server.ext" -out "$certs/server.pem" 2>/dev/null
wine "$build/bin/trust_test_ca.exe" "$certs/ca.pem" </dev/null >&2

start_devserver https --tls-cert "$certs/server.pem" --tls-key "$certs/server.key"
run_case CliSync.OverHttpsWithTheWindowsStore check_cli_sync https
run_case CliSync.OpenSslConfigurationIgnored check_hostile_openssl_conf
stop_devserver

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$certs/stranger.key" -out "$certs/stranger.pem" 2>/dev/null
start_devserver untrusted --tls-cert "$certs/stranger.pem" --tls-key "$certs/stranger.key"
run_case CliSync.UntrustedCertificateRefused check_untrusted_certificate
stop_devserver

# ---- brenmoor.exe on a display ----------------------------------------------------------------

# The window run gets a Wine server of its own, started on the test display.
wineserver -k || true
wineserver -w
# The logged-in start (windows/check-logged-in.sh) runs against a dev server in fault mode, whose
# request log shows the live socket's token. Its control channel is a FIFO that this script keeps
# open, so that the server reads no end of input between the commands.
control=$out/devserver-logged-in.control
mkfifo "$control"
exec 8<>"$control"
devserver_input=$control
start_devserver logged-in --faults
devserver_input=
unzip -q -o "$package" -d "$out/package"
# A later version of the same programs, for the installer's upgrade.
version=$(basename "$installer" -windows-x86_64-setup.exe)
version=${version#brenmoor-}
upgrade_version=$version-upgrade
makensis -V2 -DVERSION="$upgrade_version" -DVERSION_NUMBERS=65535.0.0.0 -DPROGRAMS="$out/package" \
  -DICON="$root/client/assets/brenmoor.ico" -DOUTFILE="$out/brenmoor-upgrade-installer.exe" windows/installer/brenmoor.nsi
echo "=== brenmoor.exe under Wine on Xvfb (first start from $(basename "$package"))" >&2
PACKAGE_EXE=$out/package/brenmoor.exe BUILD_EXE=$build/bin/brenmoor.exe \
  BUILD_CLI_EXE=$build/bin/brenmoor-cli.exe OUT=$out SERVER_URL=$server_url \
  SERVER_LOG=$out/devserver-logged-in.log CONTROL=$control INSTALLER=$installer \
  UPGRADE_INSTALLER=$out/brenmoor-upgrade-installer.exe UPGRADE_VERSION=$upgrade_version \
  client/src/interface/window/run-on-xvfb.sh bash windows/display-cases.sh 8>&- ||
  echo "FAILED Window.TheDisplayRun" >>"$CASE_RESULTS"
stop_devserver
exec 8>&-
finish_cases
