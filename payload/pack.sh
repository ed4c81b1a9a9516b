#!/usr/bin/env bash
# The packing steps of the build; every tar archive of the build is made here,
# so that all of them share one format (GNU, root:0/root:0, names sorted).
#
# pack.sh [--m32] DIR STREAM [DECODE]
#   Packs DIR, stored under the name VexilQuelto, as a tar archive and
#   compresses it into one LZMA-alone stream with an end marker.  DIR must
#   hold an INSTALL that --check would take; with the decoder tool DECODE the
#   stream as built is checked as --check checks it.
# pack.sh --archive DIR TAR
#   The tar archive of DIR, stored under the name VexilQuelto.
# pack.sh --tar DIR TAR
#   A tar archive of what DIR holds, named relative to DIR.
# pack.sh --manifest PATH MANIFEST
#   Lists PATH, and every entry below it when it is a directory, with its
#   type, mode, size, times and link target; MANIFEST is rewritten only when
#   the list differs, so that a build tool that compares times redoes what
#   depends on PATH exactly when it has changed.
# pack.sh --lzma IN STREAM [PRESET]
#   Compresses the file IN into an LZMA-alone stream as the installer's are
#   made; PRESET (6) sets only the encoder's effort.
# pack.sh [--m32] --check STREAM [DECODE]
#   Fails when STREAM, or the dictionary that its header asks for, is too
#   large for an installer on x86-64 (with --m32: on 32-bit x86).  With the
#   decoder tool DECODE, it also fails unless the stream unpacks, through
#   DECODE and tar into a temporary directory as an installer unpacks it, to
#   a directory VexilQuelto whose INSTALL resolves, through at most 40
#   relative links that stay inside, to a regular file whose stored mode lets
#   its owner read and execute it, through directories that the owner may
#   search, and holds no device.  The stored modes decide, not the builder's
#   rights: the user who runs the installer owns what tar unpacks.
# pack.sh -h | --help
#   This text.
set -euo pipefail
# Names are compared and measured byte for byte.
export LC_ALL=C

fail() {
	printf 'pack.sh: %s\n' "$1" >&2
	exit 1
}

usage() {
	sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' -- "$0"
}

vq_tar() {
	tar --format=gnu --owner=root:0 --group=root:0 --sort=name "$@"
}

# The directory's own entry "./" becomes "VexilQuelto/"; link targets stay.
archive() {
	vq_tar --transform='s,^\.,VexilQuelto,S' -C "$1" -cf - .
}

# What an exit leaves behind to remove: outputs written beside themselves
# until they are whole, and the check's unpacked copy, whose read-only
# directories must not keep it in TMPDIR.
scratch=()
clean_up() {
	local path
	for path in "${scratch[@]}"; do
		chmod -R u+rwX -- "$path" 2>/dev/null || true
		rm -rf -- "$path"
	done
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# into CMD...: the command's output becomes $out when the command succeeds.
into() {
	local part="$out.tmp.$$"
	scratch+=("$part")
	"$@" >"$part"
	mv -f -- "$part" "$out"
}

# The stream format that the launcher's decoder is built for: the header of
# every stream carries these.
lzma_alone() {
	xz --format=lzma --lzma1="preset=$1,dict=8MiB,lc=3,lp=0,pb=2" -T1 -c
}

# The longest stream an installer takes, and the largest dictionary.  On
# x86-64 the stream lies in the code section, and the program's own code and
# data behind it must stay within reach of 32-bit relative addresses: 2 GiB
# in all, of which 1 MiB is kept for them.  On 32-bit x86 the executable is
# mapped and the decoder copies the stream and allocates its dictionary in the
# same 4 GiB; the bound was measured there.
bound_x86_64=$(((1 << 31) - (1 << 20)))
bound_i386=$((1280 << 20))
bound=$bound_x86_64
target=x86-64

# check STREAM NAME: fails when STREAM is too long, or asks for too large a
# dictionary, to be an installer's stream.
check() {
	local size dict
	size=$(stat -L -c %s -- "$1")
	((size <= bound)) ||
		fail "the stream of $2 is $size bytes long; an installer's stream on $target may be $bound bytes at most"
	((size >= 5)) || return 0
	# A first byte that is no properties byte is no header at all, and the
	# decoder says so.
	(($(od -An -tu1 -N1 -- "$1") <= 224)) || return 0
	dict=$(od -An -tu4 -j1 -N4 --endian=little -- "$1")
	((dict <= bound)) ||
		fail "the header of the stream of $2 asks for a dictionary of $((dict)) bytes; an installer's decoder on $target can allocate $bound bytes at most"
}

# first_lines FILE: a tool's message on one line: its first lines, each cut
# in the middle when long, since a name may fill it and the reason ends it.
first_lines() {
	awk 'NR <= 3 {
		if (length($0) > 240) $0 = substr($0, 1, 120) "..." substr($0, length($0) - 119)
		text = text (NR > 1 ? "; " : "") $0
	}
	END {
		if (NR > 3) text = text " (" NR - 3 " more lines)"
		printf "%s", NR ? text : "no message"
	}' "$1"
}

