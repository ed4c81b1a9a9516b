#!/bin/sh
# mkstream.sh pack DIR OUT [KEEP_PERCENT]
#   Packs DIR, stored as VexilQuelto, into an LZMA-alone stream quickly (the
#   installer's stream format, a light preset); with KEEP_PERCENT only that
#   share of the tar archive goes into the stream, so the archive is torn.
# mkstream.sh cut IN OUT KEEP_PERCENT
#   Keeps the first KEEP_PERCENT of a stream: the body ends before its end.
set -eu
mode=$1
case $mode in
pack)
	dir=$2 out=$3 keep=${4:-100}
	tmp="$out.tar.$$"
	trap 'rm -f -- "$tmp"' EXIT
	"$(dirname -- "$0")/../../payload/pack.sh" --archive "$dir" "$tmp"
	size=$(wc -c <"$tmp")
	head -c $((size * keep / 100)) "$tmp" |
		xz --format=lzma --lzma1=preset=1,dict=8MiB,lc=3,lp=0,pb=2 -T1 -c >"$out.part"
	mv -f -- "$out.part" "$out" ;;
cut)
	in=$2 out=$3 keep=$4
	size=$(wc -c <"$in")
	head -c $((size * keep / 100)) "$in" >"$out.part"
	mv -f -- "$out.part" "$out" ;;
*)
	echo "mkstream.sh: unknown mode $mode" >&2
	exit 2 ;;
esac
