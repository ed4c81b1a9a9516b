#!/usr/bin/env bash
# installer_test.sh SOURCE_DIR DECODE WORK [CMAKE_ARG]...
#   Builds installers with vq_add_installer in a packager's project, under
#   Makefiles and under Ninja: from a directory of awkward names, links and an
#   empty directory; again after its files change, come and go; and from a
#   stream too long for an installer, which the build must refuse.
set -euo pipefail
src=$1 decode=$2 work=$3
shift 3
pack=$src/payload/pack.sh
project=$(dirname -- "$0")/packager

rm -rf -- "$work"
mkdir -p -- "$work/tmp"
export TMPDIR=$work/tmp

fail() {
	printf 'FAIL: %s\n' "$1" >&2
	[ ! -f "${log-}" ] || sed 's/^/  | /' "$log" >&2
	exit 1
}

# The packager's directory; its own path holds a blank too.
dir="$work/pack me"
names=('with blank' 'c:d' 'i;j' 'dollar$x' 'hash#y' 'per%cent' '-leading'
	'ünïcødé' 'back\slash' 'star*?' $'new\nline')
make_dir() {
	rm -rf -- "$dir"
	mkdir -p -- "$dir/sub dir" "$dir/empty dir"
	printf '#!/bin/sh\nexit 0\n' >"$dir/INSTALL"
	chmod 755 -- "$dir/INSTALL"
	local name
	for name in "${names[@]}"; do
		printf '%s\n' "$name" >"$dir/$name"
	done
	chmod 600 -- "$dir/per%cent"
	printf 'inner\n' >"$dir/sub dir/in:ner;file"
	ln -s 'nowhere/at all' "$dir/dangling"
	ln -s 'c:d' "$dir/to file"
}

# Every entry below a directory with its type, mode and link target.
entries() {
	(cd -- "$1" && find . -mindepth 1 -printf '%P\0%y %m %l\0' | sort -z)
}

# check WHAT: the stream holds the directory as it stands, entry by entry,
# and the installer carries that stream between c_start and c_end.
check() {
	local out="$work/out" stream="$build/awkward.payload/payload.lzma"
	local bin="$build/awkward.bin"
	rm -rf -- "$out"
	mkdir -- "$out"
	"$decode" "$stream" | tar -C "$out" -xpf - ||
		fail "$gen, $1: the stream does not unpack"
	[ "$(ls -A -- "$out")" = VexilQuelto ] ||
		fail "$gen, $1: the archive holds more than VexilQuelto"
	cmp -s <(entries "$dir") <(entries "$out/VexilQuelto") ||
		fail "$gen, $1: the entries differ: $(diff <(entries "$dir" | tr '\0' '\n') \
			<(entries "$out/VexilQuelto" | tr '\0' '\n') | tr '\n' ' ')"
	diff -r --no-dereference -- "$dir" "$out/VexilQuelto" >/dev/null ||
		fail "$gen, $1: the contents differ"

	local start end text_vma text_off size
	start=$(nm -- "$bin" | awk '$3 == "c_start" { print $1 }')
	end=$(nm -- "$bin" | awk '$3 == "c_end" { print $1 }')
	read -r text_vma text_off < <(objdump -h -- "$bin" | awk '$2 == ".text" { print $4, $6 }')
	size=$((16#$end - 16#$start))
	[ "$size" -eq "$(stat -c %s -- "$stream")" ] &&
		cmp -s -n "$size" -i "$((16#$start - 16#$text_vma + 16#$text_off)):0" -- "$bin" "$stream" ||
		fail "$gen, $1: the installer does not carry the stream"
}

rebuild() {
	cmake --build "$build" "$@" >"$log" 2>&1
}

# The check of the length itself, at the limit, on files that take no room.
huge=$work/huge.lzma
truncate -s $(((1 << 31) - 1)) "$huge"
log=$work/check.log
"$pack" --check "$huge" >"$log" 2>&1 || fail "a stream of 2 GiB less one byte is refused"
truncate -s $((1 << 31)) "$huge"
! "$pack" --check "$huge" >"$log" 2>&1 || fail "a stream of 2 GiB is taken"

generators=("Unix Makefiles")
if command -v ninja >/dev/null; then
	generators+=(Ninja)
else
	echo "ninja not found: only Makefiles are tried (setup.sh installs it)"
fi
for gen in "${generators[@]}"; do
	build="$work/build ${gen// /-}"
	log="$build.log"
	make_dir
	cmake -S "$project" -B "$build" -G "$gen" "$@" -DVQ_SOURCE_DIR="$src" \
		-DVQ_DIR="$dir" -DVQ_HUGE="$huge" >"$log" 2>&1 ||
		fail "$gen: the packager's project does not configure"
	rebuild || fail "$gen: the installer does not build"
	check "first build"

	# A repack writes a new file, later than the last one by a build's time.
	packed=$(stat -c '%i %y' -- "$build/awkward.payload/payload.lzma")
	rebuild || fail "$gen: the second build fails"
	[ "$(stat -c '%i %y' -- "$build/awkward.payload/payload.lzma")" = "$packed" ] ||
		fail "$gen: repacked with nothing changed"

	# Each change is one the stream must follow; the same size and the same
	# length of link target leave only the times to notice it.
	printf 'C:D\n' >"$dir/c:d"
	rebuild || fail "$gen: the build after a change fails"
	check "a file changed"
	printf 'added\n' >"$dir/sub dir/added;file"
	rebuild || fail "$gen: the build after an addition fails"
	check "a file added"
	rm -- "$dir/i;j"
	rebuild || fail "$gen: the build after a removal fails"
	check "a file removed"
	ln -sfn 'elsewhere/at a' "$dir/dangling"
	rebuild || fail "$gen: the build after a link changed fails"
	check "a link changed"

	! rebuild --target huge || fail "$gen: an installer with a stream of 2 GiB is built"
	grep -qF "an installer's stream must be shorter than 2 GiB" "$log" ||
		fail "$gen: the refusal of a stream of 2 GiB does not say why"
	[ ! -e "$build/huge.bin" ] || fail "$gen: the refused installer is left behind"
done
rm -rf -- "$work"
echo "installers built and rebuilt under: ${generators[*]}"
