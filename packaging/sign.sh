# Authenticode signing for scripts/package, sourced by it: SHA-256 signatures made with
# osslsigncode from a PKCS#12 certificate, with an RFC 3161 time stamp when a server is named.
# The certificate is checked before anything is built (it opens, it may sign code, it is valid
# now), and every signature is verified as it is made, against the CA certificates in the .pfx
# or a CA file given: osslsigncode signs with a certificate that no verifier accepts.
#
# The certificate's password comes from CORVEL_SIGN_PASSWORD. It is taken out of the
# environment before anything runs (`ps e` shows a process's environment, and every program
# the build starts would inherit it), kept in a shell variable, and handed to openssl and
# osslsigncode on their standard input by the shell's own printf: never on a command line, in
# a file, a log or the output.

sign_pfx=
sign_timestamp=
sign_password=
sign_password_set=
sign_count=0
# -legacy for a .pfx that OpenSSL 3 opens only with its legacy provider.
sign_legacy=()
# Where the signatures are verified against: the CA file, and what it was made from.
sign_folder=
sign_ca_source=

# First thing in the script: with CORVEL_SIGN_PASSWORD set, runs the script again without it,
# the password following on a pipe; then reads it from there. $1 is the script, the rest its
# arguments.
sign_take_password() {
    local script=$1
    shift
    if [ -n "${CORVEL_SIGN_PASSWORD+set}" ]; then
        exec 3<<<"$CORVEL_SIGN_PASSWORD"
        unset CORVEL_SIGN_PASSWORD
        CORVEL_SIGN_PASSWORD_ON_FD3=1 exec bash "$script" "$@"
    fi
    if [ -n "${CORVEL_SIGN_PASSWORD_ON_FD3:-}" ]; then
        unset CORVEL_SIGN_PASSWORD_ON_FD3
        IFS= read -r -d '' sign_password <&3 || true
        exec 3<&-
        sign_password=${sign_password%$'\n'}
        sign_password_set=1
    fi
}

# openssl pkcs12 on the certificate, the password on its standard input.
sign_pkcs12() {
    printf '%s\n' "$sign_password" | openssl pkcs12 -in "$sign_pfx" -passin stdin "${sign_legacy[@]}" "$@"
}

sign_cleanup() {
    [ -z "$sign_folder" ] || rm -rf "$sign_folder"
}

sign_fail() {
    echo "package: $*; nothing was written to the output folder" >&2
    exit 1
}

