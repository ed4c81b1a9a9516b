#!/usr/bin/env bash
# Signals the real installer many times, each run in a process group of its
# own as a terminal would, at moments spread over the whole run: SIGINT,
# SIGTERM, SIGHUP and SIGQUIT in turn.  Checks that every run ends within a
# bound and leaves no workspace behind: on SIGINT by itself with status 1, on
# the others by that same signal, or with status 0 where main had already
# returned.  Per build: slow_installer.bin, whose payload takes a while to
# decode and unpack, and waiting_installer.bin, whose script waits for the
# signal beside many files, so that the exit handlers take a while to remove
# them; half of its terminations go to the launcher alone, which passes them
# on to the script.  The runs are driven by the build's own interrupt-runner
# (tests/extra/CMakeLists.txt), which prints a breakdown per signal.
#
#   interrupt-stress.sh [BUILD_DIR...]     default: build and build32
#
# RUNS (slow runs per build, default 200), WAIT_RUNS (default 48), PARALLEL
# (default 50), BOUND (seconds a run may take, default 60) and DEADLINE
# (seconds per installer after which no new run starts, default 120) may be
# set in the environment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${RUNS:-200}
wait_runs=${WAIT_RUNS:-48}
parallel=${PARALLEL:-50}
bound=${BOUND:-60}
deadline=${DEADLINE:-120}

builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then
	for b in build build32; do
		[ -d "$root/$b" ] && builds+=("$root/$b")
	done
fi
[ ${#builds[@]} -gt 0 ] || { echo "interrupt-stress: no build directory" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-stress.XXXXXX")

total_runs=0 total_left=0 total_hangs=0 total_killed=0 failed=0

# stress RUNNER NAME INSTALLER RUNS [waits]
stress() {
	local runner=$1 name=$2 exe=$3 count=$4 mode=${5:-}
	local out="$work/$name" status=0 line
	mkdir -p "$out"
	echo "== $exe: $count runs, $parallel at once${mode:+, script waits for the signal}"
	"$runner" "$exe" "$out" "$count" "$parallel" "$bound" "$deadline" $mode |
		tee "$out/summary" || status=$?
	line=$(tail -n 1 "$out/summary")
	if [[ $line =~ ^([0-9]+)\ runs,\ ([0-9]+)\ leftovers,\ ([0-9]+)\ hangs,\ ([0-9]+)\ killed ]]; then
		total_runs=$((total_runs + BASH_REMATCH[1]))
		total_left=$((total_left + BASH_REMATCH[2]))
		total_hangs=$((total_hangs + BASH_REMATCH[3]))
		total_killed=$((total_killed + BASH_REMATCH[4]))
	fi
	if [ "$status" -ne 0 ]; then
		failed=1
		echo "interrupt-stress: $exe failed; its runs are kept in $out" >&2
	else
		rm -rf "$out"
	fi
}

for build in "${builds[@]}"; do
	name=$(basename "$build")
	for exe in "$build/interrupt-runner" "$build/slow_installer.bin" "$build/waiting_installer.bin"; do
		[ -x "$exe" ] || { echo "interrupt-stress: $exe is missing" >&2; failed=1; }
	done
	[ "$failed" -eq 0 ] || continue
	stress "$build/interrupt-runner" "$name-slow" "$build/slow_installer.bin" "$runs"
	stress "$build/interrupt-runner" "$name-waiting" "$build/waiting_installer.bin" "$wait_runs" waits
done

echo "$total_runs runs, $total_left leftovers, $total_hangs hangs, $total_killed killed"
if [ "$failed" -ne 0 ]; then
	exit 1
fi
rm -rf "$work"
