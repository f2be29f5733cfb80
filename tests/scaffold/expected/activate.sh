#!/usr/bin/env bash
# Meant to be sourced (`source scripts/activate.sh`), so do NOT set shell
# options like `set -euo pipefail` here — they would leak into and potentially
# kill the user's interactive shell.
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PATH="$ROOT_DIR/bin:$PATH"
echo "Activated project AWS safety."
echo "  aws -> $ROOT_DIR/bin/aws (guarded)"
echo "  env -> $(cat "$ROOT_DIR/.aws/active-env" 2>/dev/null || echo dev)"