#pragma once

// A fixed AWS world on a running fake AWS server, and the two ways to talk to it: Debian's AWS
// CLI (through an endpoint override) and this project's client layer (through the real host
// names, mapped to the server).

#include "fakes/aws/fake_aws_server.h"

#include "awsapi/service_client.h"

#include <QByteArray>
#include <QJsonValue>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace qf::fakes::world {

inline const QString kManagement = QStringLiteral("111111111111");
inline const QString kMember = QStringLiteral("222222222222");
inline const QString kLoner = QStringLiteral("333333333333");
inline const QString kOrganization = QStringLiteral("o-a1b2c3d4e5");
inline const QString kAccessRole = QStringLiteral("OrganizationAccountAccessRole");
inline const QString kStartUrl = QStringLiteral("https://d-1234567890.awsapps.com/start");
inline const QString kSSORole = QStringLiteral("AdministratorAccess");

// Keys that never change, so that a test can name them; secrets carry "/" and "+".
inline const FakeKeys kAdmin{QStringLiteral("AKIAFAKEADMIN0000001"),
                             QStringLiteral("admin/secret+key/0000000000000000000000"),
                             {}};
inline const FakeKeys kRoot{QStringLiteral("AKIAFAKEROOT00000001"),
                            QStringLiteral("root/secret+key/00000000000000000000000"),
                            {}};
inline const FakeKeys kMemberAdmin{QStringLiteral("AKIAFAKEMEMBER000001"),
                                   QStringLiteral("member/secret+key/000000000000000000000"),
                                   {}};
inline const FakeKeys kLonerAdmin{QStringLiteral("AKIAFAKELONER0000001"),
                                  QStringLiteral("loner/secret+key/0000000000000000000000"),
                                  {}};

// A management account with its organization and a root key and an IAM user key; a member
// account ("acme-dev") with OrganizationAccountAccessRole and an IAM user key; an account
// outside any organization with an IAM user key; an IAM Identity Center instance whose users
// may take AdministratorAccess in the management account.
FakeAWSState seed();

// The trust policy AWS gives OrganizationAccountAccessRole: the management account.
QString accessRoleTrustPolicy(const QString& managementAccountId);

// What the AWS CLI printed and how it ended.
struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs /usr/bin/aws against the server with these keys, region us-east-1, JSON output, no
// metadata lookups and empty temporary configuration files.
CliResult runAwsCli(const FakeAWSServer& server, const QStringList& arguments,
                    const FakeKeys& keys = kAdmin);

// Client options for this project's layer: the real libcurl transport trusting the test CA,
// every AWS host name mapped to the server, no endpoint overrides from the environment.
awsapi::ClientOptions clientOptions(const FakeAWSServer& server);
std::shared_ptr<const awsapi::CredentialResolver> resolver(const FakeKeys& keys);

// The value at a path such as "Role.AssumeRolePolicyDocument.Statement[0].Effect" (undefined
// when absent); a key with dots in it goes in brackets and quotes: StringLike["a.b:sub"].
QJsonValue valueAt(const QJsonValue& root, const QString& path);
// A JSON value as text: strings as they are, whole numbers without a fraction, true/false.
QString text(const QJsonValue& value);

} // namespace qf::fakes::world
