#!/bin/sh
# Builds tpurg and the benchmarks in Release form in build-bench/ and runs
# them: the purge benchmark, then the netmail benchmark. The purge benchmark
# measures its target rows and prints each figure beside its target; flags go
# to it as they stand (see --help): --sweep measures the size curve instead,
# --quick runs the same rows at small sizes for a smoke run. The trees go to
# build-bench/bench-scratch unless --dir says otherwise (not a tmpfs). The
# pairs per row and one size may also be given as BENCH_PAIRS, BENCH_USERS,
# BENCH_MAIL, BENCH_QUALIFYING and BENCH_TIMEOUT in the environment. Flags win
# over the environment. BENCH_NETMAIL holds the netmail benchmark's flags;
# BENCH_NETMAIL=skip leaves it out.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-bench"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTPURG_TESTS=OFF >/dev/null
cmake --build "$build" --target purge_bench netmail_bench tpurg -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

set --${BENCH_PAIRS:+ --pairs=$BENCH_PAIRS}${BENCH_USERS:+ --users=$BENCH_USERS}${BENCH_MAIL:+ --mail=$BENCH_MAIL}${BENCH_QUALIFYING:+ --qualifying=$BENCH_QUALIFYING}${BENCH_TIMEOUT:+ --timeout=$BENCH_TIMEOUT} "$@"
status=0
"$build/purge_bench" "$@" || status=$?
if [ "${BENCH_NETMAIL:-}" != skip ]; then
  # shellcheck disable=SC2086 # the flags are meant to split
  "$build/netmail_bench" ${BENCH_NETMAIL:-} || status=$?
fi
exit "$status"
