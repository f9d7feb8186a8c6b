#!/usr/bin/env bash
# Builds the Debian packages of a build folder with `cpack -G DEB`, checks their names and
# dependencies, installs them with dpkg into a scratch root (a copy of this machine's package
# database, so the system libraries they depend on count as installed), runs qfx, a C consumer
# (pkg-config and CMake) and the Python module from there, and removes them again. Checks the layout
# Debian expects too: libraries in the multiarch folder, a copyright and changelog per package, a
# description per package, pkg-config files that name /usr.
# Usage: check_debian.sh BUILD_DIR WORK_DIR CONSUMER_DIR C_COMPILER
set -euo pipefail
build=$1 work=$2 consumer=$3 cc=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg needs root to install into a scratch root"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
trap 'echo "FAIL at line $LINENO: $BASH_COMMAND" >&2' ERR

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/packages/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "expected 4 packages, got: ${debs[*]}"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
field() { dpkg-deb -f "$work/packages/$1_${version}_"*.deb "$2"; }
expect_depends() {  # package, then patterns its Depends must contain
  local package=$1 depends
  shift
  depends=$(field "$package" Depends)
  for pattern in "$@"; do
    [[ "$depends" == *"$pattern"* ]] || fail "$package: Depends lacks '$pattern': $depends"
  done
}
expect_depends libquorvalith-fx1 "libc6"
expect_depends libquorvalith-fx-dev "libquorvalith-fx1 (= $version)"
expect_depends qfx "libquorvalith-fx1 (= $version)" libpng16-16 libjpeg62-turbo libwebp7 libwebpmux3 \
  libwebpdemux2 libtiff6 libexif12
expect_depends python3-quorvalith-fx python3-numpy "python3" "libquorvalith-fx1 (= $version)"
contents() { dpkg-deb -c "$work/packages/$1_${version}_"*.deb | awk '{print $6}'; }
has() {  # package, file: whether the package holds the file
  contents "$1" | grep -x "./$2" >/dev/null
}
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$arch
for file in libquorvalith_fx.so.1 libquorvalith_fx_parallel.so.1; do
  has libquorvalith-fx1 "$lib/$file" || fail "library package lacks $lib/$file"
done
! has libquorvalith-fx1 usr/include/quorvalith_fx.h || fail "library package holds the header"
has libquorvalith-fx-dev usr/include/quorvalith_fx.h || fail "dev package lacks the header"
for file in pkgconfig/quorvalith_fx.pc pkgconfig/quorvalith_fx_parallel.pc libquorvalith_fx.so \
            cmake/quorvalith_fx/quorvalith_fxConfig.cmake; do
  has libquorvalith-fx-dev "$lib/$file" || fail "dev package lacks $lib/$file"
done
has qfx usr/bin/qfx || fail "qfx package lacks qfx"
# Libraries only in the multiarch folder, and none inside the Python package: it uses the library
# package's.
for package in libquorvalith-fx1 libquorvalith-fx-dev qfx python3-quorvalith-fx; do
  outside=$(contents "$package" | grep -E '\.so(\.|$)' | grep -v "^\./$lib/[^/]*$" || true)
  [ -z "$outside" ] || fail "$package holds libraries outside $lib: $outside"
done

