#include "model/errors.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace qf {
namespace {

using test::readBytes;
using test::runProgram;

const QString kDir = "/work/project";
const QString kPublic = "https://github.com/octo-org/demo.git";

const std::vector<QStringList> kSequence = {
    {"init"},
    {"add", "-A"},
    {"commit", "-m", "Initial scaffold"},
    {"branch", "-M", "main"},
    {"remote", "add", "origin", kPublic},
    {"push", "-u", "origin", "main"},
    {"remote", "set-url", "origin", kPublic},
};

struct Call {
    QStringList arguments;
    QString directory;
    bool stoppable;
    EnvironmentChanges environment;
};

// Records every call and fails the calls that `fail` picks by throwing what it returns.
struct RecordingRunner {
    std::vector<Call> calls;
    std::function<void(const QStringList&)> fail = [](const QStringList&) {};

    GitRunner runner() {
        return [this](const QStringList& arguments, const QString& directory, std::stop_token stop,
                      const EnvironmentChanges& environment) {
            calls.push_back({arguments, directory, stop.stop_possible(), environment});
            fail(arguments);
        };
    }
    std::vector<QStringList> arguments() const {
        std::vector<QStringList> result;
        for (const Call& call : calls) {
            result.push_back(call.arguments);
        }
        return result;
    }
};

TEST(GitPublishingTest, RunsTheSevenCommandsInTheProjectFolderEvenWhenTheRunIsStopped) {
    RecordingRunner recorder;
    std::stop_source stop;
    stop.request_stop();
    FileScaffolder("config", recorder.runner())
        .pushToGitHub(kDir, "octo-org/demo", "gho_secret", stop.get_token());
    EXPECT_EQ(recorder.arguments(), kSequence);
    for (const Call& call : recorder.calls) {
        EXPECT_EQ(call.directory, kDir);
        EXPECT_FALSE(call.stoppable);
        // Only the push changes the environment: it alone is handed the token.
        EXPECT_EQ(call.environment.empty(), call.arguments.value(0) != "push");
    }
}

TEST(GitPublishingTest, AFailureEndsTheSequence) {
    using Raise = std::function<void(const QStringList&)>;
    const auto on = [](const char* first, const char* second, Raise raise) -> Raise {
        return [=](const QStringList& arguments) {
            if (arguments.value(0) == first && (!second || arguments.value(1) == second)) {
                raise(arguments);
            }
        };
    };
    const Raise scaffoldError = [](const QStringList& arguments) {
        throw ScaffoldError::gitFailed(arguments.value(0), "rejected");
    };
    const Raise otherError = [](const QStringList&) {
        throw std::runtime_error("no such program");
    };
    const Raise cancelled = [](const QStringList&) { throw CancellationError(); };
    const auto upTo = [](size_t count) {
        return std::vector<QStringList>(kSequence.begin(), kSequence.begin() + count);
    };

    struct Case {
        const char* name;
        std::function<void(const QStringList&)> fail;
        std::function<void(const std::exception_ptr&)> check;
        std::vector<QStringList> calls;
    };
    const auto isGitFailed = [](const char* step, const char* detail) {
        return [=](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ScaffoldError& error) {
                EXPECT_EQ(error, ScaffoldError::gitFailed(step, detail));
            } catch (...) {
                ADD_FAILURE() << "not a ScaffoldError";
            }
        };
    };
    const Case cases[] = {
        {"init fails with another error", on("init", nullptr, otherError),
         isGitFailed("init", "no such program"), upTo(1)},
        {"commit fails and the index differs from HEAD",
         [&](const QStringList& arguments) {
             if (arguments.value(0) == "commit" || arguments.value(0) == "diff") {
                 scaffoldError(arguments);
             }
         },
         isGitFailed("commit", "rejected"),
         {kSequence[0], kSequence[1], kSequence[2], {"diff", "--cached", "--quiet", "HEAD"}}},
        {"push fails: nothing runs after it", on("push", nullptr, scaffoldError),
         isGitFailed("push", "rejected"), upTo(6)},
        {"the last command fails", on("remote", "set-url", otherError),
         isGitFailed("remote", "no such program"), upTo(7)},
        {"a runner that reports a cancellation", on("push", nullptr, cancelled),
         isGitFailed("push", "The operation was cancelled."), upTo(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRunner recorder;
        recorder.fail = c.fail;
        std::stop_source stop;
        try {
            FileScaffolder("config", recorder.runner())
                .pushToGitHub(kDir, "octo-org/demo", "gho_secret", stop.get_token());
            ADD_FAILURE() << "pushToGitHub succeeded";
        } catch (...) {
            c.check(std::current_exception());
        }
        EXPECT_EQ(recorder.arguments(), c.calls);
        for (const Call& call : recorder.calls) {
            EXPECT_FALSE(call.stoppable);
        }
    }
}

TEST(GitPublishingTest, CommitsAsTheGitHubUserOnlyWhenGitHasNoIdentity) {
    const GitIdentity octo = GitIdentity::gitHubNoReply("octo", 583231);
    EXPECT_EQ(octo, (GitIdentity{"octo", "583231+octo@users.noreply.github.com"}));
    EXPECT_EQ(GitIdentity::gitHubNoReply("octo", std::nullopt).email,
              "octo@users.noreply.github.com");

    std::vector<QStringList> expected = kSequence;
    const QStringList askAuthor{"var", "GIT_AUTHOR_IDENT"};
    const QStringList askCommitter{"var", "GIT_COMMITTER_IDENT"};
    expected.insert(expected.begin() + 2, {askAuthor, askCommitter});
    const EnvironmentChanges asOcto = {
        {"GIT_AUTHOR_NAME", "octo"},
        {"GIT_AUTHOR_EMAIL", "583231+octo@users.noreply.github.com"},
        {"GIT_COMMITTER_NAME", "octo"},
        {"GIT_COMMITTER_EMAIL", "583231+octo@users.noreply.github.com"}};
    for (const bool gitHasIdentity : {true, false}) {
        SCOPED_TRACE(gitHasIdentity ? "git has an identity" : "git has none");
        RecordingRunner recorder;
        recorder.fail = [&](const QStringList& arguments) {
            if (!gitHasIdentity && arguments.value(0) == "var") {
                throw ScaffoldError::gitFailed("var", "identity unknown");
            }
        };
        FileScaffolder("config", recorder.runner(), octo)
            .pushToGitHub(kDir, "octo-org/demo", "gho_secret", {});
        EXPECT_EQ(recorder.arguments(), expected);
        for (const Call& call : recorder.calls) {
            if (call.arguments.value(0) == "commit") {
                EXPECT_EQ(call.environment, gitHasIdentity ? EnvironmentChanges{} : asOcto);
            } else if (call.arguments.value(0) != "push") {
                EXPECT_TRUE(call.environment.empty()) << call.arguments.join(' ').toStdString();
            }
        }
    }
}

// Real git runs isolated from the user's configuration and cannot reach any network: https is
// refused, and the project's GitHub address is rewritten to a bare repository on disk. The push
// adds configuration of its own to the environment's; losing these entries would send it to
// https.
class RealGitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("home")));
        variables = test::isolatedGitEnvironment(tmp.filePath("home"));
        variables.insert({
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_CONFIG_COUNT", "3"},
            {"GIT_CONFIG_KEY_0", "url." + remotes() + "/.insteadOf"},
            {"GIT_CONFIG_VALUE_0", "https://github.com/"},
            {"GIT_CONFIG_KEY_1", "protocol.https.allow"},
            {"GIT_CONFIG_VALUE_1", "never"},
            {"GIT_CONFIG_KEY_2", "protocol.http.allow"},
            {"GIT_CONFIG_VALUE_2", "never"},
        });
        environment.emplace(variables);
    }

    std::string remotes() const { return tmp.filePath("remotes").toStdString(); }
    QString bare() const { return tmp.filePath("remotes/octo-org/demo.git"); }

    QByteArray git(const QStringList& arguments, const QString& directory = {}) {
        const auto result = runProgram("git", arguments, directory);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return result.out;
    }

    QTemporaryDir tmp;
    std::map<std::string, std::string> variables;
    std::optional<test::ScopedEnvironment> environment;
};

