# Authenticode signing for scripts/package, sourced by it: SHA-256 signatures made with
# osslsigncode from a PKCS#12 certificate, with an RFC 3161 time stamp when a server is named.
#
# The certificate's password comes from CORVEL_SIGN_PASSWORD. It is taken out of the
# environment before anything runs (`ps e` shows a process's environment, and every program
# the build starts would inherit it), kept in a shell variable, and handed to openssl and
# osslsigncode on their standard input by the shell's own printf: never on a command line, in
# a file, a log or the output.

sign_pfx=
sign_timestamp=
sign_password=
sign_count=0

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
    fi
}

sign_fail() {
    echo "package: $*; nothing was written to the output folder" >&2
    exit 1
}

# The certificate and its password, checked before anything is built. $1: the .pfx file,
# $2: the time-stamp server's URL or nothing.
sign_init() {
    sign_pfx=$1
    sign_timestamp=$2
    command -v osslsigncode >/dev/null || sign_fail "osslsigncode is missing (bash scripts/deps installs it)"
    [ -f "$sign_pfx" ] && [ -r "$sign_pfx" ] || sign_fail "cannot read the certificate '$sign_pfx'"
    local answer
    if ! answer=$(printf '%s\n' "$sign_password" | openssl pkcs12 -in "$sign_pfx" -noout -passin stdin 2>&1); then
        case $answer in
            *"Mac verify error"*|*"mac verify failure"*)
                sign_fail "the password in CORVEL_SIGN_PASSWORD does not open the certificate '$sign_pfx'" ;;
            *) sign_fail "'$sign_pfx' is not a PKCS#12 certificate file that openssl can read" ;;
        esac
    fi
    local subject
    subject=$(printf '%s\n' "$sign_password" |
              openssl pkcs12 -in "$sign_pfx" -passin stdin -nokeys -clcerts 2>/dev/null |
              openssl x509 -noout -subject 2>/dev/null) || subject=
    echo "package: signing with ${subject:-the certificate in $sign_pfx}" >&2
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
