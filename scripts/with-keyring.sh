#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring, in throw-away
# HOME and XDG folders, so that nothing touches the user's own keyring or files.
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/data"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"

# The keyring runs in the foreground as a child of this session, with no inherited output: a
# daemonised keyring outlives the session and keeps the caller's output pipe open (ctest then
# waits for it). The command starts only once the keyring owns its bus name; an earlier call
# would make the bus start a second, locked keyring by activation.
# shellcheck disable=SC2016 # the inner shell expands these
dbus-run-session -- bash -c '
    printf %s "quillfern-test-keyring" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
    for _ in $(seq 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; then
            break
        fi
        sleep 0.05
    done
    "$@"' _ "$@"
