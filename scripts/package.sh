#!/usr/bin/env bash
# Builds the release programs for Linux (preset release) and Windows (preset windows) and makes the
# release files in build/packages: the archives korv47xx-<version>-linux-x86_64.tar.gz and
# KORV47xx-<version>-windows-x64.zip, the Debian package korv47xx_<version>-<release>_<arch>.deb and the
# Windows installer KORV47xx-<version>-win64.exe. Then checks what each holds, the Windows programs'
# version resource, manifest and signatures, and that the programs taken out of the archives run (the
# Windows ones under wine, in build/wine); scripts/check-deb.sh and scripts/check-installer.sh check
# the package and the installer.
#
# Signing (Authenticode): with KORV_SIGN_CERT naming a PKCS#12 file (.pfx) that holds the certificate,
# its key and its chain, and KORV_SIGN_PASSWORD its password, both programs, the installer and its
# uninstaller are signed (scripts/sign.sh); KORV_SIGN_TIMESTAMP names a time-stamp server (RFC 3161),
# KORV_SIGN_CA the certificate that verifies the signatures when it is not among the system's.
# Without KORV_SIGN_CERT nothing is signed.
# --throwaway-certificate: signs with a certificate made for this run and verified against its own
# certificate authority, so the signing steps are known to work before a real certificate is used
# (the test command does so).
set -euo pipefail
cd "$(dirname "$0")/.."
# Alone on a fresh clone too: the cross build's extra files and the packages its checks use.
scripts/install-deps.sh
mkdir -p build
work=$(mktemp -d "$PWD/build/package.XXXXXX")
# The Windows programs run in build/wine, the test command's prefix; its server ends with the check.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
trap 'if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 </dev/null || true; fi; rm -rf "$work"' EXIT

if [ "${1:-}" = "--throwaway-certificate" ]; then
    # A certificate authority and a code-signing certificate of its, valid for a day, in a .pfx.
    ca="$work/ca"
    mkdir "$ca"
    openssl req -x509 -newkey rsa:3072 -sha256 -days 1 -nodes -subj "/CN=KORV47xx throwaway test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null
    openssl req -newkey rsa:3072 -sha256 -nodes -subj "/CN=KORV47xx throwaway test signer" \
        -keyout "$ca/signer.key" -out "$ca/signer.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >"$ca/signer.ext"
    openssl x509 -req -sha256 -days 1 -in "$ca/signer.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" \
        -CAcreateserial -extfile "$ca/signer.ext" -out "$ca/signer.pem" 2>/dev/null
    export KORV_SIGN_PASSWORD
    KORV_SIGN_PASSWORD=$(openssl rand -hex 16)
    openssl pkcs12 -export -inkey "$ca/signer.key" -in "$ca/signer.pem" -certfile "$ca/ca.pem" \
        -passout env:KORV_SIGN_PASSWORD -out "$ca/signer.pfx"
    export KORV_SIGN_CERT="$ca/signer.pfx" KORV_SIGN_CA="$ca/ca.pem"
    unset KORV_SIGN_TIMESTAMP
fi

rm -rf build/packages
for preset in release windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
done
cpack --preset release >/dev/null
cpack --preset windows-release >/dev/null
# The installer shows the licence before anything is installed (a silent installation skips it).
grep -q '^ *!insertmacro MUI_PAGE_LICENSE ".*/documents/LICENSE.txt"$' build/packages/_CPack_Packages/win64/NSIS/project.nsi ||
    { echo "the installer has no licence page showing LICENSE.txt"; exit 1; }

# The project's version, as CMake wrote it when it configured the release build.
[ -f build/release/version.txt ] || cmake --preset release >/dev/null
version=$(cat build/release/version.txt)
linux="build/packages/korv47xx-$version-linux-$(uname -m).tar.gz"
windows="build/packages/KORV47xx-$version-windows-x64.zip"
installer="build/packages/KORV47xx-$version-win64.exe"

# The archive's files, one folder level down, sorted; compared with what must be there.
check_contents() {
    local archive=$1 listing=$2
    shift 2
    local expected
    expected=$(printf '%s\n' "$@" user-guide.txt examples/ examples/TQ4700.cfg examples/TQ4701.cfg \
        examples/TQ4702.cfg examples/TQ4702-lower-levels.cfg examples/TQ4703.cfg | sort)
    if [ "$listing" != "$expected" ]; then
        echo "$archive holds:"; echo "$listing"
        echo "expected:"; echo "$expected"
        exit 1
    fi
    echo "$archive: $(echo "$listing" | tr '\n' ' ')"
}
check_contents "$linux" "$(tar -tzf "$linux" | sed 's|^[^/]*/||' | grep -v '^$' | sort)" korv47xx korv47xx-sim \
    korv47xx-station 60-korv47xx.rules LICENSE korv47xx.1 korv47xx-sim.1 korv47xx-station.1
check_contents "$windows" "$(unzip -Z1 "$windows" | sed 's|^[^/]*/||' | grep -v '^$' | sort)" KORV47xx.exe \
    KORV47xx-sim.exe KORV47xx-station.exe LICENSE.txt

