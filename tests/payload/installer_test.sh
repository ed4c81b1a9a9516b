#!/usr/bin/env bash
# installer_test.sh SOURCE_DIR DECODE WORK [CMAKE_ARG]...
#   Builds installers with vq_add_installer in a packager's project, under
#   Makefiles and under Ninja: from a directory of awkward names, links and an
#   empty directory; again after its files change, come and go; from a
#   directory whose INSTALL is a link inside it, and from a stream.  The build
#   must refuse directories and streams that no installer could start.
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

# A directory whose INSTALL is a link to the script inside it, and a stream
# made from it.
linked=$work/linked
mkdir -p -- "$linked/bin"
printf '#!/bin/sh\nexit 0\n' >"$linked/bin/run"
chmod 755 -- "$linked/bin/run"
ln -s bin/run "$linked/INSTALL"
stream=$work/linked.lzma
"$pack" "$linked" "$stream"

# What the build must refuse, by name, and what it says then: directories
# whose INSTALL leads out of them or nowhere, and streams that do not unpack
# to a script.
refused=$work/refused
mkdir -p -- "$work/outside" "$refused/link_absolute" "$refused/link_out" \
	"$refused/link_dangling" "$work/scriptless/VexilQuelto" "$work/plain/VexilQuelto"
cp -- "$linked/bin/run" "$work/outside/run"
ln -s "$work/outside/run" "$refused/link_absolute/INSTALL"
ln -s ../../outside/run "$refused/link_out/INSTALL"
ln -s bin/run "$refused/link_dangling/INSTALL"
: >"$refused/empty"
# Bytes that look random, the same at every run.
for i in $(seq 128); do printf '%s' "$i" | sha256sum | cut -c1-64; done |
	tr -d '\n' | sed 's/../\\x&/g' | xargs -0 printf >"$refused/random"
"$pack" --archive "$linked" "$work/linked.tar"
gzip -n -c "$work/linked.tar" >"$refused/gzip"
cp -- "$linked/bin/run" "$work/scriptless/VexilQuelto/run"
"$pack" --tar "$work/scriptless" "$work/scriptless.tar"
"$pack" --lzma "$work/scriptless.tar" "$refused/scriptless"
printf 'not a tar archive\n' >"$refused/not_tar.txt"
"$pack" --lzma "$refused/not_tar.txt" "$refused/not_tar"
rm -- "$refused/not_tar.txt"
printf '#!/bin/sh\n' >"$work/plain/VexilQuelto/INSTALL"
chmod 644 -- "$work/plain/VexilQuelto/INSTALL"
"$pack" --tar "$work/plain" "$work/plain.tar"
"$pack" --lzma "$work/plain.tar" "$refused/not_executable"
declare -A refusal=(
	[huge]="an installer's stream must be shorter than 2 GiB"
	[link_absolute]="$refused/link_absolute: INSTALL is a link to the absolute path $work/outside/run;"
	[link_out]="$refused/link_out: INSTALL is a link that leads out of the directory through ..;"
	[link_dangling]="$refused/link_dangling: INSTALL is a link that leads to nothing"
	[empty]="$refused/empty cannot be an installer's stream: it is empty"
	[random]="$refused/random cannot be an installer's stream: the decoder fails (status 1): "
	[gzip]="$refused/gzip cannot be an installer's stream: the decoder fails (status 1): "
	[scriptless]="$refused/scriptless cannot be an installer's stream: its VexilQuelto/INSTALL is missing"
	[not_tar]="$refused/not_tar cannot be an installer's stream: tar cannot unpack what it decodes to: "
	[not_executable]="$refused/not_executable cannot be an installer's stream: its VexilQuelto/INSTALL is not an executable regular file"
)

# The check of the length itself, at the limit, on files that take no room.
huge=$refused/huge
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
		-DVQ_DIR="$dir" -DVQ_LINKED="$linked" -DVQ_STREAM="$stream" \
		-DVQ_REFUSED="$refused" >"$log" 2>&1 ||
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

	# The link is stored as a link, and the stream carries it.
	"$decode" "$build/linked.payload/payload.lzma" | tar -tvf - | grep -q ' VexilQuelto/INSTALL -> bin/run$' ||
		fail "$gen: the directory's INSTALL is not packed as its link"

	# The stream is checked once, and again when it changes.
	checked=$build/streamed.payload/stream.checked
	stamp=$(stat -c %y -- "$checked")
	rebuild || fail "$gen: the second build of the stream's installer fails"
	[ "$(stat -c %y -- "$checked")" = "$stamp" ] || fail "$gen: the unchanged stream is checked again"
	cp -- "$refused/scriptless" "$stream"
	! rebuild || fail "$gen: a stream changed to one without a script is taken"
	grep -qF "$stream cannot be an installer's stream: its VexilQuelto/INSTALL is missing" "$log" ||
		fail "$gen: the refusal of the changed stream does not say why"
	"$pack" "$linked" "$stream"
	rebuild || fail "$gen: the stream put back is refused"

	for name in "${!refusal[@]}"; do
		! rebuild --target "$name" || fail "$gen: the installer $name is built"
		grep -qF -- "${refusal[$name]}" "$log" ||
			fail "$gen: the refusal of $name does not say: ${refusal[$name]}"
		[ ! -e "$build/$name.bin" ] || fail "$gen: the refused installer $name is left behind"
	done
done
# The stream check unpacks into TMPDIR; a read-only directory in the payload
# must not keep that copy there.  Root is not stopped by permissions, so it
# checks as nobody.
ro="$work/read-only"
mkdir -p -- "$ro/dir/locked" "$work/check-tmp"
printf '#!/bin/sh\n' >"$ro/dir/INSTALL"
chmod 755 -- "$ro/dir/INSTALL"
: >"$ro/dir/locked/f"
chmod 555 -- "$ro/dir/locked"
"$pack" "$ro/dir" "$ro/s.lzma"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
	chmod 755 -- "$work" "$ro"
	chmod 644 -- "$ro/s.lzma"
	chown nobody -- "$work/check-tmp"
	as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if [ "$(id -u)" -eq 0 ] && ! "${as_user[@]}" true 2>/dev/null; then
	echo "note: cannot check as nobody here; the read-only copy is not checked"
else
	TMPDIR=$work/check-tmp "${as_user[@]}" "$pack" --check "$ro/s.lzma" "$decode" ||
		fail "the stream with a read-only directory is refused"
	[ -z "$(ls -A -- "$work/check-tmp")" ] || fail "the stream check left its copy in TMPDIR"
fi
chmod -R u+w -- "$ro"

rm -rf -- "$work"
echo "installers built and rebuilt under: ${generators[*]}"
