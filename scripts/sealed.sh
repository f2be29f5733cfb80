#!/usr/bin/env bash
# Runs a command in a private network namespace that has only loopback, so that no test can
# reach beyond this machine even by mistake. Falls back to the shared network, with a warning,
# where namespaces are not available.
set -euo pipefail

args=(--net)
if [[ $(id -u) -ne 0 ]]; then
    args+=(--map-root-user)
fi
if unshare "${args[@]}" true 2>/dev/null; then
    # A second loopback address: with 127.0.0.1 alone, glibc's AI_ADDRCONFIG lookups of names
    # from /etc/hosts come back empty.
    exec unshare "${args[@]}" bash -c '
        ip link set lo up
        ip addr add 127.0.1.1/8 dev lo 2>/dev/null || true
        exec "$@"' _ "$@"
fi
echo "warning: no private network namespace available; running on the shared network" >&2
exec "$@"
