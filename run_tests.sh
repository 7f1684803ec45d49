#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UBSan), checks
# the formatting, and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")"
tools/prerequisites.sh tests
jobs=$(nproc 2>/dev/null || echo 2)

echo "== format check"
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror $files
echo "== layer check"
python3 tools/check_layers.py

for variant in build build-asan; do
  extra=()
  [ "$variant" = build-asan ] && extra=(-DTPURG_SANITIZE=ON)
  echo "== $variant"
  cmake -S . -B "$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ctest --output-on-failure -j "$jobs")
done
echo "== build-fuzz (clang, libFuzzer: each target runs for a bounded time)"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTPURG_FUZZ=ON -DTPURG_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
(cd build-fuzz && ctest --output-on-failure -j "$jobs" -R '^fuzz\.')
echo "== all tests passed"
