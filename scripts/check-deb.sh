#!/usr/bin/env bash
# Checks the Debian package without touching this machine's own system:
# - lintian, Debian's own check, finds nothing to report (overrides, each with its reason, in
#   packaging/linux/lintian-overrides);
# - its metadata and its list of files, with owners and modes (dpkg-deb);
# - the manual pages render without a warning and describe every command of the command table;
# - the udev rule for the FT4222;
# - the programs: libstdc++ and libgcc linked in (they need only libc), and the newest glibc symbol
#   version they use is the one the user guide states and the one the package depends on;
# - installed with dpkg into a scratch root with a database of its own (holding only this machine's
#   libc6, so that the package's dependency is really checked), the programs run from there, then
#   the package is purged and leaves nothing.
# Usage: scripts/check-deb.sh build/packages/korv47xx_<version>-<package release>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
# The project's version, as CMake wrote it when it configured the release build.
[ -f build/release/version.txt ] || cmake --preset release >/dev/null
version=$(cat build/release/version.txt)
mkdir -p build
work=$(mktemp -d "$PWD/build/check-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "Debian package check: $*"
    exit 1
}

field() {
    dpkg-deb --field "$deb" "$1"
}

expect_field() {
    local name=$1 expected=$2 value
    value=$(field "$name")
    [ "$value" = "$expected" ] || fail "$name is \"$value\", not \"$expected\""
}

# No tag at all, infos and pedantic ones included: the package is meant to be as clean as Debian's own.
# (Run as root, lintian says on standard error that it would rather not be: not a tag.)
if ! lintian --fail-on error,warning,info,pedantic --display-info --pedantic "$deb" >"$work/lintian.log" ||
    grep -q '^[EWIPX]: ' "$work/lintian.log"; then
    cat "$work/lintian.log"
    fail "lintian reports the tags above"
fi
echo "lintian $(lintian --version | sed 's/^Lintian v//'): nothing to report (--pedantic, infos included)"

expect_field Package korv47xx
# The version: the project's, then the package's own release, as the changelog's newest entry says.
package_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/korv47xx/changelog.Debian.gz |
    gzip -dc | sed -n '1s/^korv47xx (\([^)]*\)) .*/\1/p')
[[ "$package_version" =~ ^$version-[1-9][0-9]*$ ]] ||
    fail "the changelog's newest entry is for \"$package_version\", not $version-<package release>"
expect_field Version "$package_version"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section electronics
expect_field Priority optional
expect_field Suggests "i2c-tools, libpq5"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | head -n 1)" = \
    "Configuration tool for the TQ47xx chips over an FT4222 USB-to-I2C bridge" ] ||
    fail "Description: $(field Description)"
# Every line of the long description: a blank, then at most 79 characters.
if field Description | tail -n +2 | grep -qv '^ .\{1,79\}$'; then
    fail "the long description has an empty or over-long line: $(field Description)"
fi
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | grep -q '^-rwxr-xr-x root/root .* \./postinst$' ||
    fail "no executable postinst"

# mode, owner and path of every entry
listing=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' | sort -k3)
expected_listing=$(sort -k3 <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/korv47xx
-rwxr-xr-x root/root ./usr/bin/korv47xx-sim
-rwxr-xr-x root/root ./usr/bin/korv47xx-station
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/udev/
drwxr-xr-x root/root ./usr/lib/udev/rules.d/
-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-korv47xx.rules
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/korv47xx/
-rw-r--r-- root/root ./usr/share/doc/korv47xx/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/korv47xx/copyright
drwxr-xr-x root/root ./usr/share/doc/korv47xx/examples/
-rw-r--r-- root/root ./usr/share/doc/korv47xx/examples/TQ4700.cfg
-rw-r--r-- root/root ./usr/share/doc/korv47xx/examples/TQ4701.cfg
-rw-r--r-- root/root ./usr/share/doc/korv47xx/examples/TQ4702-lower-levels.cfg
-rw-r--r-- root/root ./usr/share/doc/korv47xx/examples/TQ4702.cfg
-rw-r--r-- root/root ./usr/share/doc/korv47xx/examples/TQ4703.cfg
-rw-r--r-- root/root ./usr/share/doc/korv47xx/user-guide.txt
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/korv47xx
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/korv47xx-sim.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/korv47xx-station.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/korv47xx.1.gz
LIST
)
if [ "$listing" != "$expected_listing" ]; then
    echo "$deb holds:"; echo "$listing"
    echo "expected:"; echo "$expected_listing"
    exit 1
fi
echo "$(basename "$deb"): $(awk '{print $3}' <<<"$listing" | grep -v '/$' | tr '\n' ' ')"

