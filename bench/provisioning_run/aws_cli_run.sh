#!/usr/bin/env bash
# The AWS calls of one provisioning run (both accounts new), made with the AWS CLI in the order
# the application makes them, for comparison with the application's own AWS layer.
# Environment: ENDPOINT (https://127.0.0.1:PORT of the fake), AWS_CA_BUNDLE, the management
# account's AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY, NAME (the project's normalised name).
set -euo pipefail
: "${ENDPOINT:?}" "${NAME:?}" "${AWS_ACCESS_KEY_ID:?}" "${AWS_SECRET_ACCESS_KEY:?}"
export AWS_EC2_METADATA_DISABLED=true AWS_DEFAULT_REGION=us-east-1 AWS_PAGER=""
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export AWS_CONFIG_FILE=$scratch/config AWS_SHARED_CREDENTIALS_FILE=$scratch/credentials

cli() { /usr/bin/aws --endpoint-url "$ENDPOINT" --output text "$@"; }
issuer=token.actions.githubusercontent.com

# Enters the member account through its organization role, once per configuration step as
# the application does; `member` then runs a command with those credentials.
enter() {
    local keys
    keys=$(cli sts assume-role --role-arn "arn:aws:iam::$1:role/OrganizationAccountAccessRole" \
        --role-session-name quillfern-provision \
        --query 'Credentials.[AccessKeyId,SecretAccessKey,SessionToken]')
    read -r member_key member_secret member_token <<<"$keys"
}
member() {
    AWS_ACCESS_KEY_ID=$member_key AWS_SECRET_ACCESS_KEY=$member_secret \
        AWS_SESSION_TOKEN=$member_token cli "$@"
}

cli organizations list-accounts >/dev/null # the dev name
cli organizations list-accounts >/dev/null # the prod name
declare -A ids
for env in dev prod; do
    request=$(cli organizations create-account --account-name "$NAME-$env" \
        --email "owner+$NAME-$env@example.com" --role-name OrganizationAccountAccessRole \
        --query CreateAccountStatus.Id)
    ids[$env]=$(cli organizations describe-create-account-status \
        --create-account-request-id "$request" --query CreateAccountStatus.AccountId)
done
for env in dev prod; do
    account=${ids[$env]}
    role=AppDeployRole${env^}
    ref=$([[ $env == dev ]] && echo "refs/heads/main" || echo "refs/tags/*")
    policy=$(printf '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Federated":"arn:aws:iam::%s:oidc-provider/%s"},"Action":"sts:AssumeRoleWithWebIdentity","Condition":{"StringEquals":{"%s:aud":"sts.amazonaws.com"},"StringLike":{"%s:sub":"repo:acme/%s:ref:%s"}}}]}' \
        "$account" "$issuer" "$issuer" "$issuer" "$NAME" "$ref")

    enter "$account"
    member iam list-account-aliases >/dev/null
    member iam create-account-alias --account-alias "$NAME-$env"
    enter "$account"
    member iam list-open-id-connect-providers >/dev/null
    member iam create-open-id-connect-provider --url "https://$issuer" \
        --client-id-list sts.amazonaws.com \
        --thumbprint-list 6938fd4d98bab03faadb97b34396831e3780aea1 1c58a3a8518e8759bf075b76b750d4f2df264fcd >/dev/null
    enter "$account"
    if member iam get-role --role-name "$role" >/dev/null 2>&1; then
        member iam update-assume-role-policy --role-name "$role" --policy-document "$policy"
    else
        member iam create-role --role-name "$role" --assume-role-policy-document "$policy" >/dev/null
    fi
    member iam attach-role-policy --role-name "$role" \
        --policy-arn arn:aws:iam::aws:policy/AdministratorAccess
done
