#pragma once

// The world the fake AWS keeps: accounts with their IAM contents, organizations, the access keys
// it has issued, create-account requests, and IAM Identity Center clients, device
// authorizations and tokens. Plain data; FakeAWS guards it with its lock.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace qf::fakes {

struct FakeRole {
    QString name;
    QString roleId;
    QString path = QStringLiteral("/");
    QString assumeRolePolicyDocument; // JSON text as the caller gave it
    QDateTime createDate;
    QStringList attachedPolicyArns;
    std::optional<QString> description;
    int maxSessionDuration = 3600;
};

struct FakeOIDCProvider {
    QString url; // as given, "https://host/path"
    QStringList clientIds;
    QStringList thumbprints;
    QDateTime createDate;
};

enum class AccountStatus { active, suspended, pendingClosure };
QString toString(AccountStatus status); // ACTIVE, SUSPENDED, PENDING_CLOSURE

struct FakeAccount {
    QString id; // 12 digits
    QString name;
    QString email;
    AccountStatus status = AccountStatus::active;
    QString joinedMethod = QStringLiteral("CREATED"); // or INVITED
    QDateTime joinedTimestamp;
    std::optional<QString> organizationId;
    std::vector<FakeRole> roles;
    std::vector<FakeOIDCProvider> oidcProviders;
    std::optional<QString> alias; // at most one per account, unique across accounts

    FakeRole* role(const QString& name); // IAM role names ignore case
    const FakeRole* role(const QString& name) const;
};

struct FakeOrganization {
    QString id; // o-xxxxxxxxxx
    QString managementAccountId;
    QString featureSet = QStringLiteral("ALL");
};

// One access key the fake accepts: an account's root user, an IAM user, or temporary
// credentials it issued (assumed role or IAM Identity Center role).
struct FakeAccessKey {
    QString accessKeyId;
    QString secretAccessKey;
    std::optional<QString> sessionToken;
    std::optional<QDateTime> expiration;
    QString accountId;
    QString arn;
    QString userId;
    bool isRoot = false;
    // For assumed roles: the role's ARN (arn:aws:iam::ACCOUNT:role/NAME), used by trust policies.
    std::optional<QString> roleArn;
};

// What becomes of a create-account request: how many status calls still answer IN_PROGRESS,
// then SUCCEEDED or FAILED (with an optional reason).
struct CreateAccountPlan {
    int inProgressPolls = 0;
    bool fail = false;
    std::optional<QString> failureReason;
};

struct FakeCreateAccountRequest {
    QString id; // car-...
    QString organizationId;
    QString accountName;
    QString email;
    QString roleName;
    QString state = QStringLiteral("IN_PROGRESS"); // IN_PROGRESS, SUCCEEDED, FAILED
    QDateTime requestedTimestamp;
    std::optional<QDateTime> completedTimestamp;
    std::optional<QString> accountId;
    std::optional<QString> failureReason;
    CreateAccountPlan plan;
};

struct FakeSSOAssignment {
    QString accountId;
    QString roleName;
};

// An IAM Identity Center instance: its portal start URL, its region, and the account roles that
// every user who approves a device authorization may take.
struct FakeSSOInstance {
    QString startUrl;
    QString region = QStringLiteral("us-east-1");
    std::vector<FakeSSOAssignment> assignments;
    int deviceCodeExpiresIn = 600;
    int pollInterval = 1;
    // Approve a device authorization by itself after this many pending token requests
    // (for runs where no test is there to approve); negative: only control calls approve.
    int autoApproveAfterPolls = -1;
};

struct FakeSSOClient {
    QString region; // where it registered; empty when the request named no region
    QString clientId;
    QString clientSecret;
    QString clientName;
    QDateTime issuedAt;
    QDateTime secretExpiresAt;
    // Registered with scopes, as for an sso-session login: its tokens come with refresh tokens.
    QStringList scopes;
};

enum class DeviceAuthorizationState { pending, approved, denied, expired, consumed };
QString toString(DeviceAuthorizationState state);

struct FakeDeviceAuthorization {
    QString deviceCode;
    QString userCode; // ABCD-EFGH
    QString clientId;
    QString startUrl;
    QDateTime issuedAt;
    int expiresIn = 600;
    int interval = 1;
    DeviceAuthorizationState state = DeviceAuthorizationState::pending;
    int tokenRequests = 0;
    int slowDownsLeft = 0; // the next token requests answered with slow_down
    QString userName;
};

struct FakeSSOToken {
    QString accessToken;
    QString startUrl;
    QString userName;
    QDateTime expiresAt;
    QString clientId;
    QString refreshToken; // empty when none was issued or it has been spent
};

struct FakeAWSState {
    std::vector<FakeAccount> accounts;
    std::vector<FakeOrganization> organizations;
    std::vector<FakeAccessKey> accessKeys;
    std::vector<FakeCreateAccountRequest> createAccountRequests;
    CreateAccountPlan defaultCreateAccountPlan;
    std::map<QString, CreateAccountPlan> createAccountPlans; // by account name
    int listAccountsPageSize = 20;

    std::vector<FakeSSOInstance> ssoInstances;
    std::vector<FakeSSOClient> ssoClients;
    std::vector<FakeDeviceAuthorization> deviceAuthorizations;
    std::vector<FakeSSOToken> ssoTokens;

    FakeAccount* account(const QString& id);
    const FakeAccount* account(const QString& id) const;
    FakeOrganization* organization(const QString& id);
    const FakeOrganization* organization(const QString& id) const;
    // The organization whose management account this is, if any.
    const FakeOrganization* organizationManagedBy(const QString& accountId) const;
    const FakeAccessKey* accessKey(const QString& accessKeyId) const;
    FakeSSOInstance* ssoInstance(const QString& startUrl);
    FakeDeviceAuthorization* deviceAuthorization(const QString& userCodeOrDeviceCode);

    // The seed and dump format of the fake program; fromJson throws std::runtime_error on a
    // malformed seed.
    QJsonObject toJson() const;
    static FakeAWSState fromJson(const QJsonObject& json);
};

} // namespace qf::fakes
