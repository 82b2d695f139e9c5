#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256, with Debian's osslsigncode) when a certificate
# is given, and does nothing otherwise:
#   KORV_SIGN_CERT       the certificate, its key and its chain in one PKCS#12 file (.pfx, .p12)
#   KORV_SIGN_PASSWORD   that file's password (read from a pipe, never on a command line)
#   KORV_SIGN_TIMESTAMP  an RFC 3161 time-stamp server, so the signatures outlive the certificate
# CPack has the programs (before packing them) and the installer signed, makensis the uninstaller it
# writes (packaging/windows/). --verify checks each file's signature against KORV_SIGN_CA (else the
# system's certificate authorities) and prints its signer.
# Usage: scripts/sign.sh file.exe ...
#        scripts/sign.sh --verify file.exe ...
set -euo pipefail
if [ "${1:-}" = "--verify" ]; then
    shift
    ca=()
    [ -z "${KORV_SIGN_CA:-}" ] || ca=(-CAfile "$KORV_SIGN_CA")
    for file in "$@"; do
        if ! report=$(osslsigncode verify "${ca[@]}" -in "$file" 2>&1); then
            echo "$report"
            echo "$file: the signature does not verify"
            exit 1
        fi
        echo "$(basename "$file"): $(grep -m1 '^Signature verification' <<<"$report"), signer" \
            "$(sed -n 's/^[[:space:]]*Subject: //p' <<<"$report" | head -n 1)"
    done
    exit 0
fi
[ -n "${KORV_SIGN_CERT:-}" ] || exit 0
timestamp=()
[ -z "${KORV_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$KORV_SIGN_TIMESTAMP")
for file in "$@"; do
    osslsigncode sign -pkcs12 "$KORV_SIGN_CERT" -readpass <(printf '%s' "${KORV_SIGN_PASSWORD:-}") \
        -h sha256 -n KORV47xx "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
done
