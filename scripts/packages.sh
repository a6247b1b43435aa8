# Shared by scripts/run and scripts/test: installs Debian packages that are
# missing, and nothing when all are there.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        # postfix is wanted only for its smtp-sink test server: configure no mail system.
        echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
        # The mail servers are wanted only as test servers that the suite
        # starts itself: keep their packages from starting system services.
        local policy=/usr/sbin/policy-rc.d added_policy=0
        if [ ! -e "$policy" ]; then
            printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && added_policy=1
        fi
        # Try the package lists we have; refresh them once if that fails.
        local status=0
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
            || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
            || status=$?
        if [ "$added_policy" = 1 ]; then rm -f "$policy"; fi
        [ "$status" = 0 ] || return "$status"
        stop_system_mail_services "${missing[@]}"
    fi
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

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins fonts-liberation)
