#!/bin/sh
# Wine for the Windows stage's runs, with its loader's address layout fixed. Debian's wine64 comes
# without Wine's preloader, the program that reserves the addresses Windows expects before
# anything else is mapped: its loader is linked at 0x7d000000 and the kernel starts the loader's
# heap at a random distance above it, now and then reaching 0x7ffe0000, where Wine maps the shared
# user data page. Wine then ends before the program starts ("failed to map the shared user data",
# about one start in 300; a test that fails at once with no output). Without address
# randomisation the heap starts right after the loader. The randomisation of the Windows
# program's own memory is Wine's and is not changed.
# The real wine: $BRENMOOR_REAL_WINE (scripts/test-windows.sh puts this script first on PATH as
# "wine"), else the first wine on PATH.
wine=${BRENMOOR_REAL_WINE:-$(command -v wine)}
exec setarch "$(uname -m)" -R "$wine" "$@"
