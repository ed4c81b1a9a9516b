#!/bin/sh
# Installs the Debian packages that the build, the tests and the benchmarks
# need, when they are missing.  Safe to run again.
set -eu

packages="build-essential cmake g++ clang libclang-rt-14-dev googletest libgtest-dev
lzma-dev xz-utils tar file 7zip valgrind gdb gcc-multilib g++-multilib ninja-build"

missing=
for p in $packages; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
		missing="$missing $p"
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
	as_root=
elif command -v sudo >/dev/null 2>&1; then
	as_root=sudo
else
	echo "setup.sh: please install these Debian packages:$missing" >&2
	exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -qq
# shellcheck disable=SC2086
$as_root apt-get install -y -qq --no-install-recommends $missing
