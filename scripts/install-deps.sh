#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test both programs.
set -euo pipefail
# ninja-build: every preset builds with Ninja, which keeps both processors busy across targets.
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
# libboost-dev (Boost.Beast over Boost.Asio, header-only) and nlohmann-json3-dev: the station console's
# HTTP server and JSON, for both platforms, the JSON of the tool's run channel too; chromium and nodejs
# (with npm) run its page in a real browser in the tests.
# python3-jsonschema: the tests check each line of the run's channel against its schema.
packages=(cmake ninja-build g++ python3 googletest libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 util-linux clang libclang-rt-dev unzip
    nsis osslsigncode openssl python3-pefile dpkg-dev file binutils fakeroot lintian man-db
    umockdev libumockdev-dev pkg-config i2c-tools postgresql libpq5 libboost-dev nlohmann-json3-dev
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

# Boost's headers for the station console's Windows build: the cross compiler gets a folder holding only
# a link to Debian's /usr/include/boost (never the rest of the host's /usr/include), in build/, never in
# the repository. CMake makes the same link when it is missing.
mkdir -p build/third-party/boost-view
[ -e build/third-party/boost-view/boost ] || ln -s /usr/include/boost build/third-party/boost-view/boost

# The builds moved from Make to Ninja: a preset's folder configured for Make is made anew (CMake
# refuses to change a folder's generator). The quick start's build/sim keeps whichever it has.
for folder in build/native build/windows build/release build/fuzz; do
    if grep -qs '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' "$folder/CMakeCache.txt"; then
        rm -rf "$folder"
    fi
done
