#include "conformance/aws_world.h"

#include "awsapi/static_credential_resolver.h"
#include "http/curl_http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace qf::fakes::world {

namespace {

FakeAccessKey userKey(const FakeKeys& keys, const QString& accountId, const QString& userName) {
    FakeAccessKey key;
    key.accessKeyId = keys.accessKeyId;
    key.secretAccessKey = keys.secretAccessKey;
    key.accountId = accountId;
    key.arn = "arn:aws:iam::" + accountId + ":user/" + userName;
    key.userId = QStringLiteral("AIDA") + keys.accessKeyId.mid(4);
    return key;
}

FakeAccount account(const QString& id, const QString& name, const QString& email,
                    std::optional<QString> organizationId) {
    FakeAccount account;
    account.id = id;
    account.name = name;
    account.email = email;
    account.joinedTimestamp = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    account.organizationId = std::move(organizationId);
    return account;
}

} // namespace

QString accessRoleTrustPolicy(const QString& managementAccountId) {
    return QStringLiteral(
               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
               R"("Principal":{"AWS":"arn:aws:iam::%1:root"},"Action":"sts:AssumeRole"}]})")
        .arg(managementAccountId);
}

FakeAWSState seed() {
    FakeAWSState state;
    state.accounts.push_back(account(kManagement, QStringLiteral("Management"),
                                     QStringLiteral("root@example.com"), kOrganization));
    auto member = account(kMember, QStringLiteral("acme-dev"), QStringLiteral("dev@example.com"),
                          kOrganization);
    FakeRole role;
    role.name = kAccessRole;
    role.roleId = QStringLiteral("AROAFAKEACCESSROLE0001");
    role.assumeRolePolicyDocument = accessRoleTrustPolicy(kManagement);
    role.createDate = member.joinedTimestamp;
    role.attachedPolicyArns = {QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess")};
    member.roles.push_back(role);
    state.accounts.push_back(member);
    state.accounts.push_back(account(kLoner, QStringLiteral("Loner"),
                                     QStringLiteral("loner@example.com"), std::nullopt));
    state.organizations.push_back({kOrganization, kManagement, QStringLiteral("ALL")});

    state.accessKeys.push_back(userKey(kAdmin, kManagement, QStringLiteral("admin")));
    FakeAccessKey root = userKey(kRoot, kManagement, {});
    root.arn = "arn:aws:iam::" + kManagement + ":root";
    root.userId = kManagement;
    root.isRoot = true;
    state.accessKeys.push_back(root);
    state.accessKeys.push_back(userKey(kMemberAdmin, kMember, QStringLiteral("dev-admin")));
    state.accessKeys.push_back(userKey(kLonerAdmin, kLoner, QStringLiteral("solo")));

    FakeSSOInstance instance;
    instance.startUrl = kStartUrl;
    instance.assignments = {{kManagement, kSSORole}};
    state.ssoInstances.push_back(instance);
    return state;
}

CliResult runAwsCli(const FakeAWSServer& server, const QStringList& arguments,
                    const FakeKeys& keys) {
    QTemporaryDir home;
    if (!home.isValid()) {
        throw std::runtime_error("no temporary folder for the AWS CLI");
    }
    QFile(home.filePath(QStringLiteral("config"))).open(QIODevice::WriteOnly);
    QFile(home.filePath(QStringLiteral("credentials"))).open(QIODevice::WriteOnly);

    // Nothing of the caller's AWS or Python setup may leak in: the CLI gets exactly this.
    QProcessEnvironment environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PATH", "LANG", "LC_ALL", "TMPDIR"}) {
        if (system.contains(QLatin1String(name))) {
            environment.insert(QLatin1String(name), system.value(QLatin1String(name)));
        }
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
    environment.insert(QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("us-east-1"));
    environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), keys.accessKeyId);
    environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), keys.secretAccessKey);
    if (keys.sessionToken) {
        environment.insert(QStringLiteral("AWS_SESSION_TOKEN"), *keys.sessionToken);
    }
    environment.insert(QStringLiteral("AWS_CA_BUNDLE"), QString::fromStdString(server.caPath()));
    environment.insert(QStringLiteral("AWS_CONFIG_FILE"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"),
                       home.filePath(QStringLiteral("credentials")));
    environment.insert(QStringLiteral("AWS_PAGER"), QString());
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    QStringList all = {QStringLiteral("--endpoint-url"),
                       QString::fromStdString(server.endpointUrl()), QStringLiteral("--output"),
                       QStringLiteral("json")};
    all += arguments;
    process.start(QStringLiteral("/usr/bin/aws"), all);
    if (!process.waitForStarted(10'000)) {
        throw std::runtime_error("cannot start /usr/bin/aws (Debian package awscli)");
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("the AWS CLI did not finish");
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

awsapi::ClientOptions clientOptions(const FakeAWSServer& server) {
    CurlHttpClient::setConnectTo(server.connectToEntries());
    awsapi::ClientOptions options;
    options.http = std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath()));
    options.environment = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    return options;
}

std::shared_ptr<const awsapi::CredentialResolver> resolver(const FakeKeys& keys) {
    return std::make_shared<awsapi::StaticCredentialResolver>(
        keys.accessKeyId, keys.secretAccessKey, keys.sessionToken);
}

QJsonValue valueAt(const QJsonValue& root, const QString& path) {
    static const QRegularExpression step(
        QStringLiteral(R"re(\["([^"]+)"\]|([^.\[\]]+)|\[(\d+)\])re"));
    QJsonValue value = root;
    auto steps = step.globalMatch(path);
    while (steps.hasNext()) {
        const auto match = steps.next();
        value = !match.captured(3).isEmpty()
                    ? value.toArray().at(match.captured(3).toInt())
                    : value.toObject().value(match.captured(1) + match.captured(2));
    }
    return value;
}

QString text(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        return number == static_cast<double>(static_cast<qint64>(number))
                   ? QString::number(static_cast<qint64>(number))
                   : QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Undefined:
        return QStringLiteral("<absent>");
    default:
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    }
}

} // namespace qf::fakes::world