TEST_F(RealGitTest, RunGitProcessReportsHowGitEnded) {
    // A shell alias lets real git write whatever the case needs and exit as it says.
    const auto alias = [](const QString& script) {
        return QStringList{"-c", "alias.t=!f() { " + script + "; }; f", "t"};
    };
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<QString> detail; // nothing: success
    };
    const Case cases[] = {
        {"success", alias("echo out; echo progress >&2; exit 0"), std::nullopt},
        {"trimmed error output, standard output not taken",
         alias("echo out; printf '\\n  fatal: it broke \\n\\n' >&2; exit 2"), "fatal: it broke"},
        {"nothing on standard error", alias("exit 1"), ""},
        {"error output that is not UTF-8", alias("printf 'bad \\377\\n' >&2; exit 3"), "exit 3"},
        {"more error output than a pipe holds: its last part",
         alias("head -c 1000000 /dev/zero | tr '\\0' x >&2; exit 4"),
         QString(kGitErrorOutputKept, u'x')},
        {"no arguments", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runGitProcess(c.arguments, tmp.path(), {});
            EXPECT_FALSE(c.detail) << "succeeded";
        } catch (const ScaffoldError& error) {
            ASSERT_TRUE(c.detail) << error.what();
            EXPECT_EQ(error.first(), c.arguments.value(0, "?"));
            EXPECT_EQ(error.detail().size(), c.detail->size());
            EXPECT_TRUE(error.detail() == *c.detail) << error.what();
        }
    }
}

