#!/usr/bin/env bash
# pack.sh DIR STREAM
# Packs DIR, stored under the name VexilQuelto, as a GNU tar and compresses it
# into one LZMA-alone stream with an end marker.
set -euo pipefail
dir=$1
out=$2
parent=$(dirname -- "$dir")
base=$(basename -- "$dir")
tmp="$out.tmp.$$"
trap 'rm -f -- "$tmp"' EXIT
tar --format=gnu --owner=root:0 --group=root:0 --sort=name \
    --transform='s,^[^/]*,VexilQuelto,S' -C "$parent" -cf - -- "$base" |
  xz --format=lzma --lzma1=preset=6,dict=8MiB,lc=3,lp=0,pb=2 -T1 -c >"$tmp"
mv -f -- "$tmp" "$out"
trap - EXIT
