#!/usr/bin/env bash
# The packing steps of the build; every tar archive of the build is made here,
# so that all of them share one format (GNU, root:0/root:0, names sorted).
#
# pack.sh DIR STREAM
#   Packs DIR, stored under the name VexilQuelto, as a tar archive and
#   compresses it into one LZMA-alone stream with an end marker.  DIR must hold
#   an executable INSTALL, and the stream must stay below 2 GiB.
# pack.sh --archive DIR TAR
#   The tar archive of DIR, stored under the name VexilQuelto.
# pack.sh --tar DIR TAR
#   A tar archive of what DIR holds, named relative to DIR.
# pack.sh --manifest DIR MANIFEST
#   Lists every entry of DIR with its type, mode, size, times and link target;
#   MANIFEST is rewritten only when the list differs, so that a build tool
#   that compares times repacks DIR exactly when it has changed.
# pack.sh --check STREAM
#   Fails when STREAM is too long for an installer.
set -euo pipefail

# The launcher hands the stream's length on as a signed 32-bit count.
limit=$((1 << 31))

fail() {
	printf 'pack.sh: %s\n' "$1" >&2
	exit 1
}

vq_tar() {
	tar --format=gnu --owner=root:0 --group=root:0 --sort=name "$@"
}

# The directory's own entry "./" becomes "VexilQuelto/"; link targets stay.
archive() {
	vq_tar --transform='s,^\.,VexilQuelto,S' -C "$1" -cf - .
}

# Every output is written beside itself first and moved into place once whole.
tmp=
trap '[ -z "$tmp" ] || rm -f -- "$tmp"' EXIT

# into CMD...: the command's output becomes $out when the command succeeds.
into() {
	tmp="$out.tmp.$$"
	"$@" >"$tmp"
	mv -f -- "$tmp" "$out"
}

# check FILE NAME: fails when FILE is too long to be an installer's stream.
check() {
	local size
	size=$(stat -L -c %s -- "$1")
	((size < limit)) ||
		fail "the stream of $2 is $size bytes long; an installer's stream must be shorter than 2 GiB ($limit bytes)"
}

# NUL-separated, so that any name is listed as it is; the times have
# nanoseconds and the status change time catches a file put back with an old
# modification time.
list() {
	local dir=$1
	printf '%s\0' "$dir"
	[ -d "$dir" ] || return 0
	case $dir in
	/*) ;;
	*) dir=./$dir ;;
	esac
	find -H "$dir" -printf '%P\0%y %m %s %T@ %C@\0%l\0'
}

manifest() {
	tmp="$out.tmp.$$"
	list "$1" >"$tmp"
	cmp -s -- "$tmp" "$out" || mv -f -- "$tmp" "$out"
}

stream() {
	local dir=$1
	[ -d "$dir" ] || fail "$dir: no such directory, nothing to pack"
	if ! [ -f "$dir/INSTALL" ] || ! [ -x "$dir/INSTALL" ]; then
		fail "$dir holds no executable INSTALL, which the installer runs"
	fi
	# A failed pack leaves no stream behind that a later build takes as made.
	rm -f -- "$out"
	tmp="$out.tmp.$$"
	archive "$dir" |
		xz --format=lzma --lzma1=preset=6,dict=8MiB,lc=3,lp=0,pb=2 -T1 -c >"$tmp"
	check "$tmp" "$dir"
	mv -f -- "$tmp" "$out"
}

usage() {
	fail "usage: pack.sh DIR STREAM | pack.sh --archive|--tar|--manifest DIR OUT | pack.sh --check STREAM"
}

mode=${1-}
case $mode in
--archive | --tar | --manifest) [ $# -eq 3 ] || usage; out=$3 ;;
--check) [ $# -eq 2 ] || usage ;;
-*) fail "unknown mode $mode" ;;
*) [ $# -eq 2 ] || usage; out=$2 ;;
esac
case $mode in
--archive) into archive "$2" ;;
--tar) into vq_tar -C "$2" -cf - . ;;
--manifest) manifest "$2" ;;
--check) check "$2" "$2" ;;
*) stream "$1" ;;
esac
