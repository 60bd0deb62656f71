#!/bin/sh
# Builds the Debian package: a Release build in build-package/ with Debian's
# hardening flags (dpkg-buildflags), the manual pages (pandoc), then
# `cpack -G DEB`. The package is copied to build/, checked with lintian, and
# its path is the last line printed.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh pandoc lintian

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBALLPLATE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build build-package -j "$(nproc)"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB)

package=$(ls build-package/*.deb)
fail() {
  echo "package.sh: $*" >&2
  exit 1
}
# The changelog's newest entry is the package's version.
version=$(dpkg-deb -f "$package" Version)
logged=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' packaging/changelog)
[ "$version" = "$logged" ] ||
  fail "packaging/changelog's newest entry is $logged, the package is $version: add an entry"
contents=$(dpkg-deb -c "$package")
for page in ballmap.1.gz platewatch.1.gz ballplate-trend.1.gz ballplate-history.1.gz; do
  echo "$contents" | grep -q "/usr/share/man/man1/$page\$" ||
    fail "$page is missing from the package (is pandoc installed?)"
done

mkdir -p build
cp "$package" build/
package="build/$(basename "$package")"
echo "== lintian"
lintian --fail-on error "$package"
echo "== $(dpkg-deb -f "$package" Package) $version: $(du -k "$package" | cut -f1) KiB"
echo "$package"
