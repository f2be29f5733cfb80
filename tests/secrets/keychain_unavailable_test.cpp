// An AWS sign-in while the desktop's keychain cannot be used: no session bus, a bus without a
// Secret Service, and a keyring that is locked where no password prompt can appear. Each case
// runs in a fresh child process, because libsecret keeps its first connection for the life of
// the process.

#include "aws/aws_auth_service.h"
#include "child_checks.h"
#include "secrets/keychain_secret_store.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace qf {
namespace {

const QString kService = QStringLiteral("dev.quillfern.test.unavailable");

// AWS accepts every key pair: a sign-in that fails did so in the keychain.
class AcceptingValidator final : public AWSValidating {
public:
    ValidatedAWSIdentity validate(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                  const QString& region, std::stop_token) const override {
        return {QStringLiteral("111122223333"),
                QStringLiteral("arn:aws:iam::111122223333:user/admin"), region};
    }
};

class UnusedBootstrapper final : public AWSBootstrapping {
public:
    AWSAccountReadiness checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                     const QString&, std::stop_token) const override {
        throw std::logic_error("not part of a sign-in with an access key pair");
    }
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>&,
                            const QString&, std::stop_token) const override {
        throw std::logic_error("not part of a sign-in with an access key pair");
    }
};

// A daemon of the test that dies with the process that started it, even one killed by a signal.
class Daemon {
public:
    Daemon(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           const QByteArray& input = {}) {
        process_.setProcessEnvironment(environment);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(program, arguments);
        EXPECT_TRUE(process_.waitForStarted()) << program.toStdString();
        // Written now: nothing runs an event loop that would write it later.
        process_.write(input);
        while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten()) {
        }
        process_.closeWriteChannel();
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() {
        process_.terminate();
        if (!process_.waitForFinished()) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    QProcess& process() { return process_; }

private:
    QProcess process_;
};

int run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (output) {
        *output = process.readAllStandardOutput();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A session bus of the test that starts nothing on demand: no Secret Service and no password
// prompt exists on it unless the test starts one. Its address becomes this process's.
class PrivateBus {
public:
    PrivateBus() {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The policy of the standard session bus; without its "allow eavesdrop" no answer
        // reaches a client.
        file.write("<busconfig><type>session</type><listen>unix:dir=" + folder_.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>");
        file.close();
        daemon_.emplace(QStringLiteral("dbus-daemon"),
                        QStringList{"--config-file=" + config, "--nofork", "--print-address"});
        QProcess& process = daemon_->process();
        while (!process.canReadLine() && process.waitForReadyRead(-1)) {
        }
        const QByteArray address = process.readLine().trimmed();
        EXPECT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

private:
    QTemporaryDir folder_;
    std::optional<Daemon> daemon_;
};

// A GNOME Keyring on the bus whose default collection holds an earlier sign-in's key pair and
// is then locked. Unlocking it takes a password prompt, which the bus cannot start.
class LockedKeyring {
public:
    LockedKeyring() {
        const QString runtime = folder_.filePath(QStringLiteral("runtime"));
        const QString data = folder_.filePath(QStringLiteral("data"));
        EXPECT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(data));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        daemon_.emplace(QStringLiteral("gnome-keyring-daemon"),
                        QStringList{"--foreground", "--unlock", "--components=secrets"},
                        environment, "quillfern-test-keyring");

        // Nothing is activated on this bus, so an early call would fail rather than wait.
        const auto owned = [] {
            QByteArray reply;
            run(QStringLiteral("dbus-send"),
                {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"},
                {}, &reply);
            return reply.contains("boolean true");
        };
        for (int attempt = 0; attempt < 400 && !owned(); ++attempt) {
            QThread::msleep(50);
        }
        EXPECT_TRUE(owned()) << "the keyring never took its bus name";

        EXPECT_EQ(run(QStringLiteral("secret-tool"),
                      {"store", "--label=earlier sign-in", "service", kService, "account",
                       AWSAuthService::kAccessKeyPairKey},
                      "AKIDOLD:old-secret"),
                  0);
        EXPECT_EQ(run(QStringLiteral("dbus-send"),
                      {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                       "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                       "array:objpath:/org/freedesktop/secrets/collection/login"}),
                  0);
    }

private:
    QTemporaryDir folder_;
    std::optional<Daemon> daemon_;
};

enum class Keychain { noSessionBus, busWithoutSecretService, lockedAndCannotPrompt };

const char* nameOf(Keychain keychain) {
    switch (keychain) {
    case Keychain::noSessionBus:
        return "NoSessionBus";
    case Keychain::busWithoutSecretService:
        return "BusWithoutSecretService";
    case Keychain::lockedAndCannotPrompt:
        return "LockedAndCannotPrompt";
    }
    return "?";
}

void PrintTo(Keychain keychain, std::ostream* out) {
    *out << nameOf(keychain);
}

// Builds the case's world, signs in, and ends the process: 0 when every check held.
[[noreturn]] void signInWith(Keychain keychain) {
    // A hang guard, not a measure of speed: a D-Bus call waits at most its 25-second reply
    // time-out, so only a case that would wait for good (say, for a password prompt) reaches
    // this; the process then dies of SIGALRM, and its daemons with it.
    ::alarm(120);
    {
        std::optional<PrivateBus> bus;
        std::optional<LockedKeyring> keyring;
        switch (keychain) {
        case Keychain::noSessionBus:
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillfern-test-bus");
            break;
        case Keychain::busWithoutSecretService:
            bus.emplace();
            break;
        case Keychain::lockedAndCannotPrompt:
            bus.emplace();
            keyring.emplace();
            break;
        }

        const AWSAuthService auth(std::make_shared<AcceptingValidator>(),
                                  std::make_shared<UnusedBootstrapper>(),
                                  std::make_shared<KeychainSecretStore>(kService), {}, {});
        try {
            auth.signIn(QStringLiteral("AKIDEXAMPLE"), QStringLiteral("secret"),
                        QStringLiteral("eu-west-1"));
            ADD_FAILURE() << "signed in without a keychain";
        } catch (const KeychainError& error) {
            EXPECT_STREQ(error.what(), ("Keychain error " + std::to_string(error.code())).c_str());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "failed with another error: " << error.what();
        }
    }
    test::exitWithChecks();
}

class KeychainUnavailableTest : public testing::TestWithParam<Keychain> {};

TEST_P(KeychainUnavailableTest, SignInFailsWithTheKeychainError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(signInWith(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Worlds, KeychainUnavailableTest,
                         testing::Values(Keychain::noSessionBus, Keychain::busWithoutSecretService,
                                         Keychain::lockedAndCannotPrompt),
                         [](const testing::TestParamInfo<Keychain>& info) {
                             return std::string(nameOf(info.param));
                         });

} // namespace
} // namespace qf
