#!/usr/bin/env bash
# Checks the Windows installer under wine, as an IT department would run it, in a wine prefix of its
# own that is made for this check under build/ and removed after it, with its wineserver:
# - an installation for all users outside Program Files is refused (status 2) before anything is
#   written, wherever the folder leads ("..", Program Files itself);
# - silent install (/S) into a folder with blanks in its name (/D=): the files, the licence, the start
#   menu link, KORV47xx_PATH in the system environment, the entry in Apps & features; the programs and
#   the uninstaller signed, when package.sh signs (KORV_SIGN_CERT);
# - a new command prompt runs "%KORV47xx_PATH%\KORV47xx.exe" -H (the usage screen) and the simulator
#   program from the installation folder, which writes eeprom_write.txt beside an example, as a user
#   would;
# - silent uninstall through the UninstallString that Apps & features uses: every file, folder and
#   registry value the installation made is gone, and only the user's eeprom_write.txt (and the
#   folders that hold it) stays;
# - the same install into the default folder, C:\Program Files\KORV47xx; with it in place, a refused
#   installation (status 2) leaves every file, KORV47xx_PATH and the Apps entry as they were, and an
#   installation into the same folder replaces it, one into another folder removes it and its folder;
# - the silent uninstall that waits, as the user guide gives it for scripts (the uninstaller run in
#   place): checked at once, the prefix's files and registry are as they were before the first
#   installation.
# Wine enforces no access list: that only administrators may write under Program Files is Windows'
# doing and is not seen here; what is seen is that the installer puts nothing anywhere else.
# Usage: scripts/check-installer.sh build/packages/KORV47xx-<version>-win64.exe
set -euo pipefail
cd "$(dirname "$0")/.."
installer=$(realpath "$1")
# The project's version, as CMake wrote it when it configured the release build.
[ -f build/release/version.txt ] || cmake --preset release >/dev/null
version=$(cat build/release/version.txt)

