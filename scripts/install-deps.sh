#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test both programs.
set -euo pipefail
# googletest (its sources, for the cross build) and libgtest-dev (compiled, for the native build).
# clang and libclang-rt-dev (the sanitizer and libFuzzer runtimes): the fuzz targets.
# nsis: the Windows installer; osslsigncode and openssl: its signatures and the throwaway certificate
# that tests them; python3-pefile: the programs' version resource and manifest as Windows reads them.
# dpkg-dev (dpkg-shlibdeps), file, binutils (objdump) and fakeroot (dpkg into a scratch root without
# root rights), lintian and man-db (the manual pages as man shows them): the Debian package and its
# checks.
# umockdev, libumockdev-dev and pkg-config: a fake i2c-dev adapter for the tool's i2c-dev link;
# i2c-tools: the independent check that the fake speaks the kernel's interface.
# postgresql (the server and psql) and libpq5: the per-part record in a real database (the tests start
# a server of their own, so the package makes no cluster of its own).
# libcpp-httplib-dev and nlohmann-json3-dev: the station console's HTTP server and JSON, the JSON of the
# tool's run channel too; chromium and nodejs (with npm) run its page in a real browser in the tests.
# python3-jsonschema: the tests check each line of the run's channel against its schema.
packages=(cmake make g++ python3 googletest libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 util-linux clang libclang-rt-dev unzip
    nsis osslsigncode openssl python3-pefile dpkg-dev file binutils fakeroot lintian man-db
    umockdev libumockdev-dev pkg-config i2c-tools postgresql libpq5 libcpp-httplib-dev nlohmann-json3-dev
    chromium nodejs python3-jsonschema)
# npm comes with some builds of nodejs; Debian's own is a package of its own.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    if [[ " ${missing[*]} " == *" postgresql "* ]]; then
        $sudo_cmd mkdir -p /etc/postgresql-common/createcluster.d
        echo "create_main_cluster = false" | $sudo_cmd tee /etc/postgresql-common/createcluster.d/korv47xx.conf >/dev/null
    fi
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# playwright-core for the station's browser tests, as its lock file fixes it, into build/ (never a
# browser download: the tests run Debian's chromium).
cd "$(dirname "$0")/.."
modules=build/station-tests
if ! cmp -s tests/station/package-lock.json "$modules/package-lock.json" || [ ! -d "$modules/node_modules/playwright-core" ]; then
    mkdir -p "$modules"
    cp tests/station/package.json tests/station/package-lock.json "$modules/"
    (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

# cpp-httplib's single header for the station console's Windows build: Debian compiles the library for
# Linux only, and its source package holds the header. The same version as the Linux library, from
# the same archive (a deb-src entry beside each deb one), into build/, never into the repository. (Its
# version goes beside the folder: a file named "version" in it would stand for the C++ header.)
third_party=build/third-party
httplib_version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
if [ "$(cat "$third_party/cpp-httplib.version" 2>/dev/null)" != "$httplib_version" ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    if ! apt-cache showsrc cpp-httplib 2>/dev/null | grep -qx "Version: $httplib_version"; then
        sources=/etc/apt/sources.list.d/korv47xx-deb-src.sources
        for f in /etc/apt/sources.list.d/*.sources; do
            [ "$f" = "$sources" ] && continue
            sed -n '/^Types:.*\bdeb\b/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/'
            echo
        done | $sudo_cmd tee "$sources.new" >/dev/null
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
                $sudo_cmd tee /etc/apt/sources.list.d/korv47xx-deb-src.list >/dev/null
        fi
        $sudo_cmd mv "$sources.new" "$sources"
        $sudo_cmd apt-get update -qq
    fi
    rm -rf "$third_party/cpp-httplib-source" "$third_party/cpp-httplib"
    mkdir -p "$third_party/cpp-httplib-source" "$third_party/cpp-httplib"
    (cd "$third_party/cpp-httplib-source" && apt-get source -qq "cpp-httplib=$httplib_version" >/dev/null 2>&1)
    cp "$third_party"/cpp-httplib-source/cpp-httplib-*/httplib.h "$third_party/cpp-httplib/httplib.h"
    echo "$httplib_version" >"$third_party/cpp-httplib.version"
    rm -rf "$third_party/cpp-httplib-source"
fi
