#!/usr/bin/env bash
# The packing steps of the build; every tar archive of the build is made here,
# so that all of them share one format (GNU, root:0/root:0, names sorted).
#
# pack.sh DIR STREAM
#   Packs DIR, stored under the name VexilQuelto, as a tar archive and
#   compresses it into one LZMA-alone stream with an end marker.  DIR must hold
#   an executable regular INSTALL, or a relative link to one inside DIR, and
#   the stream must stay below 2 GiB.
# pack.sh --archive DIR TAR
#   The tar archive of DIR, stored under the name VexilQuelto.
# pack.sh --tar DIR TAR
#   A tar archive of what DIR holds, named relative to DIR.
# pack.sh --manifest DIR MANIFEST
#   Lists every entry of DIR with its type, mode, size, times and link target;
#   MANIFEST is rewritten only when the list differs, so that a build tool
#   that compares times repacks DIR exactly when it has changed.
# pack.sh --lzma IN STREAM [PRESET]
#   Compresses the file IN into an LZMA-alone stream as the installer's are
#   made; PRESET (6) sets only the encoder's effort.
# pack.sh --check STREAM [DECODE]
#   Fails when STREAM is too long for an installer; with the decoder tool
#   DECODE also when it does not unpack as an installer unpacks it (into a
#   temporary directory) to a VexilQuelto/INSTALL that pack.sh DIR would take.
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

# Every output is written beside itself first and moved into place once whole;
# $tmp is what an exit leaves behind to remove.
# A payload's read-only directories must not keep the check's copy in TMPDIR.
tmp=
trap '[ -z "$tmp" ] || { chmod -R u+rwX -- "$tmp" 2>/dev/null || true; rm -rf -- "$tmp"; }' EXIT

# into CMD...: the command's output becomes $out when the command succeeds.
into() {
	tmp="$out.tmp.$$"
	"$@" >"$tmp"
	mv -f -- "$tmp" "$out"
}

# The stream format that the launcher's decoder is built for: the header of
# every stream carries these.
lzma_alone() {
	xz --format=lzma --lzma1="preset=$1,dict=8MiB,lc=3,lp=0,pb=2" -T1 -c
}

# check FILE NAME: fails when FILE is too long to be an installer's stream.
check() {
	local size
	size=$(stat -L -c %s -- "$1")
	((size < limit)) ||
		fail "the stream of $2 is $size bytes long; an installer's stream must be shorter than 2 GiB ($limit bytes)"
}

# verify STREAM DECODE: fails, saying why, unless STREAM unpacks as the
# installer unpacks it, through DECODE and tar, to a VexilQuelto/INSTALL
# that it can start.
verify() {
	local stream=$1 decode=$2 refused="$1 cannot be an installer's stream"
	[ -s "$stream" ] || fail "$refused: it is empty"
	tmp=$(mktemp -d)
	mkdir -- "$tmp/unpacked"
	local -a status
	set +e
	"$decode" "$stream" 2>"$tmp/decoder" | tar -C "$tmp/unpacked" -xf - 2>"$tmp/tar"
	status=("${PIPESTATUS[@]}")
	set -e
	# A decoder ended by SIGPIPE stopped only because tar stopped reading.
	if ((status[0] != 0 && status[0] != 141)); then
		fail "$refused: the decoder fails (status ${status[0]}): $(one_line "$tmp/decoder")"
	fi
	((status[1] == 0)) || fail "$refused: tar cannot unpack what it decodes to: $(one_line "$tmp/tar")"
	((status[0] == 0)) || fail "$refused: tar stops reading before the stream's end"
	install_target "$tmp/unpacked/VexilQuelto" "$refused: its VexilQuelto/"
}

# one_line FILE: a tool's message on one line.
one_line() {
	local text
	text=$(tr -s '\n' ' ' <"$1")
	text=${text# }
	text=${text% }
	printf '%s' "${text:-no message}"
}

# install_target DIR WHO: fails with a message that begins with WHO unless
# DIR/INSTALL is an executable regular file, or a chain of relative links that
# ends at one inside DIR.  The archive keeps links as they are, so they must
# lead there wherever DIR is unpacked.
install_target() {
	local dir=$1 who=$2 target hops=0 c path
	local -a walked=() rest=(INSTALL)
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
		path=$(IFS=/ && printf '%s' "${walked[*]+${walked[*]}/}$c")
		if [ -L "$dir/$path" ]; then
			((++hops <= 40)) || fail "${who}INSTALL is a link that leads round in a circle"
			target=$(readlink -- "$dir/$path" && echo .)
			target=${target%$'\n.'}
			if [[ $target == /* ]]; then
				local link="INSTALL is a link"
				[ "$path" = INSTALL ] || link="INSTALL leads through $path, a link,"
				fail "${who}$link to the absolute path $target; the archive keeps links as they are, and this one leads out of the unpacked directory"
			fi
			local -a parts=()
			IFS=/ read -r -d '' -a parts < <(printf '%s\0' "$target") || true
			rest=("${parts[@]}" "${rest[@]}")
		else
			walked+=("$c")
			if ((${#rest[@]})) && ! [ -d "$dir/$path" ]; then
				fail "${who}INSTALL is a link that leads to nothing"
			fi
		fi
	done
	path=$(IFS=/ && printf '%s' "${walked[*]}")
	[ "$path" != INSTALL ] || [ -e "$dir/INSTALL" ] ||
		fail "${who}INSTALL is missing; it is the script that the installer runs"
	[ -e "$dir/$path" ] || fail "${who}INSTALL is a link that leads to nothing"
	if ! [ -f "$dir/$path" ] || ! [ -x "$dir/$path" ]; then
		[ "$path" = INSTALL ] ||
			fail "${who}INSTALL is a link to $path, which is not an executable regular file; the installer runs INSTALL"
		fail "${who}INSTALL is not an executable regular file; it is the script that the installer runs"
	fi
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
	install_target "$dir" "$dir: "
	# A failed pack leaves no stream behind that a later build takes as made.
	rm -f -- "$out"
	tmp="$out.tmp.$$"
	archive "$dir" | lzma_alone 6 >"$tmp"
	check "$tmp" "$dir"
	mv -f -- "$tmp" "$out"
}

usage() {
	fail "usage: pack.sh DIR STREAM | pack.sh --archive|--tar|--manifest DIR OUT | pack.sh --lzma IN STREAM [PRESET] | pack.sh --check STREAM [DECODE]"
}

mode=${1-}
case $mode in
--archive | --tar | --manifest) [ $# -eq 3 ] || usage; out=$3 ;;
--lzma) [ $# -eq 3 ] || [ $# -eq 4 ] || usage; out=$3 ;;
--check) [ $# -eq 2 ] || [ $# -eq 3 ] || usage ;;
-*) fail "unknown mode $mode" ;;
*) [ $# -eq 2 ] || usage; out=$2 ;;
esac
case $mode in
--archive) into archive "$2" ;;
--tar) into vq_tar -C "$2" -cf - . ;;
--manifest) manifest "$2" ;;
--lzma) into lzma_alone "${4-6}" <"$2" ;;
--check)
	check "$2" "$2"
	[ $# -eq 2 ] || verify "$2" "$3" ;;
*) stream "$1" ;;
esac
