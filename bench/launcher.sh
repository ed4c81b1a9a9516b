#!/usr/bin/env bash
# launcher.sh [run|clean]
# Installs the ~160 MB payload into fresh folders, RUNS times each (default 7),
# interleaved: with the installer built from it (--install_path=), with
# "xz -dc --format=lzma STREAM | tar -xf -" and with "7zz e -so STREAM | tar -xf -".
# Prints medians (the installer's less its 10 s pause), ratios and peak RSS.
set -euo pipefail
. "$(dirname -- "${BASH_SOURCE[0]}")/common.sh"

bench_start launcher.sh "$@"

build_launcher
[ -n "$bin" ] || say "VexilQuelto_deu.bin not built yet: measuring the alternatives only"

prepare_installs launcher ${bin:+"$bin"}

run_one() {
	local t=$1 i=$2 dest=$out/$1.$2 got
	case $t in
	vq)
		TMPDIR=$tmp "$rusage" "$res/vq" "$bin" --install_path="$dest" >>"$res/vq.stdout"
		got=$dest
		[ -z "$(ls -A -- "$tmp")" ] || die "the installer left its workspace behind in $tmp"
		;;
	xz|7zz)
		mkdir -- "$dest"
		if [ "$t" = xz ]; then
			"$rusage" "$res/xz" sh -c 'cd "$2" && xz -dc --format=lzma "$1" | tar -xf -' \
				sh "$stream" "$dest"
		else
			"$rusage" "$res/7zz" sh -c 'cd "$2" && 7zz e -so "$1" 2>/dev/null | tar -xf -' \
				sh "$stream" "$dest"
		fi
		got=$dest/VexilQuelto/data
		;;
	esac
	local n
	n=$(find "$got" -type f 2>/dev/null | wc -l)
	[ "$n" -eq "$nfiles" ] || die "$t run $i: $n files installed, expected $nfiles"
	rm -rf -- "$dest"
	sync
}

tools="xz 7zz"
[ -n "$bin" ] && tools="vq $tools"
run_rounds $tools

printf 'launcher benchmark: %s\n' "$(machine_line)"
printf 'stream %d bytes, %d files installed into a fresh folder, %d runs each, interleaved\n' \
	"$slen" "$nfiles" "$runs"
printf '%-9s %10s %10s %10s %14s %14s\n' tool 'wall s' 'user s' 'sys s' 'own peak KiB' 'tree peak KiB'
for t in $tools; do
	name=$t wall=$(median "$res/$t" 1) own=-
	if [ "$t" = vq ]; then
		name=launcher
		wall=$(awk -v w="$wall" 'BEGIN { printf "%.4f", w - 10 }')
		own=$(maxcol "$res/$t" 5)
	fi
	printf '%-9s %10s %10s %10s %14s %14s\n' "$name" "$wall" "$(median "$res/$t" 2)" \
		"$(median "$res/$t" 3)" "$own" "$(maxcol "$res/$t" 4)"
done
echo "(launcher wall less its 10 s pause; user/sys include children; own peak: the"
echo " launcher process's VmHWM; tree peak: ru_maxrss of the largest process)"
[ -n "$bin" ] || exit 0

vqm=$(awk -v w="$(median "$res/vq" 1)" 'BEGIN { printf "%.4f", w - 10 }')
r_xz=$(ratio "$vqm" "$(median "$res/xz" 1)")
r_7z=$(ratio "$vqm" "$(median "$res/7zz" 1)")
own=$(maxcol "$res/vq" 5)
anon=$(maxcol "$res/vq" 6)
file=$(maxcol "$res/vq" 7)
# Probability table, dictionary, body copy, and 16 MiB.
limit=$(( (15980 + 8388608 + slen - 13 + 16 * 1048576 + 1023) / 1024 ))
printf 'ratio launcher/xz  %s  (target <= 1.00: %s; median of per-round ratios %s)\n' \
	"$r_xz" "$(verdict "$r_xz" 1)" "$(paired "$res/vq" "$res/xz" 10)"
printf 'ratio launcher/7zz %s  (target <= 1.00: %s; median of per-round ratios %s)\n' \
	"$r_7z" "$(verdict "$r_7z" 1)" "$(paired "$res/vq" "$res/7zz" 10)"
printf 'launcher peak RSS %d KiB (anonymous at most %d, file-backed at most %d), limit %d KiB (target: %s)\n' \
	"$own" "$anon" "$file" "$limit" "$(verdict "$own" "$limit")"
