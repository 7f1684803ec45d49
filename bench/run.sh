#!/bin/sh
# Builds tpurg and the purge benchmark in Release form in build-bench/ and runs
# the benchmark. Flags go to the benchmark as they stand (see --help); the
# sizes may also be given as BENCH_USERS, BENCH_MAIL, BENCH_QUALIFYING and
# BENCH_TIMEOUT in the environment. Flags win over the environment.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-bench"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTPURG_TESTS=OFF >/dev/null
cmake --build "$build" --target purge_bench tpurg -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

set --${BENCH_USERS:+ --users=$BENCH_USERS}${BENCH_MAIL:+ --mail=$BENCH_MAIL}${BENCH_QUALIFYING:+ --qualifying=$BENCH_QUALIFYING}${BENCH_TIMEOUT:+ --timeout=$BENCH_TIMEOUT} "$@"
exec "$build/purge_bench" "$@"
