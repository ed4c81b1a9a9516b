#!/usr/bin/env bash
# cleanup.sh [run|clean]
# Unpacks the ~160 MB payload and removes it again, RUNS times each (default
# 7), interleaved: with the installer built from this tree, whose INSTALL
# leaves the files in the workspace for the exit handler to remove
# (VQ_BENCH_INSTALL=keep), and with
# "xz -dc --format=lzma STREAM | tar -xf - && rm -rf VexilQuelto"; with
# VQ_BENCH_BASE=SRC also with the installer built from the source tree SRC
# (an older commit, say).  Both sides count the files before they remove them
# and stamp the time of day once counted; the removal is timed from that stamp
# to the end of the process.  Prints medians and ratios of the removal and of
# the whole run (the installer's less its 10 s pause).  Then a chain of
# CHAIN levels (default 20000) that a script builds, removed by an installer
# of this tree whose INSTALL builds it, and by "rm -rf", timed the same way.
set -euo pipefail
. "$(dirname -- "${BASH_SOURCE[0]}")/common.sh"

bench_start cleanup.sh "$@"

build_launcher
[ -n "$bin" ] || die "VexilQuelto_deu.bin cannot be built (see the logs beside its build directory)"

base_bin=
if [ -n "${VQ_BENCH_BASE-}" ]; then
	base_src=$(cd -- "$VQ_BENCH_BASE" && pwd) || die "VQ_BENCH_BASE: $VQ_BENCH_BASE is no directory"
	base=$work/build-base
	# One build directory for whichever tree is the base.
	if [ -f "$base/CMakeCache.txt" ] &&
		! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$base_src" "$base/CMakeCache.txt"; then
		rm -rf -- "$base"
	fi
	base_bin=$(build_installer "$base" "$base_src")
	[ -n "$base_bin" ] || die "the installer of $base_src cannot be built (see $base.*.log)"
	cmp -s -- "$stream" "$(embedded_stream "$base")" ||
		say "note: the base installer embeds another stream (packed by its own tree) of the same files"
fi

prepare_installs cleanup "$bin" ${base_bin:+"$base_bin"}

# The stamp file holds "COUNT TIME"; the removal's time goes to $res/$t.clean.
run_one() {
	local t=$1 i=$2 stamp=$out/$1.$2.stamp dest=$out/$1.$2
	case $t in
	vq|base)
		local b=$bin
		[ "$t" = vq ] || b=$base_bin
		TMPDIR=$tmp VQ_BENCH_INSTALL=keep "$rusage" "$res/$t" "$b" --install_path="$stamp" \
			>>"$res/$t.stdout"
		[ -z "$(ls -A -- "$tmp")" ] || die "$t run $i: the installer left its workspace behind in $tmp"
		;;
	xz)
		mkdir -- "$dest"
		"$rusage" "$res/xz" sh -c 'cd "$2" && xz -dc --format=lzma "$1" | tar -xf - &&
			n=$(find VexilQuelto/data -type f | wc -l) && printf "%s " "$n" >"$3" &&
			date +%s.%N >>"$3" && exec rm -rf VexilQuelto' sh "$stream" "$dest" "$stamp"
		rmdir -- "$dest" || die "xz run $i: rm -rf left files behind in $dest"
		;;
	esac
	local n at
	read -r n at <"$stamp" || die "$t run $i: no stamp written"
	[ "$n" -eq "$nfiles" ] || die "$t run $i: $n files unpacked, expected $nfiles"
	tail -n 1 -- "$res/$t" | awk -v at="$at" '{ printf "%.4f\n", $9 - at }' >>"$res/$t.clean"
	rm -f -- "$stamp"
	sync
}

tools="vq xz"
[ -z "$base_bin" ] || tools="vq base xz"
run_rounds $tools

# name_of TOOL
name_of() {
	case $1 in
	vq) echo launcher ;;
	base) echo base ;;
	xz) echo 'xz|tar+rm' ;;
	esac
}

# The installers' wall times less their pause, in a file of their own.
for t in $tools; do
	o=0
	[ "$t" = xz ] || o=10
	awk -v o="$o" '{ printf "%.4f\n", $1 - o }' "$res/$t" >"$res/$t.wall"
done

printf 'clean-up benchmark: %s\n' "$(machine_line)"
printf 'stream %d bytes, %d files unpacked, counted and removed, %d runs each, interleaved\n' \
	"$slen" "$nfiles" "$runs"
if [ -n "$base_bin" ]; then
	# Only a checkout of its own has a commit to name; an exported tree has none.
	base_tree=
	[ "$(git -C "$base_src" rev-parse --show-toplevel 2>/dev/null)" != "$base_src" ] ||
		base_tree=", tree $(git -C "$base_src" describe --always --dirty)"
	printf 'base: %s%s\n' "$base_src" "$base_tree"
fi
printf '%-10s %10s %12s %18s %10s %10s\n' tool 'wall s' 'clean-up s' 'clean-up min-max' \
	'user s' 'sys s'
for t in $tools; do
	printf '%-10s %10s %12s %18s %10s %10s\n' "$(name_of "$t")" "$(median "$res/$t.wall" 1)" \
		"$(median "$res/$t.clean" 1)" \
		"$(sort -g "$res/$t.clean" | sed -n '1p;$p' | paste -sd-)" \
		"$(median "$res/$t" 2)" "$(median "$res/$t" 3)"
