#!/usr/bin/env bash
# The program itself, started as a person starts it, with both sign-ins in its keychain: it
# restores them, Return on the welcome screen shows the account screen with both services
# connected, and closing its window ends it.
#
# It runs in a private network and mount namespace where the real AWS and GitHub host names lead
# to the fakes on port 443 and the system's CA bundle also trusts their test authorities, with a
# throw-away home and keychain, on a virtual display. The program is the one a build with a
# GitHub client id makes; nothing in it knows about the test.
#
# usage: real_binary_run.sh PROGRAM FAKE_AWS_SERVER FAKE_GITHUB_SERVER SCREENSHOT_FOLDER
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=$1 fake_aws=$2 fake_github=$3 shots=$4
phase=${QF_E2E_PHASE:-start}

readonly management=111111111111
readonly access_key=AKIAE2EMANAGEMENT001
readonly secret_key=e2e-secret-access-key-of-the-administrator
readonly github_token=gho_e2e_stored_token
readonly service=dev.quillfern.QuillFern

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $phase in
start)
    if ! unshare -mn true 2>/dev/null; then
        echo "skipped: a private network and mount namespace (unshare -mn) needs root"
        exit 77
    fi
    for tool in xvfb-run xdotool dbus-run-session gnome-keyring-daemon secret-tool ip \
        /usr/bin/import /usr/bin/convert /usr/bin/python3; do
        command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh test"
    done
    /usr/bin/python3 -c 'import pyatspi, Xlib' 2>/dev/null ||
        fail "python3-pyatspi or python3-xlib is missing: run scripts/install-deps.sh test"
    mkdir -p "$shots"
    QF_E2E_PHASE=namespace exec unshare -mn bash "$0" "$@"
    ;;

namespace)
    scratch=$(mktemp -d)
    pids=()
    cleanup() {
        for pid in "${pids[@]}"; do
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
        rm -rf "$scratch"
    }
    trap cleanup EXIT

    ip link set lo up
    # With 127.0.0.1 alone, glibc's AI_ADDRCONFIG lookups of names from /etc/hosts come back
    # empty.
    ip addr add 127.0.1.1/8 dev lo

    # One server per address on port 443: GitHub on 127.0.0.1, AWS on 127.0.0.2.
    cat >"$scratch/seed.json" <<EOF
{"accounts": [{"id": "$management", "name": "acme-root", "email": "root@acme.test",
               "organizationId": "o-e2etest001"}],
 "organizations": [{"id": "o-e2etest001", "managementAccountId": "$management"}],
 "accessKeys": [{"accessKeyId": "$access_key", "secretAccessKey": "$secret_key",
                 "accountId": "$management", "arn": "arn:aws:iam::$management:user/admin"}]}
EOF
    "$fake_aws" --address 127.0.0.2 --port 443 --seed "$scratch/seed.json" \
        --ca-out "$scratch/aws-ca.pem" >"$scratch/aws.log" 2>&1 &
    pids+=($!)
    "$fake_github" --port 443 --ca-out "$scratch/github-ca.pem" --user octo --org acme:octo \
        --token "octo:$github_token" >"$scratch/github.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
        if grep -q "^listening on" "$scratch/aws.log" && grep -q "^port=" "$scratch/github.log"; then
            break
        fi
        sleep 0.05
    done
    grep -q "^listening on" "$scratch/aws.log" || fail "fake AWS: $(cat "$scratch/aws.log")"
    grep -q "^port=" "$scratch/github.log" || fail "fake GitHub: $(cat "$scratch/github.log")"

    cat >"$scratch/hosts" <<EOF
127.0.0.1 localhost
127.0.0.1 github.com api.github.com
127.0.0.2 sts.amazonaws.com sts.us-east-1.amazonaws.com iam.amazonaws.com
127.0.0.2 organizations.us-east-1.amazonaws.com
127.0.0.2 oidc.us-east-1.amazonaws.com portal.sso.us-east-1.amazonaws.com
EOF
    cat /etc/ssl/certs/ca-certificates.crt "$scratch/aws-ca.pem" "$scratch/github-ca.pem" \
        >"$scratch/ca-certificates.crt"
    mount --bind "$scratch/hosts" /etc/hosts
    mount --bind "$scratch/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

    # Nothing of the caller's session or AWS settings reaches the program.
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY AWS_PROFILE AWS_DEFAULT_PROFILE \
        AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN AWS_REGION AWS_DEFAULT_REGION \
        AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE
    export AWS_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt AWS_EC2_METADATA_DISABLED=true
    export QF_E2E_SCRATCH=$scratch
    # A fresh home and keyring, started outside the display so that nothing prompts on it.
    QF_E2E_PHASE=session "$root/scripts/with-keyring.sh" bash "$0" "$@"
    ;;

session)
    store() {
        printf %s "$2" | secret-tool store --label="Quill Fern" service "$service" account "$1"
    }
    store aws-method '{"accessKeys":{}}'
    store aws-access-key-secret "$access_key:$secret_key"
    store github-token "$github_token"
    QF_E2E_PHASE=display xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$@"
    ;;

display)
    log=$QF_E2E_SCRATCH/program.log
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$log" 2>&1 &
    pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name "Quill Fern" |
        head -n 1) || fail "no window appeared; program output: $(cat "$log")"
    xdotool windowfocus --sync "$window"
    xdotool key Return

    /usr/bin/python3 "$here/window_check.py" account-screen-connected "$management" octo ||
        check_failed=1
    /usr/bin/import -window root "$shots/account-screen.png"
    colours=$(/usr/bin/convert "$shots/account-screen.png" -format %k info:)
    [[ -z ${check_failed:-} ]] ||
        fail "account screen not as expected (see $shots/account-screen.png); program output: $(cat "$log")"
    ((colours > 100)) || fail "the screenshot is blank ($colours colours)"

    /usr/bin/python3 "$here/window_check.py" close "$window"
    for _ in $(seq 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "the program went on running after its window closed"
    fi
    wait "$pid" || fail "the program ended with status $?; output: $(cat "$log")"
    cp "$log" "$shots/program.log"
    echo "account screen with both services connected; screenshot: $shots/account-screen.png"
    ;;
esac
