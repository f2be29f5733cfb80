#include "scaffold/project_templates.h"

#include <initializer_list>
#include <utility>

namespace qf {

namespace {

// The texts of the project folder. Placeholders are written «name»; the guillemets occur nowhere
// else in these texts.

constexpr char kReadme[] = R"qf(# «project»

Scaffolded by Quill Fern.

## Setup

**With direnv (recommended):**
```bash
cd «project»
direnv allow
```

**Without direnv:**
```bash
cd «project»/Code
source ../scripts/activate.sh
```

## AWS safety
Inside this project, the `aws` command is shadowed by a guard wrapper that
forces the project profile (dev or prod) based on `.aws/active-env`, refuses
`--profile` overrides, and checks the AWS Account ID before running.

## Switch environment
```bash
../scripts/use-dev    # Switch to dev (default)
../scripts/use-prod   # Switch to prod (requires CONFIRM_PROD=YES)
```)qf";

constexpr char kGitignore[] = R"qf(.direnv/
.aws/accounts.json
.aws/active-env
bin/.aws-real-bin
)qf";

constexpr char kAccountsJSON[] = R"qf({
  "project": "«project»",
  "region": "«region»",
  "githubRepo": "«repo»",
  "orgProfile": "«orgProfile»",
  "env": {
    "dev":  { "accountId": "«devAccountId»",  "profile": "«project»-dev" },
    "prod": { "accountId": "«prodAccountId»", "profile": "«project»-prod" }
  }
})qf";

constexpr char kAwsSafe[] = R"qf(#!/usr/bin/env bash
set -euo pipefail

# Find project root by walking up to a directory containing .aws/accounts.json
find_root() {
  local d="$PWD"
  while [[ "$d" != "/" ]]; do
    if [[ -f "$d/.aws/accounts.json" ]]; then
      echo "$d"; return 0
    fi
    d="$(dirname "$d")"
  done
  return 1
}

ROOT_DIR="$(find_root)"

# Resolve the real aws binary. Prefer the per-machine cached hint, but fall
# back to searching PATH (excluding our own shim dir) so the wrapper keeps
# working on a different machine where aws lives at a different path.
SELF_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
find_real_aws() {
  if [[ -f "$ROOT_DIR/bin/.aws-real-bin" ]]; then
    local cached; cached="$(cat "$ROOT_DIR/bin/.aws-real-bin")"
    [[ -x "$cached" ]] && { echo "$cached"; return 0; }
  fi
  local p IFS=:
  for p in $PATH; do
    if [[ "$p" != "$SELF_DIR" && -x "$p/aws" ]]; then
      echo "$p/aws"; return 0
    fi
  done
  return 1
}
REAL_AWS_BIN="$(find_real_aws)" || {
  echo "aws-safe: could not locate the real aws binary (is the AWS CLI installed?)."
  exit 1
}

# Disallow profile overrides inside a project (this is the whole point)
for a in "$@"; do
  if [[ "$a" == "--profile" || "$a" == "--config-file" || "$a" == "--shared-credentials-file" ]]; then
    echo "aws-safe: refusing to run with credential/profile override flags inside a project."
    exit 1
  fi
done

# Exported so the python helpers below (which read os.environ) see it.
export ACTIVE_ENV="$(cat "$ROOT_DIR/.aws/active-env" 2>/dev/null || echo dev)"

INFO_JSON="$(cat "$ROOT_DIR/.aws/accounts.json")"
PROFILE="$(echo "$INFO_JSON" | python3 -c 'import json,sys; o=json.load(sys.stdin); import os; env=os.environ.get("ACTIVE_ENV","dev"); print(o["env"][env]["profile"])')"
EXPECTED_ACCOUNT_ID="$(echo "$INFO_JSON" | python3 -c 'import json,sys; o=json.load(sys.stdin); import os; env=os.environ.get("ACTIVE_ENV","dev"); print(o["env"][env]["accountId"])')"

