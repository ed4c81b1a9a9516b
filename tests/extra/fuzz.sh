#!/usr/bin/env bash
# Builds the decoder's libFuzzer target with clang and runs it for about a
# minute on a scratch copy of the seed corpus; any crash or leak fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVQ_FUZZ=ON -DBUILD_TESTING=ON \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vq_decode_fuzz

corpus=$(mktemp -d "${TMPDIR:-/tmp}/vq-fuzz.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
cp "$root"/tests/decoder/fuzz-seeds/* "$corpus"/
# A failing input is kept in the build directory for a rerun.
"$build/vq_decode_fuzz" -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
	-print_final_stats=1 -artifact_prefix="$build/" "$corpus"
