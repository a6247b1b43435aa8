# Shared by the set-up scripts (scripts/run, scripts/test, bench/run...):
# installs Debian packages that are missing, and nothing when all are there;
# runs each set-up phase with one line on the terminal and its detail in a
# log file.

# The set-up log: what the package manager and the build print goes here,
# not to the terminal, where it would bury what the user wants to see.
setup_log=""

# open_setup_log FILE: starts the log afresh and says where it is.
open_setup_log() {
    setup_log=$1
    mkdir -p "$(dirname "$setup_log")"
    : >"$setup_log"
    echo "Set-up details: $setup_log"
}

# phase "Building..." COMMAND...: one line for the phase, the command's
# output in the log, and the whole log when it fails.
phase() {
    local what=$1 status=0
    shift
    [ -n "$setup_log" ] || open_setup_log "$(mktemp -t tavrin-setup.XXXXXX)"
    echo "$what"
    echo "== $what" >>"$setup_log"
    "$@" >>"$setup_log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        echo "FAILED: $what (exit $status); the set-up log follows ($setup_log):"
        cat "$setup_log"
        return "$status"
    fi
}

# Qt warns on start when XDG_RUNTIME_DIR is unset (su, a container, a CI
# job) and falls back to a shared place in /tmp: give the program a private
# one (mktemp makes it 0700). The caller removes made_runtime_dir at its end.
made_runtime_dir=""
provide_runtime_dir() {
    [ -z "${XDG_RUNTIME_DIR:-}" ] || return 0
    made_runtime_dir=$(mktemp -d -t tavrin-runtime.XXXXXX)
    export XDG_RUNTIME_DIR=$made_runtime_dir
}

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]})); then
        local noun=packages
        [ "${#missing[@]}" != 1 ] || noun=package
        phase "Installing ${#missing[@]} $noun..." install_packages "${missing[@]}"
    fi
}

# Runs as a phase, where a failing command does not end the script by
# itself: each step that matters says so.
install_packages() {
    echo "Installing: $*"
    # postfix is wanted only for its smtp-sink test server: configure no mail system.
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections || return
    # The mail servers are wanted only as test servers that the suite
    # starts itself: keep their packages from starting system services.
    local policy=/usr/sbin/policy-rc.d added_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && added_policy=1
    fi
    # Try the package lists we have; refresh them once if that fails.
    local status=0
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" \
        || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"; } \
        || status=$?
    if [ "$added_policy" = 1 ]; then rm -f "$policy"; fi
    [ "$status" = 0 ] || return "$status"
    stop_system_mail_services "$@"
}

# Installing dovecot or postfix enables system services where systemd runs:
# none that we installed may stay running or start at boot because of the
# test suite. A service the machine had before is left alone.
stop_system_mail_services() {
    local unit units=()
    case " $* " in *" dovecot-"*) units+=(dovecot) ;; esac
    case " $* " in *" postfix "*) units+=(postfix) ;; esac
    for unit in "${units[@]}"; do
        if [ -e "/lib/systemd/system/$unit.service" ] && command -v systemctl >/dev/null; then
            systemctl disable --now "$unit.service" >/dev/null 2>&1 || true
        fi
    done
}

# QtKeychain loads libsecret at run time to reach the desktop's keyring; no
# package depends on it. libgmime-3.0-dev (and pkgconf to find it): mail
# headers from other people's mailboxes, decoded in every charset they come in.
# Fonts: the form's text is drawn in Liberation Sans; the menu bar, the
# status bar and the help viewer in the desktop's sans serif, which is
# DejaVu Sans where a desktop is installed. With Liberation's fonts alone,
# fontconfig answers "sans-serif" with Liberation Mono. libssl-dev: the
# chat's own key and certificate are made with OpenSSL's API.
BUILD_PACKAGES=(cmake ninja-build g++ pkgconf qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins fonts-liberation
    fonts-dejavu-core qtkeychain-qt6-dev libsecret-1-0 libgmime-3.0-dev)
