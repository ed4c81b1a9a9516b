#!/bin/sh
# mkstream.sh pack DIR OUT [KEEP_PERCENT]
#   Packs DIR, stored as VexilQuelto, into an LZMA-alone stream quickly (by
#   pack.sh, with a light preset); with KEEP_PERCENT only that share of the
#   tar archive goes into the stream, so the archive is torn.
# mkstream.sh cut IN OUT KEEP_PERCENT
#   Keeps the first KEEP_PERCENT of a stream: the body ends before its end.
# mkstream.sh overstate IN OUT
#   Copies a whole stream with an end marker, but its header declares one
#   byte more than the body holds: the data is complete, the size is not.
# mkstream.sh elf OUT [MODE]
#   An ELF header for another machine than this one (aarch64, or x86-64 on
#   aarch64), of mode MODE (755): the kernel refuses to run it.
set -eu
mode=$1
case $mode in
pack)
	dir=$2 out=$3 keep=${4:-100}
	pack="$(dirname -- "$0")/../../payload/pack.sh"
	tmp="$out.tar.$$"
	trap 'rm -f -- "$tmp"' EXIT
	"$pack" --archive "$dir" "$tmp"
	size=$(wc -c <"$tmp")
	truncate -s $((size * keep / 100)) "$tmp"
	"$pack" --lzma "$tmp" "$out" 1 ;;
cut)
	in=$2 out=$3 keep=$4
	size=$(wc -c <"$in")
	head -c $((size * keep / 100)) "$in" >"$out.part"
	mv -f -- "$out.part" "$out" ;;
overstate)
	in=$2 out=$3
	n=$(($(xz --format=lzma -dc -- "$in" | wc -c) + 1))
	field=
	for i in 1 2 3 4 5 6 7 8; do
		field="$field\\$(printf %03o $((n % 256)))"
		n=$((n / 256))
	done
	{ head -c 5 -- "$in"; printf "$field"; tail -c +14 -- "$in"; } >"$out.part"
	mv -f -- "$out.part" "$out" ;;
elf)
	out=$2 mode=${3:-755}
	machine='\267'  # aarch64
	[ "$(uname -m)" != aarch64 ] || machine='\076'  # x86-64
	# ELF64, little-endian, an executable with no program headers.
	{
		printf '\177ELF\002\001\001\000\000\000\000\000\000\000\000\000'
		printf "\\002\\000${machine}\\000\\001\\000\\000\\000"
		head -c 24 /dev/zero
		printf '\000\000\000\000\100\000\070\000\000\000\100\000\000\000\000\000'
	} >"$out.part"
	chmod "$mode" "$out.part"
	mv -f -- "$out.part" "$out" ;;
*)
	echo "mkstream.sh: unknown mode $mode" >&2
	exit 2 ;;
esac