# The user guide names the release files of this version.
grep -q "^KORV47xx $version - User Guide$" packaging/user-guide.txt ||
    { echo "packaging/user-guide.txt: its title does not name version $version"; exit 1; }

tar -xzf "$linux" -C "$work"
unzip -q "$windows" -d "$work"
linux_dir="$work/$(basename "$linux" .tar.gz)"
windows_dir="$work/$(basename "$windows" .zip)"

# The licence is the repository's, word for word; Windows' texts have CR LF line ends (Notepad of
# Windows 10 before 1809 shows LF files as one line), the CFG files stay as they are (the tool reads
# both).
cmp -s LICENSE "$linux_dir/LICENSE" || { echo "$linux: LICENSE differs from the repository's"; exit 1; }
[ "$(tr -d '\r' <"$windows_dir/LICENSE.txt")" = "$(cat LICENSE)" ] ||
    { echo "$windows: LICENSE.txt differs from the repository's LICENSE"; exit 1; }
for text in LICENSE.txt user-guide.txt; do
    lines=$(wc -l <"$windows_dir/$text")
    [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$windows_dir/$text")" -eq "$lines" ] ||
        { echo "$windows: $text has lines without CR LF"; exit 1; }
done
cmp -s examples/TQ4702.cfg "$windows_dir/examples/TQ4702.cfg" ||
    { echo "$windows: examples/TQ4702.cfg differs from the repository's"; exit 1; }
echo "LICENSE as in the repository; LICENSE.txt and user-guide.txt in $(basename "$windows") with CR LF"

# The manual pages in the archive render without a warning.
for page in korv47xx.1 korv47xx-sim.1 korv47xx-station.1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$linux_dir/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$linux: $page: $warnings"; exit 1; }
done
echo "korv47xx.1, korv47xx-sim.1, korv47xx-station.1: man renders them without a warning"

# Version resource and manifest, as Windows reads them from the programs.
/usr/bin/python3 scripts/check-windows-programs.py "$version" "$windows_dir/KORV47xx.exe" \
    "$windows_dir/KORV47xx-sim.exe" "$windows_dir/KORV47xx-station.exe"

if [ -n "${KORV_SIGN_CERT:-}" ]; then
    scripts/sign.sh --verify "$windows_dir/KORV47xx.exe" "$windows_dir/KORV47xx-sim.exe" "$installer"
fi

# A run of each program out of its archive: the simulator finds the chip on a fresh board, the tool
# finds no bridge library here and says so.
run_check() {
    local what=$1 expected=$2
    shift 2
    local output
    output=$(HOME="$work" XDG_DATA_HOME="$work" KORV47XX_SIM_BOARD="$work/board-$what.ini" "$@" </dev/null || true)
    if ! grep -q "$expected" <<<"$output"; then
        echo "$what did not print \"$expected\":"; echo "$output"
        exit 1
    fi
    echo "$what runs: $expected"
}
run_check korv47xx-sim "TQ4702 device found" "$linux_dir/korv47xx-sim" -TEST
run_check korv47xx "Can't load the bridge library libft4222.so" "$linux_dir/korv47xx" -TEST
run_check korv47xx-station "KORV47xx Station $version" "$linux_dir/korv47xx-station" --version
run_check KORV47xx-sim.exe "TQ4702 device found" scripts/wine-run "$windows_dir/KORV47xx-sim.exe" -TEST
run_check KORV47xx.exe "Can't load the bridge library ftd2xx.dll" scripts/wine-run "$windows_dir/KORV47xx.exe" -TEST
# The user guide's first steps in the unpacked folder: -CF of the example that differs from the
# simulated chip's default image, then -DF shows the change.
output=$(cd "$linux_dir" && export HOME="$work" XDG_DATA_HOME="$work" KORV47XX_SIM_BOARD="$work/board-first.ini" &&
    ./korv47xx-sim -CF examples/TQ4702-lower-levels.cfg </dev/null 2>&1 && ./korv47xx-sim -DF </dev/null 2>&1) ||
    { echo "the guide's first steps in $(basename "$linux_dir"):"; echo "$output"; exit 1; }
grep -q "CRC value is 0x932a" <<<"$output" && grep -q "READ: 0x28 | Address 0x47" <<<"$output" ||
    { echo "the guide's first steps: no CRC 0x932a, or -DF shows no 0x28 at 0x47:"; echo "$output"; exit 1; }
echo "korv47xx-sim -CF examples/TQ4702-lower-levels.cfg, then -DF, in the unpacked folder: the change shows"
run_check KORV47xx-station.exe "KORV47xx Station $version" scripts/wine-run "$windows_dir/KORV47xx-station.exe" --version

scripts/check-deb.sh build/packages/korv47xx_"$version"-*_"$(dpkg --print-architecture)".deb
scripts/check-installer.sh "$installer"
rm -rf build/packages/_CPack_Packages
ls -l build/packages