# verify STREAM DECODE WHO: fails with a message that begins with WHO unless
# STREAM unpacks as the installer unpacks it, through DECODE and tar, to a
# VexilQuelto whose INSTALL it can start for whoever runs it.
verify() {
	local stream=$1 decode=$2 who=$3 work
	[ -s "$stream" ] || fail "${who}it is empty"
	work=$(mktemp -d)
	scratch+=("$work")
	mkdir -- "$work/unpacked"
	local -a status
	# -p: the stored modes, also for a builder who is not root.
	set +e
	"$decode" "$stream" 2>"$work/decoder" |
		tar -C "$work/unpacked" -xpvv --quoting-style=escape -f - >"$work/listing" 2>"$work/tar"
	status=("${PIPESTATUS[@]}")
	set -e
	# A decoder ended by SIGPIPE stopped only because tar stopped reading.
	if ((status[0] != 0 && status[0] != 141)); then
		fail "${who}the decoder fails (status ${status[0]}): $(first_lines "$work/decoder"); an installer's stream is in the LZMA-alone format, as xz --format=lzma makes it"
	fi
	# Only root's tar can make a device; everyone else's fails there.
	local device
	device=$(sed -n 's/^\([bc]\)[^ ]* [^ ]*  *[^ ]* [^ ]* [^ ]* /\1 /p' -- "$work/listing" | head -n 1)
	if [ -n "$device" ]; then
		local kind="a character device"
		[ "${device%% *}" = c ] || kind="a block device"
		fail "${who}${device#? } is $kind; a tar not run by root cannot make it, so the installer fails for every other user"
	fi
	((status[1] == 0)) || fail "${who}tar cannot unpack what it decodes to: $(first_lines "$work/tar")"
	if ((status[0] != 0)); then
		local rest
		rest=$("$decode" "$stream" 2>/dev/null | { tar -tf - >/dev/null 2>&1; wc -c; })
		fail "${who}tar stops reading at the archive's end, and $rest more bytes of padding (such as tar -b adds) follow it; the installer fails when tar leaves its data unread"
	fi
	local top=$work/unpacked/VexilQuelto
	[ ! -L "$top" ] ||
		fail "${who}VexilQuelto is a link; it must be the directory itself, or the installer runs what lies outside its payload"
	[ -e "$top" ] || fail "${who}it holds no VexilQuelto"
	[ -d "$top" ] || fail "${who}VexilQuelto is not a directory"
	install_target "$top" "${who}VexilQuelto" "${who}its VexilQuelto/"
}

# perm PATH: the permission bits of what PATH names.
perm() {
	stat -L -c %a -- "$1"
}

