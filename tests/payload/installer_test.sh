#!/usr/bin/env bash
# installer_test.sh SOURCE_DIR DECODE WORK [CMAKE_ARG]...
#   A packager's project adds a copy of the tree with add_subdirectory() and
#   builds installers with vq_add_installer, under Makefiles and under Ninja:
#   from a directory of awkward names, links and an empty directory; again
#   after its files change, come and go; from a directory whose INSTALL is a
#   link inside it, and from a stream.  The build must refuse directories and
#   streams that no installer could start for the user who runs it, whoever
#   builds them, and calls and settings that do not say what to pack.
set -euo pipefail
src=$1 decode=$2 work=$3
shift 3
pack=$src/payload/pack.sh

rm -rf -- "$work"
mkdir -p -- "$work/tmp"
export TMPDIR=$work/tmp

fail() {
	printf 'FAIL: %s\n' "$1" >&2
	[ ! -f "${log-}" ] || sed 's/^/  | /' "$log" >&2
	exit 1
}

# The tree as a packager has it, without this checkout's builds, and the
# packager's project with a stream beside it.
tree=$work/tree
mkdir -p -- "$tree"
find "$src" -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .git -exec cp -a -t "$tree" -- {} +
project=$work/project
cp -a -- "$(dirname -- "$0")/packager" "$project"

# The packager's directory; its own path holds a blank too.
dir="$work/pack me"
names=('with blank' 'c:d' 'i;j' 'dollar$x' 'hash#y' 'per%cent' '-leading'
	'ünïcødé' 'back\slash' 'star*?' $'new\nline')
make_dir() {
	rm -rf -- "$dir"
	mkdir -p -- "$dir/sub dir" "$dir/empty dir"
	printf '#!/bin/sh\nexit 0\n' >"$dir/INSTALL"
	chmod 755 -- "$dir/INSTALL"
	local name
	for name in "${names[@]}"; do
		printf '%s\n' "$name" >"$dir/$name"
	done
	chmod 600 -- "$dir/per%cent"
	printf 'inner\n' >"$dir/sub dir/in:ner;file"
	ln -s 'nowhere/at all' "$dir/dangling"
	ln -s 'c:d' "$dir/to file"
}

# Every entry below a directory with its type, mode and link target.
entries() {
	(cd -- "$1" && find . -mindepth 1 -printf '%P\0%y %m %l\0' | sort -z)
}