# The scratch root: the package, its database, and as the only packages installed this machine's
# ones that the package depends on (libc6).
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *\([^ (]*\).*/\1/' | grep .)
dpkg-query --status $depends >"$admin/status"
# Maintainer scripts run outside the scratch root (it has no shell): postinst sees DPKG_ROOT set and
# leaves this machine's udev alone. Without root rights, fakeroot lets dpkg give the files to root.
dpkg=(dpkg --root="$root" --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
"${dpkg[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --install into a scratch root failed"; }
[ "$(dpkg-query --root="$root" --show --showformat='${Status}' korv47xx)" = "install ok installed" ] ||
    fail "korv47xx not installed in the scratch root"

rule="$root/usr/lib/udev/rules.d/60-korv47xx.rules"
rule_line=$(grep -v '^#' "$rule" | grep .)
for part in 'SUBSYSTEM=="usb"' 'ATTR{idVendor}=="0403"' 'ATTR{idProduct}=="601c"' 'TAG+="uaccess"' \
    'GROUP="plugdev"' 'MODE="0660"'; do
    grep -qF "$part" <<<"$rule_line" || fail "the udev rule lacks $part: $rule_line"
done
echo "udev rule: $rule_line"

# The manual pages: rendered without a warning, and each names every command of the command table.
commands=$(sed -n 's/^    {"\(-[A-Z_]*\)",$/\1/p; s/^    {"\(-[A-Z_]*\)", P::.*/\1/p' src/frontend/commands.cpp)
[ "$(wc -l <<<"$commands")" -ge 20 ] || fail "no command table in src/frontend/commands.cpp: $commands"
for page in korv47xx korv47xx-sim; do
    file="$root/usr/share/man/man1/$page.1.gz"
    # As lintian's own check: groff's warnings, then the page as a reader sees it.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" >/dev/null 2>"$work/man.log"
    [ ! -s "$work/man.log" ] || fail "man $page: $(cat "$work/man.log")"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file")
    for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
        grep -q "^$section\$" <<<"$text" || fail "man $page has no $section section"
    done
    for command in $commands; do
        grep -qE "^ +$command( |\$)" <<<"$text" || fail "man $page does not describe $command"
    done
done
echo "korv47xx(1), korv47xx-sim(1): render without a warning, describe all $(wc -l <<<"$commands") commands"
file="$root/usr/share/man/man1/korv47xx-station.1.gz"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" >/dev/null 2>"$work/man.log"
[ ! -s "$work/man.log" ] || fail "man korv47xx-station: $(cat "$work/man.log")"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file")
for option in --golden --port --sim --no-browser --listen --log --time-limit --no-serials; do
    grep -qE "^ +$option( |\$)" <<<"$text" || fail "man korv47xx-station does not describe $option"
done
echo "korv47xx-station(1): renders without a warning, describes every option"

# Linked in: only libc and the dynamic loader are loaded at run time.
guide="$root/usr/share/doc/korv47xx/user-guide.txt"
stated=$(sed -n 's/.*glibc \([0-9][0-9.]*\) or newer.*/\1/p' "$guide" | head -n 1)
[ -n "$stated" ] || fail "the user guide does not state the oldest glibc (\"glibc N.NN or newer\")"
for program in korv47xx korv47xx-sim; do
    needed=$(objdump -p "$root/usr/bin/$program" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ')
    [ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || fail "$program loads $needed"
    newest=$(objdump -T "$root/usr/bin/$program" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
        sort -V | tail -n 1)
    [ "$newest" = "$stated" ] ||
        fail "$program needs glibc $newest, the user guide says glibc $stated or newer"
done
# The station console's HTTP server (Boost.Beast) is header-only: it carries its C++ runtime inside, as
# the other programs do, and loads nothing but the C library's (libc6's) own.
needed=$(objdump -p "$root/usr/bin/korv47xx-station" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ')
others=$(tr ' ' '\n' <<<"$needed" | grep -v -x -e ld-linux-x86-64.so.2 -e libc.so.6 -e libm.so.6 | grep . || true)
[ -z "$others" ] || fail "korv47xx-station loads $needed"
grep -q "libc6 (>= $stated)" <<<"$(field Depends)" || fail "Depends: $(field Depends)"
newest=$(objdump -T "$root/usr/bin/korv47xx-station" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
[ "$(printf '%s\n' "$newest" "$stated" | sort -V | tail -n 1)" = "$stated" ] ||
    fail "korv47xx-station needs glibc $newest, the user guide says glibc $stated or newer"
echo "korv47xx, korv47xx-sim: load only libc.so.6 and the loader, need glibc $stated or newer (user guide, Depends)"
echo "korv47xx-station: loads only $needed(its HTTP server built in)"

# The programs from the scratch root: the simulator finds the chip, the tool finds no bridge library.
output=$(env HOME="$work" XDG_DATA_HOME="$work/data" KORV47XX_SIM_BOARD="$work/board.ini" \
    "$root/usr/bin/korv47xx-sim" -TEST </dev/null 2>&1) || fail "korv47xx-sim -TEST: $output"
grep -q "TQ4702 device found" <<<"$output" || fail "korv47xx-sim -TEST: $output"
output=$(env HOME="$work" XDG_DATA_HOME="$work/data" "$root/usr/bin/korv47xx" -TEST </dev/null 2>&1) &&
    fail "korv47xx -TEST without the vendor library ended with status 0"
grep -q "Can't load the bridge library libft4222.so" <<<"$output" || fail "korv47xx -TEST: $output"
output=$("$root/usr/bin/korv47xx-station" --version </dev/null 2>&1) || fail "korv47xx-station --version: $output"
echo "installed into a scratch root: korv47xx-sim -TEST finds the chip, korv47xx -TEST reports the missing libft4222.so"

"${dpkg[@]}" --purge korv47xx >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg --purge left $left"
echo "purged: nothing left"