done
echo "(wall: the whole run, the installer's less its 10 s pause; clean-up: from the"
echo " stamp taken once the files are counted to the end of the process: the installer"
echo " script's exit and the launcher's exit handlers and exit, or rm -rf's start and run;"
echo " user/sys: the whole run, children included)"

# compare A B: the ratios of A to B, clean-up and whole run.
compare() {
	local a=$1 b=$2 what c w
	what=$(printf '%s/%s' "$(name_of "$a")" "$(name_of "$b")")
	c=$(ratio "$(median "$res/$a.clean" 1)" "$(median "$res/$b.clean" 1)")
	w=$(ratio "$(median "$res/$a.wall" 1)" "$(median "$res/$b.wall" 1)")
	printf 'ratio %-20s clean-up %s (per-round %s), whole run %s (per-round %s)\n' "$what" \
		"$c" "$(paired "$res/$a.clean" "$res/$b.clean")" \
		"$w" "$(paired "$res/$a.wall" "$res/$b.wall")"
}
compare vq xz
if [ -n "$base_bin" ]; then
	compare base xz
	compare vq base
	r=$(ratio "$(median "$res/vq.clean" 1)" "$(median "$res/base.clean" 1)")
	printf "launcher clean-up no slower than the base's (ratio <= 1.00): %s\n" "$(verdict "$r" 1)"
fi

# The chain: an installer of this tree around a small directory whose INSTALL
# builds the chain in the workspace and stamps the time of day.
chain=${CHAIN:-20000}
chain_stage=$work/chain-stage/VexilQuelto
mkdir -p -- "$chain_stage"
cat >"$chain_stage/INSTALL.new" <<'EOF'
#!/bin/sh
# Builds a chain of $VQ_CHAIN directories "d" here, then writes the time of day
# to the file named by --install_path=.
target=
for arg
do
	case $arg in
	--install_path=*) target=${arg#--install_path=} ;;
	esac
done
[ -n "$target" ] || exit 1
perl -e 'for (1 .. $ARGV[0]) { mkdir "d" or die; chdir "d" or die }' "$VQ_CHAIN" || exit 1
exec date +%s.%N >"$target"
EOF
chmod 755 "$chain_stage/INSTALL.new"
cmp -s -- "$chain_stage/INSTALL.new" "$chain_stage/INSTALL" ||
	mv -f -- "$chain_stage/INSTALL.new" "$chain_stage/INSTALL"
rm -f -- "$chain_stage/INSTALL.new"
build_product "$work/build-chain" VexilQuelto_deu -DBUILD_TESTING=OFF \
	-DVQ_INSTALL_DIR="$chain_stage" || die "the chain installer cannot be built"
chain_bin=$work/build-chain/VexilQuelto_deu.bin

run_chain() {
	local t=$1 i=$2 stamp=$out/chain.$1.$2.stamp dest=$out/chain.$1.$2 at
	case $t in
	vq)
		TMPDIR=$tmp VQ_CHAIN=$chain "$rusage" "$res/chain.vq" "$chain_bin" \
			--install_path="$stamp" >>"$res/chain.vq.stdout"
		[ -z "$(ls -A -- "$tmp")" ] || die "chain run $i: the installer left its workspace behind"
		;;
	rm)
		mkdir -- "$dest"
		"$rusage" "$res/chain.rm" sh -c 'cd "$1" &&
			perl -e '\''for (1 .. $ARGV[0]) { mkdir "d" or die; chdir "d" or die }'\'' "$3" &&
			date +%s.%N >"$2" && exec rm -rf d' sh "$dest" "$stamp" "$chain"
		rmdir -- "$dest" || die "chain run $i: rm -rf left directories behind"
		;;
	esac
	read -r at <"$stamp" || die "chain $t run $i: no stamp written"
	tail -n 1 -- "$res/chain.$t" | awk -v at="$at" '{ printf "%.4f\n", $9 - at }' >>"$res/chain.$t.clean"
	rm -f -- "$stamp"
	sync
}

set -- vq rm
for i in $(seq "$runs"); do
	for t in "$@"; do run_chain "$t" "$i"; done
	set -- "${@:2}" "$1"
done
for t in vq rm; do
	awk '$8 != 0 { exit 1 }' "$res/chain.$t" || die "chain $t failed: $(cat "$res/chain.$t")"
done
printf 'chain of %d levels, %d runs each, interleaved\n' "$chain" "$runs"
printf '%-10s %12s %18s\n' tool 'removal s' 'removal min-max'
for t in vq rm; do
	printf '%-10s %12s %18s\n' "$([ "$t" = vq ] && echo launcher || echo 'rm -rf')" \
		"$(median "$res/chain.$t.clean" 1)" \
		"$(sort -g "$res/chain.$t.clean" | sed -n '1p;$p' | paste -sd-)"
done
printf 'ratio launcher/rm -rf    removal %s (per-round %s)\n' \
	"$(ratio "$(median "$res/chain.vq.clean" 1)" "$(median "$res/chain.rm.clean" 1)")" \
	"$(paired "$res/chain.vq.clean" "$res/chain.rm.clean")"
