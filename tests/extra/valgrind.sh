#!/usr/bin/env bash
# Runs the full install of the sample payload under memcheck, in a private
# TMPDIR: no invalid access, no definite or indirect leak, and nothing of the
# launcher's own still reachable at the end (the exit handlers release the
# workspace path and the installer's argument vector).
#
#   valgrind.sh [BUILD_DIR...]     default: build
#
# (memcheck on a 32-bit program needs the symbols of the i386 ld.so, which
# the multilib packages do not carry.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then
	builds=("$root/build")
fi
[ ${#builds[@]} -gt 0 ] || { echo "valgrind.sh: no build directory" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is missing (setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-valgrind.XXXXXX")
failed=0
for build in "${builds[@]}"; do
	exe="$build/VexilQuelto_deu.bin"
	name=$(basename "$build")
	run="$work/$name"
	mkdir -p "$run/tmp" "$run/start"
	echo "== valgrind $exe"
	status=0
	(cd "$run/start" && TMPDIR="$run/tmp" timeout 300 valgrind --tool=memcheck --trace-children=no \
		--child-silent-after-fork=yes --leak-check=full --show-leak-kinds=all \
		--errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
		--log-file="$run/memcheck.log" \
		"$exe" --install_path="$run/dest" </dev/null >"$run/out" 2>&1) || status=$?

	grep -E "ERROR SUMMARY|in use at exit|definitely lost|indirectly lost|still reachable|All heap blocks" \
		"$run/memcheck.log" | sed 's/^==[0-9]*== */  /' || true
	problems=()
	[ "$status" -eq 0 ] || problems+=("status $status")
	grep -q "ERROR SUMMARY: 0 errors" "$run/memcheck.log" || problems+=("memcheck errors")
	# Blocks still reachable at exit whose allocation passed through our code.
	if awk '/still reachable in loss record/ { block = 1; next }
		block && /^==[0-9]+== *$/ { block = 0 }
		block && /(main|install|extract|make_workspace|build_installer_argv|copy_string|held_calloc|remove_tree|LZMADecodeData|set_lang) / { found = 1 }
		END { exit !found }' "$run/memcheck.log"; then
		problems+=("the launcher's memory still reachable at exit")
	fi
	leftover=$(find "$run/tmp" -mindepth 1 | head -n 5)
	[ -z "$leftover" ] || problems+=("workspace left: $leftover")
	[ -x "$run/dest/bin/vexil" ] || problems+=("nothing installed")

	if [ ${#problems[@]} -ne 0 ]; then
		failed=1
		(IFS=';'; echo "valgrind.sh: $exe: ${problems[*]}" >&2)
		echo "valgrind.sh: see $run/memcheck.log and $run/out" >&2
	fi
done

if [ "$failed" -ne 0 ]; then
	exit 1
fi
rm -rf "$work"
echo "valgrind: clean on ${#builds[@]} build(s)"