mkdir -p build
work=$(mktemp -d "$PWD/build/check-installer.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No menu entries or icons in the user's desktop: see scripts/wine-run.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
# The prefix's wineserver (persistent, see scripts/wine-run) and every program of the prefix end
# with it.
trap 'wineserver -k >/dev/null 2>&1 </dev/null || true; rm -rf "$work"' EXIT
scripts/wine-run --boot

drive_c="$WINEPREFIX/drive_c"
system_env='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
user_env='HKCU\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KORV47xx'
menu_link="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KORV47xx $version/KORV47xx User Guide.lnk"
station_link="$(dirname "$menu_link")/KORV47xx Station.lnk"

fail() {
    echo "installer check: $*"
    exit 1
}

# A Windows path for a file of the scratch folder (wine's drive Z: is /).
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# The Linux path of a folder on wine's drive C:.
unix_path() {
    local path="$drive_c/${1#C:\\}"
    printf '%s' "${path//\\//}"
}

# Runs the lines given as a batch file through wine's cmd, with its output (CR LF turned to LF).
# NSIS reads /D= and _?= only unquoted and last, and wine quotes an argument that holds a blank, so
# command lines with such folders go through a batch file. A new wine process reads the environment
# from the registry, as a new command prompt on Windows does. The callers check the output (and the
# status that the batch file echoes), not cmd's own exit status.
run_batch() {
    local name=$1
    shift
    printf '%s\r\n' '@echo off' "$@" >"$work/$name.bat"
    { timeout 300 wine cmd /c "$(windows_path "$work/$name.bat")" </dev/null 2>&1 || true; } | tr -d '\r'
}

# The data of a registry value, empty when the value or key is missing.
registry_value() {
    local key=$1 name=$2
    wine reg query "$key" /v "$name" </dev/null 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$name *REG_[A-Z_]* *//p" || true
}

# What an installation could leave: every file and folder of drive C: but the temporary ones, and the
# software and environment keys of the registry, exported by wine's reg in one batch file; wine's own
# settings (Software\Wine, where it notes what a program's window asked for) are not the installer's.
snapshot() {
    local name=$1
    (cd "$drive_c" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o -print | sort) \
        >"$work/$name.files"
    local key lines=()
    for key in 'HKLM\Software' 'HKCU\Software' "$system_env" "$user_env"; do
        lines+=("reg export \"$key\" \"$(windows_path "$work/$name.${#lines[@]}.reg")\" /y >nul")
    done
    run_batch "export-$name" "${lines[@]}" >/dev/null
    local file
    for file in "$work/$name".*.reg; do
        iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r'
    done | awk '/^\[/ { wine = $0 ~ /^\[HKEY_[A-Z_]+\\Software\\Wine[]\\]/ } !wine' >"$work/$name.registry"
}

# Compares a snapshot with the one taken before the first installation (or with the one named).
expect_as_before() {
    local name=$1 what=$2 base=${3:-before}
    snapshot "$name"
    local difference
    difference=$(diff "$work/$base.files" "$work/$name.files"; diff "$work/$base.registry" "$work/$name.registry") ||
        fail "$what changed:"$'\n'"$difference"
}

# The lines of the user guide's block that follows the line `heading`: its indented lines up to the
# first blank one, without the indentation.
guide_block() {
    awk -v heading="$1" 'found && /^$/ && lines { exit } found && /^  / { sub(/^  /, ""); print; lines++ }
        $0 == heading { found = 1 }' packaging/user-guide.txt
}

check_installed() {
    local folder=$1
    local unix_folder
    unix_folder=$(unix_path "$folder")
    local file
    for file in KORV47xx.exe KORV47xx-sim.exe KORV47xx-station.exe user-guide.txt LICENSE.txt Uninstall.exe \
        examples/TQ4700.cfg examples/TQ4701.cfg examples/TQ4702.cfg examples/TQ4702-lower-levels.cfg \
        examples/TQ4703.cfg; do
        [ -f "$unix_folder/$file" ] || fail "$file is missing from $folder"
    done
    [ -f "$menu_link" ] || fail "no start menu link to the user guide"
    [ -f "$station_link" ] || fail "no start menu entry \"KORV47xx Station\""
    local value
    value=$(registry_value "$system_env" KORV47xx_PATH)
    [ "$value" = "$folder" ] || fail "KORV47xx_PATH in the system environment is \"$value\", not \"$folder\""
    value=$(registry_value "$user_env" KORV47xx_PATH)
    [ -z "$value" ] || fail "KORV47xx_PATH also set for the user: \"$value\""
    value=$(registry_value "$uninstall_key" DisplayName)
    [ "$value" = "KORV47xx $version" ] || fail "Apps & features shows \"$value\""
    value=$(registry_value "$uninstall_key" UninstallString)
    [ "$value" = "\"$folder\\Uninstall.exe\"" ] || fail "UninstallString is $value"
    local signed=""
    if [ -n "${KORV_SIGN_CERT:-}" ]; then
        scripts/sign.sh --verify "$unix_folder/KORV47xx.exe" "$unix_folder/KORV47xx-sim.exe" \
            "$unix_folder/Uninstall.exe" >/dev/null || fail "$folder: a signature does not verify"
        signed="; KORV47xx.exe, KORV47xx-sim.exe and Uninstall.exe signed"
    fi
    echo "installed in $folder: programs, user guide, licence, examples, start menu link;" \
        "KORV47xx_PATH=$folder in $system_env; Apps & features entry $uninstall_key$signed"
}

# Uninstalls through the entry of Apps & features. The uninstaller copies itself to the temporary
# folder and goes on from there after the first copy has ended: wait for its work to be done.
uninstall() {
    local folder=$1
    local command
    command=$(registry_value "$uninstall_key" UninstallString)
    run_batch uninstall "$command /S" >/dev/null
    local waited=0
    while [ -e "$(unix_path "$folder")/Uninstall.exe" ] || [ -n "$(registry_value "$system_env" KORV47xx_PATH)" ]; do
        [ $waited -lt 60 ] || break
        sleep 1
        waited=$((waited + 1))
    done
}

snapshot before

# Refused for all users: nothing may be written, not even the folder; with an installation in place
# (the snapshot `base`), nothing of it removed.
refuse_all() {
    local base=$1 folder output
    for folder in 'C:\KORV47xx' 'C:\Program Files\..\KORV47xx' 'C:\Program Files' 'C:\Program Files (x86)\KORV47xx'; do
        output=$(run_batch refused "\"$(windows_path "$installer")\" /S /D=$folder" 'echo status %ERRORLEVEL%')
        [ "$output" = "status 2" ] || fail "silent install into $folder: \"$output\", not status 2"
        expect_as_before refused "with $base, the refused installation into $folder" "$base"
    done
}
refuse_all before
echo "refused for all users, status 2, nothing written: C:\\KORV47xx, C:\\Program Files\\..\\KORV47xx," \
    "C:\\Program Files, C:\\Program Files (x86)\\KORV47xx"

folder='C:\Program Files\KORV47xx Test Bench'
output=$(run_batch install "\"$(windows_path "$installer")\" /S /D=$folder" 'echo status %ERRORLEVEL%')
[ "$output" = "status 0" ] || fail "silent install: $output"
check_installed "$folder"

# As the usage screen says: the variable in a script, quoted for the blank. -H ends with status 1.
output=$(run_batch help '"%KORV47xx_PATH%\KORV47xx.exe" -H' 'echo status %ERRORLEVEL%')
for expected in "COMMAND USAGE FORMAT AND EXAMPLES" "KORV47xx_PATH environement variable is available." \
    "SOFT RESET option" "status 1"; do
    grep -qF "$expected" <<<"$output" || fail "\"%KORV47xx_PATH%\\KORV47xx.exe\" -H did not print \"$expected\": $output"
done
echo "\"%KORV47xx_PATH%\\KORV47xx.exe\" -H in a new command prompt prints the usage screen"
# The simulator finds the chip; its -SWCRC of an example writes eeprom_write.txt beside it: the
# user's file, which the uninstaller must leave.
output=$(run_batch sim "set KORV47XX_SIM_BOARD=$(windows_path "$work/board.ini")" \
    '"%KORV47xx_PATH%\KORV47xx-sim.exe" -TEST' 'echo status %ERRORLEVEL%' \
    '"%KORV47xx_PATH%\KORV47xx-sim.exe" -SWCRC "%KORV47xx_PATH%\examples\TQ4702.cfg" 0x40 0x74' \
    'echo status %ERRORLEVEL%')
grep -q "TQ4702 device found" <<<"$output" && [ "$(grep -c "^status 0$" <<<"$output")" -eq 2 ] ||
    fail "KORV47xx-sim.exe -TEST and -SWCRC from the installation folder: $output"
user_file="$(unix_path "$folder")/examples/eeprom_write.txt"
[ -f "$user_file" ] || fail "-SWCRC wrote no eeprom_write.txt beside the example"
echo "\"%KORV47xx_PATH%\\KORV47xx-sim.exe\" -TEST finds the chip on the simulated board; -SWCRC of an" \
    "example writes examples\\eeprom_write.txt"

uninstall "$folder"
[ -f "$user_file" ] || fail "the uninstaller removed the user's examples\\eeprom_write.txt"
left=$(cd "$(unix_path "$folder")" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./examples ./examples/eeprom_write.txt " ] ||
    fail "the uninstaller left in $folder: $left"
# The user's files go by hand: eeprom_write.txt with its folders, and the dump file the runs wrote in
# the user's data folder.
rm -r "$(unix_path "$folder")"
rm "$drive_c"/users/*/AppData/Roaming/eeprom_dump_read.txt
expect_as_before uninstalled "the uninstallation from $folder"
echo "uninstalled from $folder: only the user's examples\\eeprom_write.txt stays; with it and the dump file" \
    "deleted, files, folders and registry are as before the installation"

output=$(run_batch install-default "\"$(windows_path "$installer")\" /S" 'echo status %ERRORLEVEL%')
[ "$output" = "status 0" ] || fail "silent install into the default folder: $output"
check_installed 'C:\Program Files\KORV47xx'
snapshot installed
refuse_all installed
echo "with an installation in C:\\Program Files\\KORV47xx: the same refusals, status 2, and every file," \
    "KORV47xx_PATH and the Apps entry as they were"
# Installed again: the installed version is uninstalled first, and its place taken; from another
# folder, that folder goes too.
output=$(run_batch install-again "\"$(windows_path "$installer")\" /S" 'echo status %ERRORLEVEL%')
[ "$output" = "status 0" ] || fail "silent install over the installed version: $output"
check_installed 'C:\Program Files\KORV47xx'
expect_as_before installed-again "the installation over the installed version" installed
other='C:\Program Files\KORV47xx Other'
output=$(run_batch install-other "\"$(windows_path "$installer")\" /S /D=$other" 'echo status %ERRORLEVEL%')
[ "$output" = "status 0" ] || fail "silent install into $other: $output"
check_installed "$other" >/dev/null
[ ! -e "$drive_c/Program Files/KORV47xx" ] || fail "the installation in $other left C:\\Program Files\\KORV47xx"
output=$(run_batch install-back "\"$(windows_path "$installer")\" /S" 'echo status %ERRORLEVEL%')
[ "$output" = "status 0" ] || fail "silent install back into the default folder: $output"
[ ! -e "$(unix_path "$other")" ] || fail "the installation in the default folder left $other"
expect_as_before installed-back "the installation back into the default folder" installed
echo "installed again over it: status 0, the same files and registry; into another folder and back:" \
    "each time the installed version and its folder gone"

# The user guide's silent uninstall for scripts, and the check at once, without waiting.
mapfile -t lines < <(guide_block "Silently, from a script that goes on once the uninstaller has finished:")
[ "${#lines[@]}" -eq 3 ] || fail "the user guide's silent uninstall for scripts is not three lines: ${lines[*]}"
output=$(run_batch uninstall-in-place "${lines[0]}" 'echo status %ERRORLEVEL%' "${lines[@]:1}")
[ "$output" = "status 0" ] || fail "the guide's silent uninstall: $output"
expect_as_before uninstalled-default "the guide's silent uninstall from C:\\Program Files\\KORV47xx"
echo "uninstalled from C:\\Program Files\\KORV47xx as the user guide says for scripts (${lines[0]}), checked" \
    "at once: files, folders and registry as before the installation"
echo "$(basename "$installer"): $(stat -c %s "$installer") bytes, checked under wine"