TEST_F(RealGitTest, RunGitProcessFailsToStartInAMissingFolder) {
    try {
        runGitProcess({"status"}, tmp.filePath("missing"), {});
        FAIL() << "git started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(RealGitTest, AStopRequestEndsTheCommand) {
    const QString marker = tmp.filePath("ran");
    const QStringList slow = {"-c", "alias.slow=!touch '" + marker + "'; exec sleep 600", "slow"};

    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(runGitProcess(slow, tmp.path(), before.get_token()), CancellationError);
    EXPECT_FALSE(QFile::exists(marker));

    std::stop_source during;
    std::jthread stopper([&] {
        while (!QFile::exists(marker)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        during.request_stop();
    });
    EXPECT_THROW(runGitProcess(slow, tmp.path(), during.get_token()), CancellationError);
}

TEST_F(RealGitTest, PushesTheScaffoldAndKeepsOnlyThePublicAddress) {
    git({"init", "--bare", "--quiet", bare()});
    FileScaffolder scaffolder(tmp.filePath("aws-config"));
    const QString project = scaffolder.scaffold(test::demoInput(tmp.filePath("work")), {});
    scaffolder.pushToGitHub(project, "octo-org/demo", "gho_secret", {});

    EXPECT_EQ(git({"--git-dir", bare(), "log", "--format=%s|%an", "main"}),
              "Initial scaffold|Quill Tester\n");
    // The ignored files stay local; empty folders are not part of a commit.
    EXPECT_EQ(git({"--git-dir", bare(), "ls-tree", "-r", "--format=%(objectmode) %(path)", "main"}),
              "100644 .envrc\n100644 .github/workflows/deploy.yml\n100644 .gitignore\n"
              "100644 README.md\n100755 bin/aws\n100755 bin/aws-safe\n"
              "100755 scripts/activate.sh\n100755 scripts/use-dev\n100755 scripts/use-prod\n");
    EXPECT_EQ(git({"--git-dir", bare(), "show", "main:README.md"}),
              readBytes(project + "/README.md"));
    EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}, project), kPublic + '\n');
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "main@{upstream}"}, project), "origin/main\n");
    EXPECT_FALSE(readBytes(project + "/.git/config").contains("gho_secret"));
}