# Prod extra guard
if [[ "$ACTIVE_ENV" == "prod" ]] && [[ "${CONFIRM_PROD:-}" != "YES" ]]; then
  echo "aws-safe: Prod guardrail triggered. Set CONFIRM_PROD=YES to run prod commands."
  exit 1
fi

IDENTITY_JSON="$("$REAL_AWS_BIN" --profile "$PROFILE" --output json sts get-caller-identity 2>/dev/null || true)"
if [[ -z "$IDENTITY_JSON" ]]; then
  echo "aws-safe: not authenticated (SSO expired?)"
  echo "Try: $REAL_AWS_BIN sso login --profile $(python3 -c 'import os; print(os.environ.get("AWS_ORG_PROFILE",""))' 2>/dev/null || true)"
  echo "Or:  $REAL_AWS_BIN sso login --profile <your-org-profile>"
  exit 1
fi

ACTUAL_ACCOUNT_ID="$(echo "$IDENTITY_JSON" | python3 -c 'import json,sys; print(json.load(sys.stdin)["Account"])')"
if [[ "$ACTUAL_ACCOUNT_ID" != "$EXPECTED_ACCOUNT_ID" ]]; then
  echo "aws-safe: WRONG ACCOUNT"
  echo "  expected: $EXPECTED_ACCOUNT_ID"
  echo "  actual:   $ACTUAL_ACCOUNT_ID"
  echo "  profile:  $PROFILE"
  exit 1
fi

exec "$REAL_AWS_BIN" --profile "$PROFILE" "$@")qf";

constexpr char kAwsShim[] = R"qf(#!/usr/bin/env bash
set -euo pipefail
exec "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/aws-safe" "$@")qf";

constexpr char kActivate[] = R"qf(#!/usr/bin/env bash
# Meant to be sourced (`source scripts/activate.sh`), so do NOT set shell
# options like `set -euo pipefail` here — they would leak into and potentially
# kill the user's interactive shell.
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PATH="$ROOT_DIR/bin:$PATH"
echo "Activated project AWS safety."
echo "  aws -> $ROOT_DIR/bin/aws (guarded)"
echo "  env -> $(cat "$ROOT_DIR/.aws/active-env" 2>/dev/null || echo dev)")qf";

constexpr char kUseDev[] = R"qf(#!/usr/bin/env bash
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "dev" > "$ROOT_DIR/.aws/active-env"
echo "Switched to dev.")qf";

constexpr char kUseProd[] = R"qf(#!/usr/bin/env bash
set -euo pipefail
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "prod" > "$ROOT_DIR/.aws/active-env"
echo "Switched to prod. (Requires CONFIRM_PROD=YES for aws commands.)")qf";

constexpr char kEnvrc[] = R"qf(# Auto-activate project AWS safety when entering directory
# Run: direnv allow
source_up_if_exists

PATH_add bin

# Export region from accounts.json if available
if [[ -f ".aws/accounts.json" ]]; then
  export AWS_REGION="$(cat .aws/accounts.json | python3 -c 'import json,sys; print(json.load(sys.stdin).get("region","us-east-1"))' 2>/dev/null || echo us-east-1)"
  export AWS_DEFAULT_REGION="$AWS_REGION"
fi

echo "🔒 AWS safety active (env: $(cat .aws/active-env 2>/dev/null || echo dev))")qf";

constexpr char kDeployWorkflow[] = R"qf(name: Deploy (baseline)

on:
  push:
    branches: [ "main" ]
    tags: [ "*" ]
  workflow_dispatch: {}

permissions:
  id-token: write
  contents: read

jobs:
  deploy-dev:
    if: github.ref == 'refs/heads/main'
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: aws-actions/configure-aws-credentials@v4
        with:
          role-to-assume: arn:aws:iam::«devAccountId»:role/AppDeployRoleDev
          aws-region: «region»
      - run: aws sts get-caller-identity

  deploy-prod:
    if: startsWith(github.ref, 'refs/tags/')
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: aws-actions/configure-aws-credentials@v4
        with:
          role-to-assume: arn:aws:iam::«prodAccountId»:role/AppDeployRoleProd
          aws-region: «region»
      - run: aws sts get-caller-identity)qf";

