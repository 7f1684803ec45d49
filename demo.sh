#!/usr/bin/env bash
# Builds tpurg, lays out a fresh demo BBS and purges it: every user at or
# below security 10 who has not called for a year goes. Shows the report.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target tpurg make_demo_bbs
rm -rf demo-bbs
build/make_demo_bbs demo-bbs
cd demo-bbs/Tarn
../../build/tpurg NETWORKID=1 /BATCH /NOTCALLED=365 /MAXSECURITY=10
echo
echo "---- tpurg.txt (the report keeps the BBS's code page 437 bytes; shown here in UTF-8) ----"
if command -v iconv >/dev/null 2>&1; then iconv -f CP437 -t UTF-8 tpurg.txt; else cat tpurg.txt; fi
