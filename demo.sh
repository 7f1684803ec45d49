#!/usr/bin/env bash
# Builds tpurg, lays out a fresh demo BBS in demo-bbs/ and shows a purge in
# three steps: the preview (/LIST), the purge itself with a backup, and the
# report it wrote. Every user at or below security 10 who has not called for
# a year goes. Run it again for a fresh tree.
set -euo pipefail
cd "$(dirname "$0")"
tools/prerequisites.sh demo

# Its own build tree, without the tests (and so without GoogleTest); the build
# log is shown only when the build fails.
build=build-demo
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTPURG_TESTS=OFF &&
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tpurg make_demo_bbs cp437_to_utf8; } >"$log" 2>&1; then
  cat "$log"
  echo "demo.sh: the build failed (log above, also in $log)" >&2
  exit 1
fi

rm -rf demo-bbs
"$build/make_demo_bbs" demo-bbs
echo "It holds 60 user records, one of them a free slot, so a run visits 59 users; their"
echo "last calls lie between 30 days ahead and 4000 days back, and a few never called."
cd demo-bbs/Tarn
tpurg=../../$build/tpurg
switches=(NETWORKID=1 /NOTCALLED=365 /MAXSECURITY=10)

# Piped through cat, tpurg prints plain lines, so each step stays on the
# screen below the one before instead of redrawing it.
echo
echo "Each run shows the banner twice, as the program always has: when it starts, and"
echo "again once it has loaded the BBS's configuration. On a terminal the second drawing"
echo "takes the place of the first; in these plain lines both stay."
echo
echo "==== 1. Preview: who would go (nothing is changed)"
echo "\$ $tpurg ${switches[0]} /LIST ${switches[*]:1}"
"$tpurg" "${switches[0]}" /LIST "${switches[@]:1}" | cat
echo "(A day count too wide for its three columns is printed whole after a %. A user"
echo " who never called counts from day 0 of the calendar, 31 December 1899, so the count"
echo " is today's day number: $(( ( $(date -u -d "$(date +%F)" +%s) - $(date -u -d 1899-12-31 +%s) ) / 86400 )).)"
echo
echo "==== 2. The purge, with a backup of userfile.dat and email.dat"
echo "\$ $tpurg ${switches[0]} /BATCH /BACKUP ${switches[*]:1}"
"$tpurg" "${switches[0]}" /BATCH /BACKUP "${switches[@]:1}" | cat
echo
echo "==== 3. The report, demo-bbs/Tarn/tpurg.txt"
echo "(it keeps the BBS's code page 437 bytes; shown here in UTF-8, with any control"
echo " byte shown as its PC glyph, so nothing in it can act on the terminal)"
"../../$build/cp437_to_utf8" tpurg.txt
echo
echo "Backups: demo-bbs/Tarn/Data/userfile.bak, demo-bbs/Tarn/mail/email.bak. ./demo.sh lays out a fresh tree."
echo "The manual: man -l doc/tpurg.1 (with the man-db package); the worked example: doc/demo.md."