// git makes the author and the committer apart; whichever half it cannot make is the GitHub
// user's, and a configured half always stands.
TEST_F(RealGitTest, EachHalfOfTheCommitsIdentityIsTheConfiguredOneOrTheGitHubUsers) {
    const QString globalConfig = tmp.filePath("home/.gitconfig");
    const QByteArray octo = "octo <583231+octo@users.noreply.github.com>";
    const QByteArray ada = "Ada <ada@example.com>";
    const QByteArray tester = "Quill Tester <tester@example.com>";
    struct Case {
        const char* name;
        QByteArray gitconfig;                 // ~/.gitconfig
        std::vector<std::string> environment; // identity variables kept from the test's own
        QByteArray author;
        QByteArray committer;
    };
    const Case cases[] = {
        {"both, in the environment", "", test::kGitIdentityVariables, tester, tester},
        {"both, in ~/.gitconfig",
         "[user]\n\tname = Ada\n\temail = ada@example.com\n",
         {},
         ada,
         ada},
        {"author only, in ~/.gitconfig",
         "[author]\n\tname = Ada\n\temail = ada@example.com\n",
         {},
         ada,
         octo},
        {"committer only, in ~/.gitconfig",
         "[committer]\n\tname = Ada\n\temail = ada@example.com\n",
         {},
         octo,
         ada},
        {"committer only, in the environment",
         "",
         {"GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"},
         octo,
         tester},
        {"none", "", {}, octo, octo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::number(&c - cases);
        ASSERT_TRUE(test::writeBytes(globalConfig, c.gitconfig));
        auto git = variables;
        test::dropGitIdentity(git); // nor may git make one up from the host's name
        git["GIT_CONFIG_GLOBAL"] = globalConfig.toStdString();
        std::vector<std::string> unset;
        for (const std::string& variable : test::kGitIdentityVariables) {
            if (std::find(c.environment.begin(), c.environment.end(), variable) !=
                c.environment.end()) {
                git[variable] = variables.at(variable);
            } else {
                unset.push_back(variable);
            }
        }
        environment.reset();
        environment.emplace(git, unset);

        const QString bare = tmp.filePath("remotes/octo/" + name + ".git");
        EXPECT_EQ(runProgram("git", {"init", "--bare", "--quiet", bare}).exitCode, 0);
        FileScaffolder scaffolder(tmp.filePath("aws-config"), runGitProcess,
                                  GitIdentity::gitHubNoReply("octo", 583231));
        const QString project =
            scaffolder.scaffold(test::demoInput(tmp.filePath("work/" + name), "demo"), {});
        scaffolder.pushToGitHub(project, "octo/" + name, "gho_secret", {});
        EXPECT_EQ(
            runProgram("git", {"--git-dir", bare, "log", "--format=%an <%ae>%n%cn <%ce>", "main"})
                .out,
            c.author + '\n' + c.committer + '\n');
    }
}

TEST_F(RealGitTest, AFailedPushLeavesNoTokenInTheProjectAndARetrySucceeds) {
    // No bare repository: the push fails.
    FileScaffolder scaffolder(tmp.filePath("aws-config"));
    const QString project = scaffolder.scaffold(test::demoInput(tmp.filePath("work")), {});
    try {
        scaffolder.pushToGitHub(project, "octo-org/demo", "gho_secret", {});
        FAIL() << "the push succeeded";
    } catch (const ScaffoldError& error) {
        EXPECT_EQ(error.kind(), ScaffoldError::Kind::gitFailed);
        EXPECT_EQ(error.first(), "push");
        EXPECT_FALSE(error.detail().isEmpty());
    }
    EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}, project), kPublic + '\n');
    EXPECT_FALSE(readBytes(project + "/.git/config").contains("gho_secret"));

    // The retry runs over the folder the failed run left: same files, commit made, origin set.
    git({"init", "--bare", "--quiet", bare()});
    EXPECT_EQ(scaffolder.scaffold(test::demoInput(tmp.filePath("work")), {}), project);
    scaffolder.pushToGitHub(project, "octo-org/demo", "gho_secret", {});
    EXPECT_EQ(git({"--git-dir", bare(), "log", "--format=%s", "main"}), "Initial scaffold\n");
    EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}, project), kPublic + '\n');
}