# searchable PATH NAME: fails unless the directory PATH lets its owner search it.
searchable() {
	local m
	m=$(perm "$1")
	(((8#$m & 8#100) != 0)) ||
		fail "$2 is a directory of mode $(printf %04o "$((8#$m))"); the user who runs the installer owns it as unpacked and cannot search it"
}

# at NAME...: path becomes the names joined by /, with no command
# substitution, which would drop a name's trailing newlines.
at() {
	local IFS=/
	path="$*"
}

# install_target DIR TOP WHO: fails unless DIR/INSTALL is a regular file, or
# a chain of relative links that ends at one inside DIR, whose mode lets its
# owner read and execute it.  TOP names DIR in messages, WHO begins those
# about its entries.  The archive keeps links as they are, so they must lead
# there wherever DIR is unpacked.
install_target() {
	local dir=$1 who=$3 target hops=0 c path s
	local -a walked=() rest=(INSTALL) parts
	searchable "$dir" "$2"
	while ((${#rest[@]})); do
		c=${rest[0]}
		rest=("${rest[@]:1}")
		case $c in
		'' | .) continue ;;
		..)
			((${#walked[@]})) ||
				fail "${who}INSTALL is a link that leads out of the directory through ..; the archive keeps links as they are, and the unpacked installer finds no script there"
			unset 'walked[-1]'
			continue ;;
		esac
		at "${walked[@]}" "$c"
		if [ -L "$dir/$path" ]; then
			((++hops <= 40)) || fail "${who}INSTALL is a link that leads round in a circle, or through more than 40 links"
			target=$(readlink -- "$dir/$path" && echo .)
			target=${target%$'\n.'}
			if [[ $target == /* ]]; then
				local link="INSTALL is a link"
				[ "$path" = INSTALL ] || link="INSTALL leads through $path, a link,"
				fail "${who}$link to the absolute path $target; the archive keeps links as they are, and this one leads out of the unpacked directory"
			fi
			# Empty parts stay: a target that ends in / must name a directory.
			parts=()
			s=$target
			while [[ $s == */* ]]; do
				parts+=("${s%%/*}")
				s=${s#*/}
			done
			parts+=("$s")
			rest=("${parts[@]}" "${rest[@]}")
		else
			walked+=("$c")
			if ((${#rest[@]})); then
				[ -e "$dir/$path" ] || fail "${who}INSTALL is a link that leads to nothing"
				[ -d "$dir/$path" ] || fail "${who}INSTALL leads through $path, which is not a directory"
				searchable "$dir/$path" "${who}$path"
			fi
		fi
	done
	at "${walked[@]}"
	[ "$path" != INSTALL ] || [ -e "$dir/INSTALL" ] ||
		fail "${who}INSTALL is missing; it is the script that the installer runs"
	[ -e "$dir/$path" ] || fail "${who}INSTALL is a link that leads to nothing"
	local what="INSTALL"
	[ "$path" = INSTALL ] || what="INSTALL is a link to $path, which"
	[ -f "$dir/$path" ] && [ ! -L "$dir/$path" ] ||
		fail "${who}$what is not a regular file; it is the script that the installer runs"
	local m
	m=$(perm "$dir/$path")
	(((8#$m & 8#500) == 8#500)) ||
		fail "${who}$what has mode $(printf %04o "$((8#$m))"); the user who runs the installer owns it as unpacked and must be able to read and execute it"
}

# NUL-separated, so that any name is listed as it is; the times have
# nanoseconds and the status change time catches a file put back with an old
# modification time.
list() {
	local path=$1
	printf '%s\0' "$path"
	[ -e "$path" ] || return 0
	case $path in
	/*) ;;
	*) path=./$path ;;
	esac
	find -H "$path" -printf '%P\0%y %m %s %T@ %C@\0%l\0'
}

manifest() {
	local part="$out.tmp.$$"
	scratch+=("$part")
	list "$1" >"$part"
	cmp -s -- "$part" "$out" || mv -f -- "$part" "$out"
}

stream() {
	local dir=$1 decode=${2-} part="$out.tmp.$$" size
	[ -e "$dir" ] || fail "$dir: no such directory, nothing to pack"
	[ -d "$dir" ] || fail "$dir: not a directory, nothing to pack"
	[ -r "$dir" ] && [ -x "$dir" ] || fail "$dir: the build may not read it, so it cannot be packed"
	install_target "$dir" "$dir" "$dir: "
	# A failed pack leaves no stream behind that a later build takes as made.
	rm -f -- "$out"
	scratch+=("$part")
	# The compression stops as soon as the stream has grown too long.
	local -a status
	set +e
	archive "$dir" | lzma_alone 6 | head -c $((bound + 1)) >"$part"
	status=("${PIPESTATUS[@]}")
	set -e
	size=$(stat -c %s -- "$part")
	((size <= bound)) ||
		fail "the stream of $dir grows past $bound bytes, the most an installer's stream on $target may be; it was stopped there"
	((status[0] == 0)) || fail "$dir: tar cannot pack it (status ${status[0]}); its message is above"
	((status[1] == 0 && status[2] == 0)) || fail "$dir: xz cannot compress its archive (status ${status[1]})"
	[ -z "$decode" ] || verify "$part" "$decode" "$dir, as packed: "
	mv -f -- "$part" "$out"
}

bad_usage() {
	fail "usage: pack.sh [--m32] DIR STREAM [DECODE] | pack.sh --archive|--tar|--manifest PATH OUT | pack.sh --lzma IN STREAM [PRESET] | pack.sh [--m32] --check STREAM [DECODE] | pack.sh --help"
}

if [ "${1-}" = --m32 ]; then
	bound=$bound_i386
	target="32-bit x86"
	shift
fi
mode=${1-}
case $mode in
-h | --help) [ $# -eq 1 ] || bad_usage; usage; exit 0 ;;
--archive | --tar | --manifest) [ $# -eq 3 ] || bad_usage; out=$3 ;;
--lzma) [ $# -eq 3 ] || [ $# -eq 4 ] || bad_usage; out=$3 ;;
--check) [ $# -eq 2 ] || [ $# -eq 3 ] || bad_usage ;;
-*) fail "unknown mode $mode; pack.sh --help lists them" ;;
*) [ $# -eq 2 ] || [ $# -eq 3 ] || bad_usage; out=$2 ;;
esac
case $mode in
--archive) into archive "$2" ;;
--tar) into vq_tar -C "$2" -cf - . ;;
--manifest) manifest "$2" ;;
--lzma) into lzma_alone "${4-6}" <"$2" ;;
--check)
	check "$2" "$2"
	[ $# -eq 2 ] || verify "$2" "$3" "$2 cannot be an installer's stream: " ;;
*) stream "$1" "${3-}" ;;
esac
