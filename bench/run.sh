#!/bin/sh
# Builds tpurg and the benchmarks in Release form in build-bench/ and runs
# them: the purge benchmark, then the netmail benchmark. Flags go to the purge
# benchmark as they stand (see --help); the sizes may also be given as
# BENCH_USERS, BENCH_MAIL, BENCH_QUALIFYING and BENCH_TIMEOUT in the
# environment. Flags win over the environment. BENCH_NETMAIL holds the netmail
# benchmark's flags; BENCH_NETMAIL=skip leaves it out.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-bench"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTPURG_TESTS=OFF >/dev/null
cmake --build "$build" --target purge_bench netmail_bench tpurg -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

set --${BENCH_USERS:+ --users=$BENCH_USERS}${BENCH_MAIL:+ --mail=$BENCH_MAIL}${BENCH_QUALIFYING:+ --qualifying=$BENCH_QUALIFYING}${BENCH_TIMEOUT:+ --timeout=$BENCH_TIMEOUT} "$@"
status=0
"$build/purge_bench" "$@" || status=$?
if [ "${BENCH_NETMAIL:-}" != skip ]; then
  # shellcheck disable=SC2086 # the flags are meant to split
  "$build/netmail_bench" ${BENCH_NETMAIL:-} || status=$?
fi
exit "$status"
