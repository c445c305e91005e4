#!/bin/sh
# The Debian package of a build tree: made with cpack into a temporary
# directory, unpacked with dpkg-deb -x into a temporary root, and the
# program run from there. Exits 77 (CTest: skipped) where dpkg-deb is
# missing.
#
#   package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION
set -eu
cpack=$1 build=$2 source=$3 version=$4

if ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "dpkg-deb not found: the package is not tested"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lexmill-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack failed"
fi
set -- "$work"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb, found: $*"
deb=$1

[ "$(dpkg-deb -f "$deb" Package)" = lexmill ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "Depends: $(dpkg-deb -f "$deb" Depends)"

root=$work/root
dpkg-deb -x "$deb" "$root"
files=$(cd "$root" && find . ! -type d | sort | tr '\n' ' ')
[ "$files" = "./usr/bin/lexmill ./usr/share/man/man1/lexmill.1 " ] || fail "files: $files"
[ -x "$root/usr/bin/lexmill" ] || fail "usr/bin/lexmill is not executable"
cmp "$root/usr/share/man/man1/lexmill.1" "$source/doc/lexmill.1" || fail "the manual page differs"

# Run from the unpacked root, in a directory of its own.
bin=$root/usr/bin/lexmill
[ "$("$bin" --version)" = "Lexmill v$version" ] || fail "--version: $("$bin" --version)"
mkdir "$work/run"
cd "$work/run"
printf 'alpha\n#note\n\nbeta' > a.dic
printf 'gamma\r\n\032' > b.dic
status=0
"$bin" '*.dic' ../all.txt > ../screen || status=$?
[ "$status" -eq 0 ] || fail "the run exits $status"
printf 'alpha\r\nbeta\r\ngamma\r\n' | cmp - ../all.txt || fail "the gathered bytes differ"
grep -q 'Gathering from file 2 of 2: b.dic' ../screen || fail "no file row for b.dic"
[ ! -e 123list.txt ] || fail "123list.txt is left behind"
echo "package: $(basename "$deb") installs usr/bin/lexmill and its manual page; the unpacked program gathers"