TEST(GitPublishingTest, ARetryGoesOnWhereTheCommitAndTheRemoteExist) {
    RecordingRunner recorder;
    recorder.fail = [](const QStringList& arguments) {
        if (arguments.value(0) == "commit" || arguments.value(1) == "add") {
            throw ScaffoldError::gitFailed(arguments.value(0), "already done");
        }
    };
    FileScaffolder("config", recorder.runner())
        .pushToGitHub(kDir, "octo-org/demo", "gho_secret", {});
    EXPECT_EQ(recorder.arguments(),
              (std::vector<QStringList>{kSequence[0],
                                        kSequence[1],
                                        kSequence[2],
                                        {"diff", "--cached", "--quiet", "HEAD"},
                                        kSequence[3],
                                        kSequence[4],
                                        {"remote", "set-url", "origin", kPublic},
                                        kSequence[5],
                                        kSequence[6]}));
    // When the fallback fails as well, the command's own failure is reported.
    recorder.calls.clear();
    recorder.fail = [](const QStringList& arguments) {
        if (arguments.value(0) == "commit" || arguments.value(0) == "diff") {
            throw ScaffoldError::gitFailed(arguments.value(0), "nothing to commit");
        }
    };
    try {
        FileScaffolder("config", recorder.runner()).pushToGitHub(kDir, "octo-org/demo", "t", {});
        FAIL() << "succeeded";
    } catch (const ScaffoldError& error) {
        EXPECT_EQ(error, ScaffoldError::gitFailed("commit", "nothing to commit"));
    }
}

// A stand-in git, first on PATH, that does what a case needs.
class FakeGitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("bin")));
        path.emplace(std::map<std::string, std::string>{
            {"PATH", (tmp.filePath("bin") + ':' + qEnvironmentVariable("PATH")).toStdString()}});
    }

    void fakeGit(const QString& script) {
        ASSERT_TRUE(
            test::writeExecutable(tmp.filePath("bin/git"), "#!/bin/sh\n" + script.toUtf8()));
    }

    // The failure of one command; empty when it succeeded.
    static std::optional<ScaffoldError> failure(const GitRunner& run, const QStringList& arguments,
                                                const QString& directory) {
        try {
            run(arguments, directory, {}, {});
            return std::nullopt;
        } catch (const ScaffoldError& error) {
            return error;
        }
    }

    QTemporaryDir tmp;
    std::optional<test::ScopedEnvironment> path;
};

TEST_F(FakeGitTest, ACommandPastItsTimeLimitIsStoppedWithWhatItStarted) {
    // Any command but the push waits for ever, and leaves what it started.
    const QString left = tmp.filePath("left");
    fakeGit("case $1 in config) exit 1 ;; push) sleep 1 ;; *) sleep 600 & echo $! > '" + left +
            "'; wait ;; esac\n");
    const GitRunner run =
        gitProcessRunner({std::chrono::milliseconds(300), std::chrono::seconds(30)});

    const auto commit = failure(run, {"commit", "-m", "Initial scaffold"}, tmp.path());
    ASSERT_TRUE(commit);
    EXPECT_EQ(*commit,
              ScaffoldError::gitFailed(
                  "commit", "it didn't finish within 300 milliseconds, so it was stopped."));
    EXPECT_EQ(commit->message(), "git commit failed: it didn't finish within 300 milliseconds, so "
                                 "it was stopped.");
    const QByteArray sleeper = "/proc/" + test::readBytes(left).trimmed() + "/stat";
    ASSERT_GT(sleeper.size(), 11);
    // What git started went with it (gone, or a zombie not yet reaped by init).
    const auto ended = [&] {
        const QByteArray stat = test::readBytes(QString::fromUtf8(sleeper));
        return stat.isEmpty() || stat.contains(") Z ");
    };
    for (int i = 0; i < 200 && !ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended()) << "the command's child survived";

    // The push has a limit of its own.
    EXPECT_FALSE(failure(run, {"push", "-u", "origin", "main"}, tmp.path()));
}

