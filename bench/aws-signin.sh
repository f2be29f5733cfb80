#!/usr/bin/env bash
# Times the sign-in check's two AWS calls (GetCallerIdentity, DescribeOrganization): this
# project's layer against the fake AWS, then Debian's AWS CLI against the same fake. Runs in a
# private network namespace, like the tests. Usage: bench/aws-signin.sh [BUILD_DIR [ROUNDS_OURS
# [ROUNDS_CLI]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target aws_signin_bench >/dev/null
NO_PROXY='*' exec scripts/sealed.sh "$build/tests/conformance/aws_signin_bench" "${2:-200}" "${3:-10}"
