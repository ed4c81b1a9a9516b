#!/usr/bin/env bash
# decoder.sh [run|clean]
# Decodes one ~160 MB payload stream to /dev/null with vq_decode, xz and 7zz,
# interleaved, RUNS times each (default 7); prints medians, ratios and peak RSS.
set -euo pipefail
. "$(dirname -- "${BASH_SOURCE[0]}")/common.sh"

bench_start decoder.sh "$@"

build=${VQ_BENCH_BUILD:-$work/build}
vq=
# The decoder tool needs none of the tests, nor GoogleTest.
if build_product "$build" vq_decode -DBUILD_TESTING=OFF; then
	vq=$build/vq_decode
	"$vq" "$stream" | cmp -s - <(xz -dc --format=lzma "$stream") ||
		die "vq_decode output differs from xz's"
else
	say "vq_decode not built yet: measuring the alternatives only"
fi

slen=$(stat -c %s "$stream")
tlen=$(xz -dc --format=lzma "$stream" | wc -c)
res=$work/decoder
rm -rf -- "$res"
mkdir -p -- "$res"
cat -- "$stream" >/dev/null

run_one() {
	# vq_decode hands the stream's pages back to the kernel, which may drop
	# them from the page cache too: every tool starts warm.
	cat -- "$stream" >/dev/null
	case $1 in
	vq) "$rusage" "$res/vq" "$vq" "$stream" >/dev/null ;;
	xz) "$rusage" "$res/xz" xz -dc --format=lzma "$stream" >/dev/null ;;
	7zz) "$rusage" "$res/7zz" 7zz e -so "$stream" >/dev/null 2>&1 ;;
	esac
}

tools="xz 7zz"
[ -n "$vq" ] && tools="vq $tools"
run_rounds $tools

printf 'decoder benchmark: %s\n' "$(machine_line)"
printf 'stream %d bytes -> tar %d bytes, %d runs each, interleaved, output to /dev/null\n' \
	"$slen" "$tlen" "$runs"
printf '%-9s %10s %10s %10s %14s\n' tool 'wall s' 'user s' 'sys s' 'peak RSS KiB'
for t in $tools; do
	name=$t
	[ "$t" = vq ] && name=vq_decode
	printf '%-9s %10s %10s %10s %14s\n' "$name" "$(median "$res/$t" 1)" \
		"$(median "$res/$t" 2)" "$(median "$res/$t" 3)" "$(maxcol "$res/$t" 4)"
done
[ -n "$vq" ] || exit 0

vqm=$(median "$res/vq" 1)
r_xz=$(ratio "$vqm" "$(median "$res/xz" 1)")
r_7z=$(ratio "$vqm" "$(median "$res/7zz" 1)")
rss=$(maxcol "$res/vq" 4)
# The tool's copy of the file, the probability table, the dictionary, the
# body copy, and 4 MiB.
limit=$(( (slen + 15980 + 8388608 + slen - 13 + 4 * 1048576 + 1023) / 1024 ))
printf 'ratio vq_decode/xz  %s  (target <= 1.00: %s; median of per-round ratios %s)\n' \
	"$r_xz" "$(verdict "$r_xz" 1)" "$(paired "$res/vq" "$res/xz")"
printf 'ratio vq_decode/7zz %s  (target <= 1.00: %s; median of per-round ratios %s)\n' \
	"$r_7z" "$(verdict "$r_7z" 1)" "$(paired "$res/vq" "$res/7zz")"
printf 'peak RSS vq_decode %d KiB, limit %d KiB (target: %s)\n' "$rss" "$limit" \
	"$(verdict "$rss" "$limit")"