TEST_F(FakeGitTest, OnlyTheLastPartOfALongErrorOutputIsKeptAndGitRunsToItsEnd) {
    // 64 MiB of two-byte characters: the kept part begins inside one.
    fakeGit("yes 'éééé' | head -c 67108860 >&2\n"
            "echo 'the last line' >&2\n"
            "touch '" +
            tmp.filePath("finished") + "'\nexit 1\n");
    const auto error = failure(runGitProcess, {"push"}, tmp.path());
    ASSERT_TRUE(error);
    EXPECT_TRUE(QFile::exists(tmp.filePath("finished"))) << "git was stopped";
    const QByteArray detail = error->detail().toUtf8();
    EXPECT_LE(detail.size(), kGitErrorOutputKept);
    EXPECT_GT(detail.size(), kGitErrorOutputKept - 16);
    EXPECT_TRUE(detail.startsWith("éééé\néééé\n")) << detail.left(40).toStdString();
    EXPECT_TRUE(detail.endsWith("éééé\nthe last line")) << detail.right(40).toStdString();
}

TEST_F(FakeGitTest, GitReadsNoInputAndItsSshCannotPromptUnlessTheUserChoseTheirOwn) {
    // This process's standard input is a pipe that could feed git, as a terminal would.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(::dup2(input[0], STDIN_FILENO), 0);
    ::close(input[0]);

    // FAKE_SSH_CONFIG stands for a core.sshCommand in the user's git configuration.
    fakeGit(
        "if [ \"$1\" = config ]; then\n"
        "  [ \"$*\" = 'config --get core.sshCommand' ] && [ -n \"$FAKE_SSH_CONFIG\" ] || exit 1\n"
        "  echo \"$FAKE_SSH_CONFIG\"; exit 0\n"
        "fi\n"
        "printf '%s|%s|%s' \"$(readlink /proc/self/fd/0)\" \"${GIT_SSH_COMMAND-unset}\" "
        "\"${GIT_SSH-unset}\" >&2\nexit 1\n");
    struct Case {
        const char* name;
        std::map<std::string, std::string> set;
        QString detail;
    };
    const Case cases[] = {
        {"neither chosen",
         {},
         "/dev/null|ssh -o BatchMode=yes -o ConnectTimeout=30 -o ServerAliveInterval=15 "
         "-o ServerAliveCountMax=4|unset"},
        {"GIT_SSH_COMMAND chosen",
         {{"GIT_SSH_COMMAND", "ssh -i work-key"}},
         "/dev/null|ssh -i work-key|unset"},
        {"GIT_SSH chosen", {{"GIT_SSH", "/opt/bin/my-ssh"}}, "/dev/null|unset|/opt/bin/my-ssh"},
        {"core.sshCommand chosen",
         {{"FAKE_SSH_CONFIG", "ssh -i ~/.ssh/work"}},
         "/dev/null|unset|unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> unset;
        for (const char* name : {"GIT_SSH_COMMAND", "GIT_SSH", "FAKE_SSH_CONFIG"}) {
            if (!c.set.count(name)) {
                unset.push_back(name);
            }
        }
        const test::ScopedEnvironment environment(c.set, unset);
        const auto error = failure(runGitProcess, {"push"}, tmp.path());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->detail(), c.detail);
    }

    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(input[1]);
}

} // namespace
} // namespace qf
