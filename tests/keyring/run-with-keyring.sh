#!/usr/bin/env bash
# Runs a command against a real Secret Service without a desktop: a private D-Bus session, an
# unlocked GNOME keyring in throw-away HOME and XDG directories, deleted afterwards. Works as root
# and in CI. The command may use secret-tool and dbus-send on the session.
#   run-with-keyring.sh <command> [args...]
set -euo pipefail

if [[ -z "${VELMORA_KEYRING_SESSION:-}" ]]; then
    for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
        command -v "$tool" >/dev/null || { echo "run-with-keyring: $tool not installed" >&2; exit 1; }
    done
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
    export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
    export VELMORA_KEYRING_SESSION=1
    # The whole session, keyring daemon included, ends with dbus-run-session.
    timeout --kill-after=5 120 dbus-run-session -- "$0" "$@" </dev/null
    exit
fi

# Inside the private session: start the keyring with a throw-away password (creates and unlocks
# the login collection), then wait until it owns the Secret Service name.
printf '%s' "velmora-throwaway" |
    gnome-keyring-daemon --unlock --components=secrets --control-directory="$XDG_RUNTIME_DIR/keyring" \
        >/dev/null
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done
"$@"
