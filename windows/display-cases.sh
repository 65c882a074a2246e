#!/usr/bin/env bash
# The Windows stage's cases on a display (scripts/test-windows.sh runs this on a private Xvfb
# display): the first start, the logged-in start, the desktop at 200 % and the installer. What they
# need comes in the environment that scripts/test-windows.sh exports:
#   PACKAGE_EXE (brenmoor.exe of the release package), BUILD_EXE, BUILD_CLI_EXE, OUT,
#   SERVER_URL and SERVER_LOG (the fault-mode dev server and its log), CONTROL (its control FIFO),
#   INSTALLER, UPGRADE_INSTALLER, UPGRADE_VERSION, CASE_RESULTS.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=windows/cases.sh
source windows/cases.sh

run_case Window.FirstStartAndABrokenIni bash windows/check-window.sh "$PACKAGE_EXE" "$OUT"
run_case Window.LoggedInStart bash windows/check-logged-in.sh "$BUILD_EXE" "$BUILD_CLI_EXE" "$OUT" \
  "$SERVER_URL" "$SERVER_LOG" "$CONTROL"
run_case Window.HighDpiDesktop bash windows/check-high-dpi.sh "$PACKAGE_EXE" "$OUT"
run_case Installer.InstallUpgradeUninstall bash windows/check-installer.sh "$INSTALLER" \
  "$UPGRADE_INSTALLER" "$UPGRADE_VERSION" "$OUT"