# carries BIN STREAM: the installer holds the stream between c_start and c_end.
carries() {
	local bin=$1 stream=$2 start end text_vma text_off size
	start=$(nm -- "$bin" | awk '$3 == "c_start" { print $1 }')
	end=$(nm -- "$bin" | awk '$3 == "c_end" { print $1 }')
	read -r text_vma text_off < <(objdump -h -- "$bin" | awk '$2 == ".text" { print $4, $6 }')
	size=$((16#$end - 16#$start))
	[ "$size" -eq "$(stat -c %s -- "$stream")" ] &&
		cmp -s -n "$size" -i "$((16#$start - 16#$text_vma + 16#$text_off)):0" -- "$bin" "$stream"
}

# check WHAT: the stream holds the directory as it stands, entry by entry,
# and the installer carries that stream.
check() {
	local out="$work/out" stream="$build/awkward.payload/payload.lzma"
	rm -rf -- "$out"
	mkdir -- "$out"
	"$decode" "$stream" | tar -C "$out" -xpf - ||
		fail "$gen, $1: the stream does not unpack"
	[ "$(ls -A -- "$out")" = VexilQuelto ] ||
		fail "$gen, $1: the archive holds more than VexilQuelto"
	cmp -s <(entries "$dir") <(entries "$out/VexilQuelto") ||
		fail "$gen, $1: the entries differ: $(diff <(entries "$dir" | tr '\0' '\n') \
			<(entries "$out/VexilQuelto" | tr '\0' '\n') | tr '\n' ' ')"
	diff -r --no-dereference -- "$dir" "$out/VexilQuelto" >/dev/null ||
		fail "$gen, $1: the contents differ"
	carries "$build/awkward.bin" "$stream" || fail "$gen, $1: the installer does not carry the stream"
}

rebuild() {
	cmake --build "$build" "$@" >"$log" 2>&1
}

# lzma_of DIR OUT: DIR, stored as VexilQuelto, as a stream, unchecked.
lzma_of() {
	"$pack" --archive "$1" "$work/lzma_of.tar"
	"$pack" --lzma "$work/lzma_of.tar" "$2" 1
}

# A directory whose INSTALL is a link to the script inside it, and two
# streams made from it that differ.
linked=$work/linked
mkdir -p -- "$linked/bin"
printf '#!/bin/sh\n[ -z "${VQ_RAN-}" ] || : >"$VQ_RAN"\n' >"$linked/bin/run"
chmod 755 -- "$linked/bin/run"
ln -s bin/run "$linked/INSTALL"
stream=$project/linked.lzma
"$pack" "$linked" "$stream" "$decode"
cp -a -- "$linked" "$work/linked2"
printf 'other\n' >"$work/linked2/other"
lzma_of "$work/linked2" "$work/other.lzma"

# What the build must refuse, by name, and what it says then.  A directory
# packs, a file is a stream; the stored modes are made in a staging
# directory and packed from there without a check.
refused=$work/refused
stage=$work/stage
mkdir -p -- "$work/outside" "$refused" "$stage" "$work/scriptless/VexilQuelto" "$work/plain/VexilQuelto"
cp -- "$linked/bin/run" "$work/outside/run"
cp -- "$linked/bin/run" "$work/outside/INSTALL"
script() {
	mkdir -p -- "$(dirname -- "$1")"
	cp -- "$linked/bin/run" "$1"
	chmod "${2-755}" -- "$1"
}
mkdir -p -- "$refused/link_absolute" "$refused/link_out" "$refused/link_dangling"
ln -s "$work/outside/run" "$refused/link_absolute/INSTALL"
ln -s ../../outside/run "$refused/link_out/INSTALL"
ln -s bin/run "$refused/link_dangling/INSTALL"
script "$refused/mode_070/INSTALL" 070
script "$refused/mode_111/INSTALL" 111
script "$refused/chain_0600/sub/run"
ln -s sub/run "$refused/chain_0600/INSTALL"
chmod 600 -- "$refused/chain_0600/sub"
script "$refused/slash_link/run"
ln -s run/ "$refused/slash_link/INSTALL"
script "$refused/link_newline/run"
ln -s $'run\n' "$refused/link_newline/INSTALL"
mkdir -p -- "$refused/link_loop"
ln -s INSTALL "$refused/link_loop/INSTALL"
script "$stage/mode_001/INSTALL" 001
lzma_of "$stage/mode_001" "$refused/mode_001"
script "$stage/top_0644/INSTALL"
chmod 644 -- "$stage/top_0644"
lzma_of "$stage/top_0644" "$refused/top_0644"
mkdir -p -- "$stage/top_link"
ln -s "$work/outside" "$stage/top_link/VexilQuelto"
"$pack" --tar "$stage/top_link" "$work/top_link.tar"
"$pack" --lzma "$work/top_link.tar" "$refused/top_link" 1
# A path longer than the 4,096 bytes that the user's tar can open.
deep=$refused/long_path
script "$deep/INSTALL"
(
	cd -- "$deep"
	for i in $(seq 25); do
		mkdir -- "$(printf 'd%0200d' "$i")"
		cd -- "$(printf 'd%0200d' "$i")"
	done
	: >f
)
: >"$refused/empty"
# Bytes that look random, the same at every run.
for i in $(seq 128); do printf '%s' "$i" | sha256sum | cut -c1-64; done |
	tr -d '\n' | sed 's/../\\x&/g' | xargs -0 printf >"$refused/random"
"$pack" --archive "$linked" "$work/linked.tar"
gzip -n -c "$work/linked.tar" >"$refused/gzip"
xz -c "$work/linked.tar" >"$refused/xz_format"
cp -- "$linked/bin/run" "$work/scriptless/VexilQuelto/run"
"$pack" --tar "$work/scriptless" "$work/scriptless.tar"
"$pack" --lzma "$work/scriptless.tar" "$refused/scriptless"
printf 'not a tar archive\n' >"$work/not_tar.txt"
"$pack" --lzma "$work/not_tar.txt" "$refused/not_tar"
printf '#!/bin/sh\n' >"$work/plain/VexilQuelto/INSTALL"
chmod 644 -- "$work/plain/VexilQuelto/INSTALL"
"$pack" --tar "$work/plain" "$work/plain.tar"
"$pack" --lzma "$work/plain.tar" "$refused/not_executable"
# Padded past its end as tar -b 2048 pads it.
tar --format=gnu -b 2048 -C "$linked" --transform='s,^\.,VexilQuelto,S' -cf - . |
	xz --format=lzma -c >"$refused/padded"
# The header of a good stream asking for a dictionary of 4 GiB.
{ head -c 1 -- "$stream"; printf '\377\377\377\377'; tail -c +6 -- "$stream"; } >"$refused/big_dict"
truncate -s $((1 << 31)) "$refused/huge"
declare -A refusal=(
	[huge]="bytes long; an installer's stream on "
	[big_dict]="the header of the stream of $refused/big_dict asks for a dictionary of 4294967295 bytes"
	[link_absolute]="$refused/link_absolute: INSTALL is a link to the absolute path $work/outside/run;"
	[link_out]="$refused/link_out: INSTALL is a link that leads out of the directory through ..;"
	[link_dangling]="$refused/link_dangling: INSTALL is a link that leads to nothing"
	[mode_070]="$refused/mode_070: INSTALL has mode 0070; the user who runs the installer owns it"
	[mode_111]="$refused/mode_111: INSTALL has mode 0111;"
	[mode_001]="$refused/mode_001 cannot be an installer's stream: its VexilQuelto/INSTALL has mode 0001;"
	[chain_0600]="$refused/chain_0600: sub is a directory of mode 0600; the user who runs the installer owns it as unpacked and cannot search it"
	[slash_link]="$refused/slash_link: INSTALL leads through run, which is not a directory"
	[link_newline]="$refused/link_newline: INSTALL is a link that leads to nothing"
	[link_loop]="$refused/link_loop: INSTALL is a link that leads round in a circle, or through more than 40 links"
	[top_0644]="$refused/top_0644 cannot be an installer's stream: VexilQuelto is a directory of mode 0644;"
	[top_link]="$refused/top_link cannot be an installer's stream: VexilQuelto is a link;"
	[long_path]="$refused/long_path, as packed: tar cannot unpack what it decodes to: tar: VexilQuelto/d0000"
	[empty]="$refused/empty cannot be an installer's stream: it is empty"
	[random]="the header of the stream of $refused/random asks for a dictionary of"
	[gzip]="$refused/gzip cannot be an installer's stream: the decoder fails (status 1): "
	[xz_format]="; an installer's stream is in the LZMA-alone format, as xz --format=lzma makes it"
	[scriptless]="$refused/scriptless cannot be an installer's stream: its VexilQuelto/INSTALL is missing"
	[not_tar]="$refused/not_tar cannot be an installer's stream: tar cannot unpack what it decodes to: "
	[not_executable]="$refused/not_executable cannot be an installer's stream: its VexilQuelto/INSTALL has mode 0644;"
	[padded]="$refused/padded cannot be an installer's stream: tar stops reading at the archive's end, and "
)
# Only root makes a device to pack.
if mknod "$stage/null" c 1 3 2>/dev/null; then
	script "$refused/device/INSTALL"
	mv -- "$stage/null" "$refused/device/null"
	refusal[device]="$refused/device, as packed: VexilQuelto/null is a character device; a tar not run by root cannot make it"
else
	echo "note: not root, so no device is packed; the device row is skipped"
fi

for help in -h --help; do
	"$pack" "$help" >"$work/help" || fail "pack.sh $help fails"
	grep -q '^pack.sh \[--m32\] --check STREAM \[DECODE\]$' "$work/help" || fail "pack.sh $help prints no usage"
done

# The bounds of the length and of the dictionary, for each target, on files
# that take no room: the longest accepted, and one more refused.
log=$work/check.log
bounds=("" $(((1 << 31) - (1 << 20))) --m32 $((1280 << 20)))
for ((i = 0; i < ${#bounds[@]}; i += 2)); do
	m32=${bounds[i]} bound=${bounds[i + 1]} bounded=$work/bounded
	rm -f -- "$bounded"
	truncate -s "$bound" "$bounded"
	"$pack" $m32 --check "$bounded" >"$log" 2>&1 || fail "${m32:-x86-64}: a stream of $bound bytes is refused"
	truncate -s $((bound + 1)) "$bounded"
	! "$pack" $m32 --check "$bounded" >"$log" 2>&1 || fail "${m32:-x86-64}: a stream of $((bound + 1)) bytes is taken"
	grep -qF "is $((bound + 1)) bytes long; an installer's stream on" "$log" ||
		fail "${m32:-x86-64}: the refusal of the length does not say it"
	for dict in "$bound" $((bound + 1)); do
		{ printf '\135'; printf "$(printf '\\%03o' $((dict & 255)) $((dict >> 8 & 255)) \
			$((dict >> 16 & 255)) $((dict >> 24)))"; head -c 8 /dev/zero; } >"$bounded"
		if ((dict == bound)); then
			"$pack" $m32 --check "$bounded" >"$log" 2>&1 || fail "${m32:-x86-64}: a dictionary of $dict bytes is refused"
		else
			! "$pack" $m32 --check "$bounded" >"$log" 2>&1 || fail "${m32:-x86-64}: a dictionary of $dict bytes is taken"
		fi
	done
done
rm -f -- "$work/bounded"

# Root is not stopped by permissions, so what depends on them is checked as
# nobody too: the same refusals, and nothing left in TMPDIR.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
	as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
	if ! "${as_user[@]}" true 2>/dev/null; then
		as_user=(none)
		echo "note: cannot run as nobody here; the rows as another user are skipped"
	fi
fi
user_tmp=$work/user-tmp
as_nobody() {
	rm -rf -- "$user_tmp"
	mkdir -p -- "$user_tmp/out"
	[ "$(id -u)" -ne 0 ] || chown -R nobody -- "$user_tmp"
	TMPDIR=$user_tmp "${as_user[@]}" "$@" >"$log" 2>&1
}
left_nothing() {
	[ -z "$(find "$user_tmp" -mindepth 1 ! -path "$user_tmp/out")" ] || fail "$1: the check left its copy in TMPDIR"
}
if [ "${as_user[*]-}" != none ]; then
	chmod 755 -- "$work" "$refused" "$stage"
	for name in mode_070 mode_111 mode_001 chain_0600 slash_link top_0644 top_link device; do
		[ -n "${refusal[$name]-}" ] || continue
		if [ -d "$refused/$name" ]; then
			! as_nobody "$pack" "$refused/$name" "$user_tmp/out/s" "$decode" || fail "$name is packed by another user"
		else
			! as_nobody "$pack" --check "$refused/$name" "$decode" || fail "$name is taken by another user"
		fi
		grep -qF -- "${refusal[$name]}" "$log" || fail "the refusal of $name as another user does not say: ${refusal[$name]}"
		left_nothing "$name"
	done
	# A script that root owns and only its owner may run is the user's own
	# once unpacked.
	script "$work/root_owned/INSTALL" 744
	as_nobody "$pack" "$work/root_owned" "$user_tmp/out/s" "$decode" ||
		fail "a root-owned INSTALL of mode 0744 is refused to another user"
	# The check's copy of a read-only directory goes too.
	script "$work/read-only/INSTALL"
	mkdir -p -- "$work/read-only/locked"
	: >"$work/read-only/locked/f"
	chmod 555 -- "$work/read-only/locked"
	lzma_of "$work/read-only" "$work/read-only.lzma"
	chmod 644 -- "$work/read-only.lzma"
	as_nobody "$pack" --check "$work/read-only.lzma" "$decode" ||
		fail "the stream with a read-only directory is refused"
	left_nothing "read-only"
	chmod -R u+w -- "$work/read-only"
fi

# Configure-time refusals, by name: the extra arguments and what is said.
configured=$work/configured
mkdir -p -- "$configured/inside"
: >"$configured/a file"
script "$configured/inside/INSTALL"
declare -A configure_args=(
	[both]="-DVQ_CALL=bad DIRECTORY d STREAM s"
	[unknown]="-DVQ_CALL=bad DIRECTROY d"
	[no_path]="-DVQ_CALL=bad STREAM"
	[no_asm]="-DVQ_LANGUAGES=C;CXX"
	[missing_dir]="-DVQ_INSTALL_DIR=$configured/none"
	[file_dir]="-DVQ_INSTALL_DIR=$configured/a file"
	[build_inside]="-DVQ_INSTALL_DIR=$configured/inside"
)
declare -A configure_says=(
	[both]="vq_add_installer(bad): DIRECTORY and STREAM are both given"
	[unknown]="vq_add_installer(bad): unknown argument(s) DIRECTROY d"
	[no_path]="vq_add_installer(bad): STREAM is given no path"
	[no_asm]="vq_add_installer(awkward): the calling project does not enable ASM"
	[missing_dir]="VQ_INSTALL_DIR ($configured/none): no such directory"
	[file_dir]="VQ_INSTALL_DIR ($configured/a file) is not a directory"
	[build_inside]="inside the directory to pack, $configured/inside;"
)
configure() {
	cmake -S "$project" -B "$1" "${@:2}" -DVQ_SOURCE_DIR="$tree" \
		-DVQ_DIR="$dir" -DVQ_LINKED="$linked" -DVQ_REFUSED="$refused" >"$log" 2>&1
}
make_dir
for name in "${!configure_args[@]}"; do
	at=$configured/$name
	[ "$name" != build_inside ] || at=$configured/inside/build
	log=$at.log
	! configure "$at" "$@" "${configure_args[$name]}" || fail "$name: the project configures"
	# CMake wraps the message's lines.
	[[ $(tr -s ' \n' '  ' <"$log") == *"${configure_says[$name]}"* ]] ||
		fail "$name: the configure does not say: ${configure_says[$name]}"
	rm -rf -- "$at"
done
# A relative directory, typed or not, is the one below where cmake runs.
mkdir -p -- "$configured/cwd"
cp -a -- "$configured/inside" "$configured/cwd/VexilQuelto"
for typed in "" :PATH; do
	log=$configured/relative.log
	(cd -- "$configured/cwd" && configure "$configured/relative" "$@" "-DVQ_INSTALL_DIR$typed=VexilQuelto") ||
		fail "a relative VQ_INSTALL_DIR$typed is refused"
	grep -qxF "VQ_INSTALL_DIR:PATH=$configured/cwd/VexilQuelto" "$configured/relative/CMakeCache.txt" ||
		fail "a relative VQ_INSTALL_DIR$typed is not taken below where cmake runs"
	rm -rf -- "$configured/relative"
done

generators=("Unix Makefiles")
if command -v ninja >/dev/null; then
	generators+=(Ninja)
else
	echo "ninja not found: only Makefiles are tried (setup.sh installs it)"
fi
sample_file=$tree/payload/sample/common/share/fonts.txt
for gen in "${generators[@]}"; do
	build="$work/build ${gen// /-}"
	log="$build.log"
	make_dir
	configure "$build" -G "$gen" "$@" || fail "$gen: the packager's project does not configure"
	rebuild || fail "$gen: the installers do not build"
	check "first build"

	# The tree leaves the parent's build type alone and builds no tests.
	grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$build/CMakeCache.txt" ||
		fail "$gen: the tree sets the parent project's build type"
	[ ! -e "$build/vq/tests" ] || fail "$gen: the tree builds its tests in the parent project"

	# A repack writes a new file, later than the last one by a build's time.
	packed=$(stat -c '%i %y' -- "$build/awkward.payload/payload.lzma")
	rebuild || fail "$gen: the second build fails"
	[ "$(stat -c '%i %y' -- "$build/awkward.payload/payload.lzma")" = "$packed" ] ||
		fail "$gen: repacked with nothing changed"

	# Each change is one the stream must follow; the same size and the same
	# length of link target leave only the times to notice it.
	printf 'C:D\n' >"$dir/c:d"
	rebuild || fail "$gen: the build after a change fails"
	check "a file changed"
	printf 'added\n' >"$dir/sub dir/added;file"
	rebuild || fail "$gen: the build after an addition fails"
	check "a file added"
	rm -- "$dir/i;j"
	rebuild || fail "$gen: the build after a removal fails"
	check "a file removed"
	ln -sfn 'elsewhere/at a' "$dir/dangling"
	rebuild || fail "$gen: the build after a link changed fails"
	check "a link changed"

	# The link is stored as a link, and the stream carries it.
	"$decode" "$build/linked.payload/payload.lzma" | tar -tvf - | grep -q ' VexilQuelto/INSTALL -> bin/run$' ||
		fail "$gen: the directory's INSTALL is not packed as its link"

	# A file removed from the sample leaves its inner archive.
	tar -tf "$build/vq/payload/VexilQuelto/COMMON.TAR" | grep -qx './share/fonts.txt' ||
		fail "$gen: the sample's COMMON.TAR lacks share/fonts.txt"
	mv -- "$sample_file" "$work/fonts.txt"
	rebuild || fail "$gen: the build after a sample file went fails"
	! tar -tf "$build/vq/payload/VexilQuelto/COMMON.TAR" | grep -qx './share/fonts.txt' ||
		fail "$gen: a file removed from the sample stays in COMMON.TAR"
	mv -- "$work/fonts.txt" "$sample_file"

	# The stream is checked once, and again when it changes, also to one
	# with an older time.
	checked=$build/streamed.payload/stream.checked
	stamp=$(stat -c %y -- "$checked")
	rebuild || fail "$gen: the second build of the stream's installer fails"
	[ "$(stat -c %y -- "$checked")" = "$stamp" ] || fail "$gen: the unchanged stream is checked again"
	cp -p -- "$stream" "$work/linked.lzma.kept"
	touch -d '2001-01-01' -- "$work/other.lzma"
	cp -p -- "$work/other.lzma" "$stream"
	rebuild || fail "$gen: the build after the stream went back in time fails"
	carries "$build/streamed.bin" "$stream" || fail "$gen: a stream with an older time is not linked in"
	cp -- "$refused/scriptless" "$stream"
	! rebuild || fail "$gen: a stream changed to one without a script is taken"
	grep -qF "$stream cannot be an installer's stream: its VexilQuelto/INSTALL is missing" "$log" ||
		fail "$gen: the refusal of the changed stream does not say why"
	cp -p -- "$work/linked.lzma.kept" "$stream"
	rebuild || fail "$gen: the stream put back is refused"
	carries "$build/streamed.bin" "$stream" || fail "$gen: the stream put back is not linked in"

	# One installer of the parent project runs.
	if [ "$gen" = "${generators[0]}" ]; then
		ran=$work/ran
		VQ_RAN=$ran "$build/linked.bin" >"$log" 2>&1 || fail "$gen: the installer fails"
		[ -e "$ran" ] || fail "$gen: the installer does not start its script"
	fi

	for name in "${!refusal[@]}"; do
		! rebuild --target "$name" || fail "$gen: the installer $name is built"
		grep -qF -- "${refusal[$name]}" "$log" ||
			fail "$gen: the refusal of $name does not say: ${refusal[$name]}"
		[ ! -e "$build/$name.bin" ] || fail "$gen: the refused installer $name is left behind"
	done
	# A tool's message is cut short, not a path of 4 KB on one line.
	rebuild --target long_path || :
	grep -q 'File name too long' "$log" || fail "$gen: the long path's refusal does not say why"
	! grep -q '^pack\.sh: .\{1001\}' "$log" || fail "$gen: a refusal runs to more than 1,000 bytes"
done
[ -z "$(ls -A -- "$TMPDIR")" ] || fail "the build left files in TMPDIR: $(ls -A -- "$TMPDIR")"

chmod -R u+rwX -- "$work"
rm -rf -- "$work"
echo "installers built and rebuilt under: ${generators[*]}"
