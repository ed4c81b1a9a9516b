#!/usr/bin/env bash
# Builds every configuration and runs the whole test suite:
#   build/        the default build (warnings as errors)
#   build-asan/   AddressSanitizer and UndefinedBehaviorSanitizer
#   build32/      32-bit x86 code (-m32), the system's own platform
#   build-fuzz/   the decoder's libFuzzer target, run for a bounded time
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh

jobs=$(nproc)
# Many end-to-end runs sit out the installer's pause; they wait, not work.
test_jobs=$((jobs * 3))

configure_and_test() {
	local dir=$1; shift
	cmake -S . -B "$dir" "$@"
	cmake --build "$dir" -j "$jobs"
	ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --timeout 300
}

configure_and_test build
configure_and_test build-asan -DVQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_test build32 -DVQ_M32=ON

for script in tests/extra/*.sh; do
	[ -e "$script" ] || continue
	echo "== $script"
	"$script"
done
echo "All tests passed."