# The certificate and its password, checked before anything is built. $1: the .pfx file,
# $2: the time-stamp server's URL or nothing, $3: a CA file or nothing (then the CA
# certificates in the .pfx).
sign_init() {
    sign_pfx=$1
    sign_timestamp=$2
    local ca=$3
    command -v osslsigncode >/dev/null || sign_fail "osslsigncode is missing (bash scripts/deps installs it)"
    [ -f "$sign_pfx" ] && [ -r "$sign_pfx" ] || sign_fail "cannot read the certificate '$sign_pfx'"
    [ -z "$ca" ] || { [ -f "$ca" ] && [ -r "$ca" ]; } || sign_fail "cannot read the CA file '$ca'"
    local answer opened=1
    answer=$(sign_pkcs12 -noout 2>&1) || opened=
    # OpenSSL 1.x and many Windows exports encrypt the certificates with RC2-40, which OpenSSL 3
    # reads only with its legacy provider (the MAC is checked first: a wrong password says so).
    if [ -z "$opened" ] && [[ $answer == *unsupported* ]]; then
        sign_legacy=(-legacy)
        opened=1
        answer=$(sign_pkcs12 -noout 2>&1) || opened=
    fi
    if [ -z "$opened" ]; then
        case $answer in
            *"Mac verify error"*|*"mac verify failure"*)
                [ -n "$sign_password_set" ] ||
                    sign_fail "CORVEL_SIGN_PASSWORD is not set, and the certificate '$sign_pfx' needs a password: put it there"
                sign_fail "the password in CORVEL_SIGN_PASSWORD does not open the certificate '$sign_pfx'" ;;
            *) sign_fail "'$sign_pfx' is not a PKCS#12 certificate file that openssl can read" ;;
        esac
    fi
    local leaf
    leaf=$(sign_pkcs12 -nokeys -clcerts 2>/dev/null | openssl x509 2>/dev/null) ||
        sign_fail "'$sign_pfx' holds no certificate beside its key"

    # What Authenticode verifiers ask of the signer: no extended key usage (any use) or one that
    # names code signing, a key usage (if any) that allows signatures, and a validity that holds
    # now. A time stamp does not help: it proves a signature made within the validity.
    local usage
    usage=$(openssl x509 -noout -ext extendedKeyUsage <<<"$leaf" 2>/dev/null | sed -n '2,$s/^ *//p')
    [ -z "$usage" ] || [[ $usage == *"Code Signing"* ]] ||
        sign_fail "the certificate cannot sign code: its extended key usage is $usage, without Code Signing"
    usage=$(openssl x509 -noout -ext keyUsage <<<"$leaf" 2>/dev/null | sed -n '2,$s/^ *//p')
    [ -z "$usage" ] || [[ $usage == *"Digital Signature"* ]] ||
        sign_fail "the certificate cannot sign code: its key usage is $usage, without Digital Signature"
    local start end
    start=$(openssl x509 -noout -startdate <<<"$leaf") && start=${start#notBefore=}
    end=$(openssl x509 -noout -enddate <<<"$leaf") && end=${end#notAfter=}
    openssl x509 -noout -checkend 0 <<<"$leaf" >/dev/null || sign_fail "the certificate's validity ended on $end"
    [ "$(date -d "$start" +%s)" -le "$(date +%s)" ] || sign_fail "the certificate is valid only from $start"

    # What the signatures are verified against. Without a CA file, the .pfx's CA certificates;
    # a .pfx without any holds a certificate that is its own CA, or the check fails and says so.
    sign_folder=$(mktemp -d)
    trap sign_cleanup EXIT
    if [ -n "$ca" ]; then
        cp "$ca" "$sign_folder/ca.pem"
        sign_ca_source="'$ca'"
    else
        sign_pkcs12 -nokeys -cacerts 2>/dev/null >"$sign_folder/ca.pem" || true
        grep -q -- '-----BEGIN CERTIFICATE-----' "$sign_folder/ca.pem" || printf '%s\n' "$leaf" >"$sign_folder/ca.pem"
        sign_ca_source="'$sign_pfx' (--ca FILE names others)"
    fi
    # A time stamp from the same CA, or from a public authority.
    cat "$sign_folder/ca.pem" >"$sign_folder/tsa.pem"
    [ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$sign_folder/tsa.pem"

    local subject
    subject=$(openssl x509 -noout -subject <<<"$leaf" 2>/dev/null) || subject=
    echo "package: signing with ${subject:-the certificate in $sign_pfx}, valid until $end" >&2
}

# Verifies a signed file; prints why not when it does not.
sign_verify() {
    local file=$1 answer
    local args=(verify -CAfile "$sign_folder/ca.pem" -in "$file")
    # Without -TSA-CAfile osslsigncode reports a time stamp it cannot check and still succeeds.
    [ -z "$sign_timestamp" ] || args+=(-TSA-CAfile "$sign_folder/tsa.pem")
    if answer=$(osslsigncode "${args[@]}" 2>&1) && grep -qx 'Signature verification: ok' <<<"$answer" &&
       { [ -z "$sign_timestamp" ] || grep -qx 'Timestamp Server Signature verification: ok' <<<"$answer"; }; then
        return 0
    fi
    # osslsigncode's own words, not OpenSSL's error queue that repeats them.
    grep -i 'error\|failed\|unsupported\|expired' <<<"$answer" | grep -v '^Failed$\|^[0-9A-F]*:error:' |
        sed 's/^[[:space:]]*//' | awk '!seen[$0]++' | head -n 3 | tr '\n' ' ' | sed 's/ $//'
    return 1
}

# Signs each file in place: signed beside it, then moved over it, so that a failure leaves the
# file as it was. A failure stops the run.
sign_files() {
    local file answer
    for file in "$@"; do
        local args=(sign -pkcs12 "$sign_pfx" -readpass - -h sha256 -n Corvel -in "$file" -out "$file.signed")
        [ -z "$sign_timestamp" ] || args+=(-ts "$sign_timestamp")
        # An MSI's signature covers its streams; MsiDigitalSignatureEx adds their metadata.
        case ${file,,} in *.msi) args+=(-add-msi-dse) ;; esac
        if ! answer=$(printf '%s\n' "$sign_password" | osslsigncode "${args[@]}" 2>&1); then
            rm -f "$file.signed"
            sign_fail "cannot sign '${file##*/}': $(printf '%s' "$answer" | grep -v '^Succeeded$\|^Failed$' | head -n 3 | tr '\n' ' ')"
        fi
        if ! answer=$(sign_verify "$file.signed"); then
            rm -f "$file.signed"
            sign_fail "the signature of '${file##*/}' does not verify against the CA certificates in $sign_ca_source: $answer"
        fi
        mv "$file.signed" "$file"
        sign_count=$((sign_count + 1))
        local folder=${file%/*}
        echo "package: signed ${folder##*/}/${file##*/}" >&2
    done
}

# What the run's output says about its signatures.
sign_summary() {
    if [ -z "$sign_pfx" ]; then
        echo "package: the packages and their files are unsigned (--sign FILE.pfx signs them)"
    elif [ -z "$sign_timestamp" ]; then
        echo "package: $sign_count files signed (Authenticode, SHA-256); the signatures have no time stamp," \
             "so they stop verifying when the certificate expires (--timestamp URL adds one)"
    else
        echo "package: $sign_count files signed (Authenticode, SHA-256), time-stamped by $sign_timestamp"
    fi
}
