#!/bin/sh
# missing_sdk_test.sh SOURCE_DIR WORK [CMAKE_ARG]...
#   Configures the project with an LZMA_SDK_DIR that does not exist: the
#   configure stops with one error that names the directory, the Debian
#   package and setup.sh.
set -eu
src=$1 work=$2
shift 2
log=$work.log

fail() {
	printf 'FAIL: %s\n' "$1" >&2
	sed 's/^/  | /' "$log" >&2
	exit 1
}

rm -rf -- "$work"
! cmake -S "$src" -B "$work" "$@" -DLZMA_SDK_DIR=/nonexistent/sdk >"$log" 2>&1 ||
	fail "the project configures without the LZMA SDK"
[ "$(grep -c '^CMake Error' "$log")" -eq 1 ] || fail "not exactly one error"
# CMake wraps the message's lines.
text=$(tr -s ' \n' '  ' <"$log")
for want in "LZMA_SDK_DIR (/nonexistent/sdk)" "LzmaDec.c" "Debian's lzma-dev" "./setup.sh"; do
	case $text in
	*"$want"*) ;;
	*) fail "the error does not say: $want" ;;
	esac
done
rm -rf -- "$work" "$log"