# Each package: its own summary and description, the licence in /usr/share/doc/<package>/copyright
# (MIT, named Expat in Debian's machine-readable format) and a changelog.
summaries=()
for package in libquorvalith-fx1 libquorvalith-fx-dev qfx python3-quorvalith-fx; do
  description=$(field "$package" Description)
  summaries+=("$(head -1 <<<"$description")")
  [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$package has no long description: $description"
  doc=usr/share/doc/$package
  has "$package" "$doc/copyright" || fail "$package lacks /$doc/copyright"
  has "$package" "$doc/changelog.gz" || fail "$package lacks /$doc/changelog.gz"
  extract=$work/doc/$package
  mkdir -p "$extract"
  dpkg-deb -x "$work/packages/${package}_${version}_"*.deb "$extract"
  copyright=$extract/$doc/copyright
  head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: copyright is not in the machine-readable format"
  grep -qx 'License: Expat' "$copyright" || fail "$package: copyright names no MIT (Expat) licence"
  grep -q '^ Permission is hereby granted, free of charge' "$copyright" ||
    fail "$package: copyright lacks the licence text"
  [[ "$(zcat "$extract/$doc/changelog.gz" | head -1)" == "quorvalith-fx ($version) "* ]] ||
    fail "$package: changelog does not start with this version"
done
[ "$(printf '%s\n' "${summaries[@]}" | sort -u | wc -l)" -eq 4 ] ||
  fail "packages share a summary: $(printf '%s; ' "${summaries[@]}")"

# A scratch root whose package database is this machine's.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
# The maintainer scripts (ldconfig) run outside the root: it holds no shell of its own.
dpkg=(dpkg --root="$root" --force-script-chrootless)
"${dpkg[@]}" -i "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
for package in libquorvalith-fx1 libquorvalith-fx-dev qfx python3-quorvalith-fx; do
  [ "$("${dpkg[@]}" -s "$package" 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed" ] ||
    fail "$package is not installed"
done

usr=$root/usr
[[ "$("$usr/bin/qfx" --version)" == "qfx $version "* ]] || fail "qfx --version"
"$usr/bin/qfx" demo "$work/gallery" >/dev/null
"$usr/bin/qfx" "$work/gallery/original.png" "$work/blurred.webp" gaussian_blur:sigma=3 ||
  fail "qfx from the package"
[[ "$("$usr/bin/qfx" stats "$work/blurred.webp")" == *"integral_image 480x"* ]] || fail "qfx stats"

# A C program against the installed development package, through pkg-config and through CMake. The
# .pc files name the prefix /usr itself, so pkg-config's output holds no "pkgconfig/../.." paths;
# PKG_CONFIG_SYSROOT_DIR points it at the scratch root.
export PKG_CONFIG_PATH=$usr/lib/$arch/pkgconfig
for pc in quorvalith_fx quorvalith_fx_parallel; do
  [ "$(head -1 "$PKG_CONFIG_PATH/$pc.pc")" = "prefix=/usr" ] || fail "$pc.pc: $(head -1 "$PKG_CONFIG_PATH/$pc.pc")"
  [ "$(pkg-config --variable=libdir $pc)" = "/usr/lib/$arch" ] || fail "$pc libdir: $(pkg-config --variable=libdir $pc)"
  [ "$(pkg-config --variable=includedir $pc)" = "/usr/include" ] || fail "$pc includedir"
  output=$(pkg-config --cflags --libs $pc)
  [[ "$output" != *..* ]] || fail "pkg-config $pc: $output"
done
flags=$(PKG_CONFIG_SYSROOT_DIR=$root pkg-config --libs quorvalith_fx)
[[ "$flags" == *"-lquorvalith_fx"* ]] || fail "pkg-config --libs: $flags"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror "$consumer/main.c" -I"$usr/include" -L"$usr/lib/$arch" $flags -o "$work/pc_consumer"
LD_LIBRARY_PATH=$usr/lib/$arch "$work/pc_consumer" >/dev/null || fail "pkg-config consumer"
cmake -S "$consumer" -B "$work/cmake_consumer" -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/cmake_consumer" >/dev/null
LD_LIBRARY_PATH=$usr/lib/$arch "$work/cmake_consumer/consumer" >/dev/null || fail "CMake consumer"

# The Python module lands where Debian's Python looks for packages under /usr, and works from there.
init=$(cd "$root" && find usr -path '*/quorvalith_fx/__init__.py' | head -1)
site=/$(dirname "$(dirname "$init")")
/usr/bin/python3 -c "import sys; sys.exit(0 if '$site' in sys.path else 1)" ||
  fail "the Python module is in $site, which Debian's Python does not search"
# It loads the library package's libraries (found through the loader's path), threads=0 included.
LD_LIBRARY_PATH=$usr/lib/$arch PYTHONPATH=$root$site PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import numpy as np, quorvalith_fx as fx
img = np.full((4, 5), 0xFF404040, dtype=np.uint32)
fx.tone_map_aces(img)
assert int(img[0, 0]) == 0xFF5F5F5F, hex(int(img[0, 0]))
many = np.full((4, 5), 0xFF404040, dtype=np.uint32)
fx.tone_map_aces(many, threads=0)
assert (many == img).all()
loaded = {line.split()[-1] for line in open("/proc/self/maps") if "libquorvalith_fx" in line}
want = {"'"$usr/lib/$arch"'/libquorvalith_fx.so.1.0.0", "'"$usr/lib/$arch"'/libquorvalith_fx_parallel.so.1.0.0"}
assert loaded == want, loaded
' || fail "Python module"

"${dpkg[@]}" -r python3-quorvalith-fx qfx libquorvalith-fx-dev libquorvalith-fx1 >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "dpkg -r"; }
left=$(find "$root" -path "$root/var" -prune -o -type f -print)
[ -z "$left" ] || fail "files left after removal: $left"
rm -rf "$work"
echo "Debian packages: built, installed, used and removed"
