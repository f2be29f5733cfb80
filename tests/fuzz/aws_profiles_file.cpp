// Adding the project's two profiles to the user's AWS CLI config file, whatever that file holds
// already: valid UTF-8 text keeps every byte and gains profiles that the CLI's own reading
// finds; anything else is refused and left as it was.

#include "fuzz_support.h"

#include "awsapi/shared_config.h"
#include "model/errors.h"
#include "scaffold/file_scaffolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUtf8StringView>

namespace {

using namespace qf;

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fuzz::fail("reading the config file back", qPrintable(path));
    }
    return file.readAll();
}

ScaffoldInput projectInput() {
    ScaffoldInput input;
    input.plan =
        derive(QStringLiteral("app"), QStringLiteral("owner@example.com"), QStringLiteral("octo"));
    input.region = QStringLiteral("eu-west-1");
    input.devAccountId = QStringLiteral("111111111111");
    input.prodAccountId = QStringLiteral("222222222222");
    input.orgProfile = QStringLiteral("org");
    return input;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    if (!folder.isValid()) {
        fuzz::fail("creating a temporary folder");
    }
    const QString path = folder.filePath(QStringLiteral("config"));
    const QByteArray before(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(before) != before.size()) {
            fuzz::fail("writing the config file", qPrintable(path));
        }
    }

    const bool written = fuzz::survives<ScaffoldError>(
        "writeAWSProfiles", [&] { FileScaffolder(path).writeAWSProfiles(projectInput(), {}); });
    const QByteArray after = readAll(path);
    if (!QUtf8StringView(before).isValidUtf8()) {
        if (written || after != before) {
            fuzz::fail("writeAWSProfiles", "changed a file that is not UTF-8 text");
        }
        return 0;
    }
    if (!written || !after.startsWith(before)) {
        fuzz::fail("writeAWSProfiles", "did not keep the existing text");
    }
    const awsapi::SharedConfig config = awsapi::parseSharedConfig(QString::fromUtf8(after), {});
    for (const auto& [name, account] :
         {std::pair{"app-dev", "111111111111"}, std::pair{"app-prod", "222222222222"}}) {
        if (before.contains(QByteArray("[profile ") + name + ']')) {
            continue; // counted as present already, even in a comment
        }
        const awsapi::IniValues& profile = config.configSection(QString::fromLatin1(name));
        const auto value = [&profile](const char* key) {
            const auto it = profile.find(QString::fromLatin1(key));
            return it == profile.end() ? QString() : it->second;
        };
        if (value("source_profile") != u"org" ||
            value("role_arn") !=
                QStringLiteral("arn:aws:iam::%1:role/OrganizationAccountAccessRole")
                    .arg(QLatin1String(account)) ||
            value("region") != u"eu-west-1") {
            fuzz::fail(
                "writeAWSProfiles",
                qPrintable(QStringLiteral("profile %1 reads back wrong").arg(QLatin1String(name))));
        }
    }
    return 0;
}
