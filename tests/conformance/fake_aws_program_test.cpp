// The fake AWS as a program: it serves its seed over HTTPS with its own or a given certificate,
// answers control calls, and ends cleanly on SIGTERM.

#include "fakes/test_certificate_authority.h"
#include "http/curl_http_client.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace qf::fakes {
namespace {

TEST(FakeAWSProgram, ServesItsSeedWithItsOwnOrAGivenCertificateUntilTerminated) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString seedPath = folder.filePath(QStringLiteral("seed.json"));
    QFile seed(seedPath);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(R"({"accounts":[{"id":"111111111111","name":"Management"}]})");
    seed.close();

    const TestCertificateAuthority ca;
    const auto given = ca.issue({"127.0.0.1"});
    struct Mode {
        const char* name;
        QStringList arguments;
        QString caPath;
    };
    const Mode modes[] = {
        {"own CA on another loopback address",
         {"--address", "127.0.0.2", "--ca-out", folder.filePath(QStringLiteral("ca.pem"))},
         folder.filePath(QStringLiteral("ca.pem"))},
        {"given certificate",
         {"--cert", QString::fromStdString(given.certificatePath), "--key",
          QString::fromStdString(given.privateKeyPath)},
         QString::fromStdString(ca.caPath())},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        QProcess program;
        program.start(QStringLiteral(FAKE_AWS_PROGRAM),
                      QStringList{"--port", "0", "--seed", seedPath} + mode.arguments);
        ASSERT_TRUE(program.waitForStarted());
        QByteArray output;
        while (!output.contains('\n') && program.waitForReadyRead(10'000)) {
            output += program.readAllStandardOutput();
        }
        const auto url = QRegularExpression(QStringLiteral("listening on (https://\\S+)"))
                             .match(QString::fromUtf8(output))
                             .captured(1);
        ASSERT_FALSE(url.isEmpty())
            << output.toStdString() << program.readAllStandardError().toStdString();

        HTTPRequest request;
        request.url = url + QStringLiteral("/_fake/state");
        const auto answer = CurlHttpClient(mode.caPath).send(request, {});
        EXPECT_EQ(answer.response.statusCode, 200);
        EXPECT_EQ(QJsonDocument::fromJson(answer.body)
                      .object()
                      .value("accounts")
                      .toArray()
                      .at(0)
                      .toObject()
                      .value("id")
                      .toString(),
                  QStringLiteral("111111111111"));

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(10'000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}

TEST(FakeAWSProgram, RefusesBadArgumentsAndAMalformedSeed) {
    QTemporaryDir folder;
    const QString seedPath = folder.filePath(QStringLiteral("seed.json"));
    QFile seed(seedPath);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(R"({"accounts":{}})");
    seed.close();
    const std::pair<QStringList, int> cases[] = {
        {{"--port"}, 2},
        {{"--port", "seventy"}, 2},
        {{"--cert", "only-a-cert.pem"}, 2},
        {{"--port", "0", "--seed", folder.filePath(QStringLiteral("missing.json"))}, 1},
        {{"--port", "0", "--seed", seedPath}, 1},
    };
    for (const auto& [arguments, exitCode] : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.start(QStringLiteral(FAKE_AWS_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForFinished(10'000));
        EXPECT_EQ(program.exitCode(), exitCode);
        EXPECT_FALSE(program.readAllStandardError().isEmpty());
    }
}

} // namespace
} // namespace qf::fakes
