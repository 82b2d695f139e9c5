#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256, with Debian's osslsigncode) when a certificate
# is given, and does nothing otherwise:
#   KORV_SIGN_CERT       the certificate, its key and its chain in one PKCS#12 file (.pfx, .p12)
#   KORV_SIGN_PASSWORD   that file's password (read from a pipe, never on a command line)
#   KORV_SIGN_TIMESTAMP  an RFC 3161 time-stamp server, so the signatures outlive the certificate
# scripts/package.sh signs the programs (before CPack packs them) and the installer; makensis signs the
# uninstaller it makes (packaging/windows/korv47xx.nsh).
# Usage: scripts/sign.sh file.exe ...
set -euo pipefail
[ -n "${KORV_SIGN_CERT:-}" ] || exit 0
timestamp=()
[ -z "${KORV_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$KORV_SIGN_TIMESTAMP")
for file in "$@"; do
    osslsigncode sign -pkcs12 "$KORV_SIGN_CERT" -readpass <(printf '%s' "${KORV_SIGN_PASSWORD:-}") \
        -h sha256 -n KORV47xx "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
done
