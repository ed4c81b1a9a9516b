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
mkdir -p -- "$(dirname -- "$target")" && mv -- "$here/data" "$target"
EOF
	chmod 755 "$1"
}

# The staging directory: INSTALL plus data/ with libraries and text files.
build_stage() {
	[ -f "$work/stage.complete" ] && return 0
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

# build_product DIR TARGET [CMAKE_ARG]...: configures and builds TARGET.
build_product() {
	local dir=$1 target=$2; shift 2
	cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" \
		>"$dir.configure.log" 2>&1 ||
		{ tail -20 "$dir.configure.log" >&2; return 1; }
	cmake --build "$dir" -j"$(nproc)" --target "$target" >"$dir.$target.log" 2>&1 ||
		{ tail -20 "$dir.$target.log" >&2; return 1; }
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

# paired A B [OFFSET]: median over the rounds of (wall of A - OFFSET) / wall of B.
paired() {
	paste -d' ' "$1" "$2" | awk -v o="${3:-0}" '{ printf "%.4f\n", ($1 - o) / $9 }' | median_of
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