// Replaces every «name» of the template in one pass, so an inserted value is never scanned again.
QString fill(const char* text, std::initializer_list<std::pair<const char*, QString>> values) {
    const QString source = QString::fromUtf8(text);
    QString result;
    result.reserve(source.size() + 64);
    qsizetype from = 0;
    while (true) {
        const qsizetype open = source.indexOf(u'«', from);
        if (open < 0) {
            break;
        }
        const qsizetype close = source.indexOf(u'»', open);
        Q_ASSERT(close > open);
        const QStringView name = QStringView(source).sliced(open + 1, close - open - 1);
        result += QStringView(source).sliced(from, open - from);
        bool known = false;
        for (const auto& [key, value] : values) {
            if (name == QLatin1String(key)) {
                result += value;
                known = true;
                break;
            }
        }
        Q_ASSERT(known);
        from = close + 1;
    }
    result += QStringView(source).sliced(from);
    return result;
}

} // namespace

QString projectBaseName(const ProjectPlan& plan) {
    QString name = plan.devAccountName;
    if (name.endsWith(QLatin1String("-dev"))) {
        name.chop(4);
    }
    return name;
}

QString readmeTemplate(const QString& project) {
    return fill(kReadme, {{"project", project}});
}

QString accountsJSONTemplate(const QString& project, const QString& region, const QString& repo,
                             const QString& orgProfile, const QString& devAccountId,
                             const QString& prodAccountId) {
    return fill(kAccountsJSON, {{"project", project},
                                {"region", region},
                                {"repo", repo},
                                {"orgProfile", orgProfile},
                                {"devAccountId", devAccountId},
                                {"prodAccountId", prodAccountId}});
}

QString deployWorkflowTemplate(const QString& devAccountId, const QString& prodAccountId,
                               const QString& region) {
    return fill(
        kDeployWorkflow,
        {{"devAccountId", devAccountId}, {"prodAccountId", prodAccountId}, {"region", region}});
}

const QStringList& projectFolders() {
    static const QStringList folders{QStringLiteral("Code"),
                                     QStringLiteral("Design"),
                                     QStringLiteral("Various"),
                                     QStringLiteral("bin"),
                                     QStringLiteral("scripts"),
                                     QStringLiteral(".aws"),
                                     QStringLiteral(".github/workflows")};
    return folders;
}

std::vector<ProjectFile> projectFiles(const ScaffoldInput& input) {
    const QString project = projectBaseName(input.plan);
    const auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    return {
        {QStringLiteral("README.md"), readmeTemplate(project), false},
        {QStringLiteral(".gitignore"), text(kGitignore), false},
        {QStringLiteral(".aws/accounts.json"),
         accountsJSONTemplate(project, input.region, input.repoSlug, input.orgProfile,
                              input.devAccountId, input.prodAccountId),
         false},
        {QStringLiteral(".aws/active-env"), QStringLiteral("dev\n"), false},
        {QStringLiteral("bin/aws-safe"), text(kAwsSafe), true},
        {QStringLiteral("bin/aws"), text(kAwsShim), true},
        {QStringLiteral("bin/.aws-real-bin"), QString(), false},
        {QStringLiteral("scripts/activate.sh"), text(kActivate), true},
        {QStringLiteral("scripts/use-dev"), text(kUseDev), true},
        {QStringLiteral("scripts/use-prod"), text(kUseProd), true},
        {QStringLiteral(".envrc"), text(kEnvrc), false},
        {QStringLiteral(".github/workflows/deploy.yml"),
         deployWorkflowTemplate(input.devAccountId, input.prodAccountId, input.region), false},
    };
}

} // namespace qf
