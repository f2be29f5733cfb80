#pragma once

// Inside the fake AWS: the services' operations, each working on the state for one caller.

#include "fakes/aws/fake_aws_http.h"
#include "fakes/aws/fake_aws_state.h"
#include "fakes/aws/fake_aws_wire.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace qf::fakes::detail {

enum class Service { sts, iam, organizations, ssoOidc, ssoPortal };
enum class Protocol { query, json, restJson };

struct ServiceInfo {
    Service service;
    const char* name;        // sts, iam, organizations, sso-oidc, sso
    const char* signingName; // empty for the unsigned services
    Protocol protocol;
    const char* apiVersion;
    const char* xmlNamespace;
};
const ServiceInfo& info(Service service);

// An AWS error answer; thrown by the operations, shaped by the dispatcher for the protocol.
struct ServiceError {
    QString code;
    QString message;
    int status = 400;
    std::optional<QString> reason; // Organizations' Reason member
};

// The answer AWS gives by default for this code: status and message (and, for IAM Identity
// Center OIDC, the OAuth error name).
struct ErrorDefaults {
    int status = 400;
    QString message;
    QString oauthError;
};
ErrorDefaults errorDefaults(Service service, const QString& code);
ServiceError makeError(Service service, const QString& code, const QString& message = {});

// The answer to an operation's caller, whatever the protocol.
struct Call {
    FakeAWSState& state;
    QDateTime now;
    Service service;
    QString region;
    QString operation;
    const FakeHTTPRequest& request;
    const FakeAccessKey* caller = nullptr; // signed services: the verified key
    std::map<QString, QString> form;       // query protocol
    QJsonObject json;                      // JSON body
    std::vector<std::pair<QString, QString>> query;

    // Input members (form field, JSON member or query parameter by wire name).
    std::optional<QString> param(const QString& name) const;
    QString required(const QString& name) const; // ValidationError-style refusal when absent
};

// Query protocol: the Result element's children; nullopt for operations without output.
std::optional<wire::XmlNode> handleSTS(Call& call);
std::optional<wire::XmlNode> handleIAM(Call& call);
QJsonObject handleOrganizations(Call& call);
QJsonObject handleSSOOIDC(Call& call);
QJsonObject handleSSOPortal(Call& call);

// The operations each service knows (to tell an unknown action from a wrong one).
bool knowsOperation(Service service, const QString& operation);

// Temporary credentials issued by STS and the portal.
FakeAccessKey issueSessionKey(FakeAWSState& state, const QString& accountId, const QString& arn,
                              const QString& userId, const QDateTime& expiration,
                              std::optional<QString> roleArn);

} // namespace qf::fakes::detail
