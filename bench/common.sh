# Shared by decoder.sh and launcher.sh; sourced, not run.
# Scratch: $VQ_BENCH_WORK (default bench/.work), reused between runs.

bench_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$(cd -- "$bench_dir/.." && pwd)
work=${VQ_BENCH_WORK:-$bench_dir/.work}
stage=$work/stage/VexilQuelto
stream=$work/payload.lzma
rusage=$work/rusage
runs=${RUNS:-7}

lib_budget=$((110 * 1000 * 1000))
text_budget=$((50 * 1000 * 1000))

say() { printf '%s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

need_tools() {
	local t
	for t in xz 7zz tar cc cmake awk; do
		command -v "$t" >/dev/null || die "$t not found (run ./setup.sh)"
	done
}

build_rusage() {
	mkdir -p "$work"
	if [ ! -x "$rusage" ] || [ "$bench_dir/rusage.c" -nt "$rusage" ]; then
		cc -O2 -Wall -Wextra -o "$rusage" "$bench_dir/rusage.c"
	fi
}

# Reads NUL-separated "inode size path" records; prints the paths, sorted,
# one per inode, below 8 MiB, accepted while the total stays within $1 bytes.
pick() {
	LC_ALL=C sort -z -k3 |
		awk -v RS='\0' -v ORS='\0' -v b="$1" '
			{ i = $1; s = $2; p = $0; sub(/^[0-9]+ [0-9]+ /, "", p) }
			seen[i]++ || s >= 8388608 { next }
			t + s <= b { t += s; print p }'
}

write_install_script() {
	cat >"$1" <<'EOF'
#!/bin/sh
# Moves the unpacked files to --install_path=DIR (relative to --lzma=DIR).
# With VQ_BENCH_INSTALL=keep it leaves them for the installer to remove and
# writes the file DIR instead: "COUNT TIME", the regular files unpacked and,
# as its last act, the time of day.
target= origin=
for arg
do
	case $arg in
	--install_path=*) target=${arg#--install_path=} ;;
	--lzma=*) origin=${arg#--lzma=} ;;
	esac
done
[ -n "$target" ] || exit 1
case $target in
/*) ;;
*) target=${origin:-$(pwd)}/$target ;;
esac
here=$(cd -- "$(dirname -- "$0")" && pwd) || exit 1
mkdir -p -- "$(dirname -- "$target")" || exit 1
if [ "${VQ_BENCH_INSTALL-}" = keep ]; then
	n=$(find "$here/data" -type f | wc -l) && printf '%s ' "$n" >"$target" &&
		exec date +%s.%N >>"$target"
	exit 1
fi
mv -- "$here/data" "$target"
EOF
	chmod 755 "$1"
}

# An older stage gets the current INSTALL, and so a new stream.
refresh_install_script() {
	write_install_script "$work/INSTALL.new"
	if cmp -s -- "$work/INSTALL.new" "$stage/INSTALL"; then
		rm -f -- "$work/INSTALL.new"
	else
		say "new INSTALL in ${stage}"
		mv -f -- "$work/INSTALL.new" "$stage/INSTALL"
		touch -- "$work/stage.complete"
	fi
}

# The staging directory: INSTALL plus data/ with libraries and text files.
build_stage() {
	if [ -f "$work/stage.complete" ]; then
		refresh_install_script
		return 0
	fi
	say "staging ${stage} ..."
	rm -rf -- "$work/stage"
	mkdir -p -- "$stage/data"
	write_install_script "$stage/INSTALL"
	{
		find /usr/lib/x86_64-linux-gnu -type f \( -name '*.so' -o -name '*.so.*' \) \
			-printf '%i %s %p\0' | pick "$lib_budget"
		find /usr/share/doc -type f ! -name '*.gz' -print0 |
			xargs -0 grep -IlZ '' 2>/dev/null |
			xargs -0 stat --printf '%i %s %n\0' | pick "$text_budget"
	} >"$work/files.list"
	tar -C / --null -T <(sed -z 's,^/,,' "$work/files.list") -cf - |
		tar -C "$stage/data" -xf -
	touch -- "$work/stage.complete"
}

build_stream() {
	build_stage
	[ -f "$stream" ] && [ "$stream" -nt "$work/stage.complete" ] && return 0
	say "packing $stream (xz, one thread; takes a minute) ..."
	"$root/payload/pack.sh" "$stage" "$stream"
}

# build_product DIR TARGET [CMAKE_ARG]...: configures and builds TARGET of the
# tree $build_src (default: this one).
build_product() {
	local dir=$1 target=$2; shift 2
	cmake -S "${build_src:-$root}" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" \
		>"$dir.configure.log" 2>&1 ||
		{ tail -20 "$dir.configure.log" >&2; return 1; }
	cmake --build "$dir" -j"$(nproc)" --target "$target" >"$dir.$target.log" 2>&1 ||
		{ tail -20 "$dir.$target.log" >&2; return 1; }
}

# embedded_stream DIR: the stream that the installer built in DIR embeds.
embedded_stream() { printf '%s\n' "$1/payload/VexilQuelto_deu.payload/payload.lzma"; }

# build_installer DIR [SRC]: builds the installer of the tree SRC (default:
# this one) into DIR around the stage and prints its path; prints nothing when
# it cannot be built.
build_installer() {
	local dir=$1 build_src=${2-} embedded
	# The build would pack the same directory again into the same bytes;
	# hand it the stream already made so that it only embeds it.
	embedded=$(embedded_stream "$dir")
	if [ ! -f "$embedded" ]; then
		mkdir -p -- "$(dirname -- "$embedded")"
		cp -- "$stream" "$embedded"
	fi
	build_product "$dir" VexilQuelto_deu -DBUILD_TESTING=OFF -DVQ_INSTALL_DIR="$stage" &&
		[ -x "$dir/VexilQuelto_deu.bin" ] || return 0
	printf '%s\n' "$dir/VexilQuelto_deu.bin"
}

# bench_start SCRIPT [run|clean]: how every script begins: "clean" removes
# the scratch dir and ends; "run" (the default) makes the tools and the stream.
bench_start() {
	case ${2:-run} in
	clean) clean_work; exit 0 ;;
	run) ;;
	*) die "usage: $1 [run|clean]" ;;
	esac
	need_tools
	build_rusage
	build_stream
}

# build_launcher: sets bin to the installer of this tree, built in
# $VQ_BENCH_LAUNCHER_BUILD (default .work/build-launcher), or to nothing when
# it cannot be built; the stream measured is then the one it embeds.
build_launcher() {
	local build=${VQ_BENCH_LAUNCHER_BUILD:-$work/build-launcher}
	bin=$(build_installer "$build")
	[ -n "$bin" ] || return 0
	cmp -s -- "$stream" "$(embedded_stream "$build")" || stream=$(embedded_stream "$build")
}

# prepare_installs NAME [INSTALLER]...: for the scripts that unpack the payload:
# sets slen and nfiles, empties the folders res (.work/NAME), out and tmp (the
# installers' TMPDIR), and reads the stream and the installers once.
prepare_installs() {
	slen=$(stat -c %s "$stream")
	nfiles=$(tr -cd '\0' <"$work/files.list" | wc -c)
	res=$work/$1
	out=$work/out
	tmp=$work/tmp
	shift
	rm -rf -- "$res" "$out" "$tmp"
	mkdir -p -- "$res" "$out" "$tmp"
	cat -- "$stream" "$@" >/dev/null
	# A freshly linked installer's pages may still be under writeback, and the
	# kernel leaves such pages mapped when the decoder hands them back (the
	# first round then kept 35 MB of them).
	sync
}

# run_rounds TOOL...: RUNS rounds of "run_one TOOL ROUND" (the script's) for
# every tool, the order rotating; then fails unless every run in $res/TOOL
# ended with status 0.
run_rounds() {
	local tools=("$@") i t
	for i in $(seq "$runs"); do
		for t in "$@"; do run_one "$t" "$i"; done
		set -- "${@:2}" "$1"
	done
	for t in "${tools[@]}"; do
		awk '$8 != 0 { exit 1 }' "$res/$t" || die "$t failed: $(cat "$res/$t")"
	done
}

# median_of: the median of the numbers on stdin, one a line.
median_of() {
	sort -g |
		awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# median FILE COLUMN
median() { awk -v c="$2" '{ print $c }' "$1" | median_of; }

# maxcol FILE COLUMN
maxcol() { awk -v c="$2" 'NR == 1 || $c > m { m = $c } END { print m + 0 }' "$1"; }

# paired A B [OFFSET_A [OFFSET_B]]: median over the rounds of
# (first column of A - OFFSET_A) / (first column of B - OFFSET_B); the lines
# of A and B have the same number of columns.
paired() {
	paste -d' ' "$1" "$2" |
		awk -v o="${3:-0}" -v p="${4:-0}" '{ printf "%.4f\n", ($1 - o) / ($(NF / 2 + 1) - p) }' |
		median_of
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'; }

# verdict VALUE LIMIT: whether a target is met.
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "NOT met" }'; }

machine_line() {
	printf '%s, nproc %s, %s, kernel %s, tree %s\n' "$(date -u +%Y-%m-%d)" "$(nproc)" \
		"$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)" \
		"$(uname -r)" "$(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
}

clean_work() {
	# The scratch dir may hold read-only trees unpacked from the payload.
	[ -d "$work" ] && chmod -R u+w -- "$work" 2>/dev/null
	rm -rf -- "$work"
	say "removed $work"
}
