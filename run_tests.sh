#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UBSan), checks
# the formatting and the layers, and runs every test in both builds, then the
# fuzz targets. TPURG_JOBS sets the number of parallel jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")"
tools/prerequisites.sh tests
jobs=${TPURG_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Both checks read the project's own source folders, as tools/check_layers.py
# lists them, never a build tree or the demo's BBS, with or without git.
echo "== format check"
files=$(python3 tools/check_layers.py --list)
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
echo "== layer check"
python3 tools/check_layers.py

# Every option is given, so a build tree configured otherwise before (by
# hand, say, without the tests) is set right; a tree without tests fails.
for variant in build build-asan; do
  sanitize=OFF
  [ "$variant" = build-asan ] && sanitize=ON
  echo "== $variant"
  cmake -S . -B "$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTPURG_TESTS=ON \
    -DTPURG_SANITIZE="$sanitize" -DTPURG_FUZZ=OFF >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ctest --output-on-failure --no-tests=error -j "$jobs")
done
echo "== build-fuzz (clang, libFuzzer: each target runs for a bounded time)"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTPURG_FUZZ=ON \
  -DTPURG_TESTS=OFF -DTPURG_SANITIZE=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
(cd build-fuzz && ctest --output-on-failure --no-tests=error -j "$jobs" -R '^fuzz\.')
echo "== all tests passed"
