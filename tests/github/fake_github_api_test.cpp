// The GitHub services through the real transport, over TLS, against the fake GitHub.
#include "github/github_api_repo_creator.h"
#include "github/github_auth_service.h"
#include "github/github_owners_service.h"
#include "http/curl_http_client.h"

#include "fakes/github/child_process.h"
#include "fakes/github/fake_github_server.h"
#include "outcome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

using fakes::GitHubFault;
using fakes::FakeGitHubServer;
using test::outcome;
using namespace std::chrono_literals;

const QString kClientID = QStringLiteral("Iv1.0123456789abcdef");

class GitHubOnFake : public ::testing::Test {
protected:
    void SetUp() override {
        CurlHttpClient::setConnectTo(server.connectTo());
        github().setClientID(kClientID.toStdString());
        github().addUser("octo");
        github().addUser("mona");
        github().addOrganization("zeta", {"octo"});
        github().addOrganization("acme", {"octo", "mona"});
        github().addOrganization("other", {"mona"});
        github().addRepository("other", "secret");
        token = QString::fromStdString(github().addToken("octo"));
    }
    void TearDown() override { CurlHttpClient::setConnectTo({}); }

    fakes::FakeGitHub& github() { return server.github(); }

    // A poller's sleep that records the waits and runs `onSleep` instead of sleeping.
    GitHubAuthService auth(std::function<void(std::chrono::nanoseconds)> onSleep = {},
                           QString clientID = kClientID) {
        return GitHubAuthService(
            clientID, http, [this, onSleep](std::chrono::nanoseconds d, std::stop_token) {
                sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
                if (onSleep) {
                    onSleep(d);
                }
            });
    }
    size_t count(const std::string& method, const std::string& path) const {
        const auto requests = server.github().requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const auto& r) { return r.method == method && r.path == path; });
    }

    FakeGitHubServer server;
    std::shared_ptr<CurlHttpClient> http =
        std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath().string()));
    QString token;
    std::vector<std::chrono::seconds> sleeps;
};

TEST_F(GitHubOnFake, SignInEndToEnd) {
    const auto service = auth([&](std::chrono::nanoseconds d) {
        github().advanceClock(d);
        if (sleeps.size() == 2) { // the user approves while the poller waits the second time
            github().approve(github().lastUserCode(), "octo");
        }
    });
    const GitHubDeviceStart start = service.startDeviceFlow();
    EXPECT_EQ(start.userCode.toStdString(), github().lastUserCode());
    EXPECT_EQ(start.verificationURI, "https://github.com/login/device");
    EXPECT_EQ(start.interval, 5);
    EXPECT_EQ(start.expiresIn, 900);

    const QString newToken =
        service.pollForToken(start.deviceCode, start.interval, start.expiresIn);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{5s, 5s}));
    EXPECT_EQ(service.fetchLogin(newToken), "octo");

    const auto requests = github().requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "client_id=Iv1.0123456789abcdef&scope=repo%20workflow");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + newToken.toStdString());
    EXPECT_TRUE(requests.back().header("User-Agent"));
}

TEST_F(GitHubOnFake, DeviceFlowOutcomes) {
    const std::string timedOut = "AuthError: GitHub authorization timed out. Please try again.";
    const auto approveAfterTooFastPoll = [&](std::chrono::nanoseconds d, size_t n) {
        if (n == 1) {
            github().approve(github().lastUserCode(), "octo");
        }
        github().advanceClock(n == 1 ? 0ns : d);
    };
    const struct {
        const char* name;
        bool slowDownNamesInterval;
        // Called from the poller's sleep with the number of sleeps so far.
        std::function<void(std::chrono::nanoseconds, size_t)> onSleep;
        std::vector<std::chrono::seconds> sleeps;
        std::string expected;
    } cases[] = {
        {"denied",
         true,
         [&](auto d, size_t) {
             github().advanceClock(d);
             github().deny(github().lastUserCode());
         },
         {5s},
         "AuthError: GitHub authorization was denied."},
        {"code expires", true, [&](auto, size_t) { github().advanceClock(901s); }, {5s}, timedOut},
        // The first wait does not move the clock: polling too fast earns slow_down.
        {"slow_down naming the interval", true, approveAfterTooFastPoll, {5s, 10s}, "token"},
        {"slow_down without interval", false, approveAfterTooFastPoll, {5s, 10s}, "token"},
    };
    for (const auto& c : cases) {
        sleeps.clear();
        github().setSlowDownNamesInterval(c.slowDownNamesInterval);
        const auto service = auth([&](auto d) { c.onSleep(d, sleeps.size()); });
        const auto start = service.startDeviceFlow();
        std::string result =
            outcome([&] { return service.pollForToken(start.deviceCode, 5, start.expiresIn); });
        if (result.rfind("ok: gho_", 0) == 0) {
            result = "token";
        }
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
    }

    EXPECT_EQ(outcome([&] { return auth().pollForToken("0000", 0, 10); }),
              "AuthError: Network error: github: incorrect_device_code");
    EXPECT_EQ(outcome([&] { return auth({}, "Iv1.unknownclient000").startDeviceFlow().userCode; }),
              "AuthError: Network error: device/code HTTP 404");
}

TEST_F(GitHubOnFake, OwnersAndLogin) {
    EXPECT_EQ(outcome([&] { return GitHubOwnersService(http).listOwners(token); }),
              "ok: octo,zeta,acme");
    EXPECT_EQ(outcome([&] { return GitHubOwnersService(http).listOwners("gho_wrong"); }),
              "ProvisioningError: GitHub error: /user HTTP 401");
    EXPECT_EQ(outcome([&] { return auth().fetchLogin("gho_wrong"); }),
              "AuthError: These AWS credentials are invalid or unauthorized.");
}

TEST_F(GitHubOnFake, RepositoriesAreFoundOrCreated) {
    const GitHubAPIRepoCreator creator(http);
    const auto create = [&](const QString& owner, const QString& name) {
        return outcome([&] { return creator.createRepo(owner, name, token, "octo", {}); });
    };
    EXPECT_EQ(outcome([&] { return creator.repoExists("octo/proj", token); }), "no");
    EXPECT_EQ(create("octo", "proj"), "ok: https://github.com/octo/proj");
    EXPECT_EQ(outcome([&] { return creator.repoExists("octo/proj", token); }), "yes");
    EXPECT_EQ(create("octo", "proj"), "ok: https://github.com/octo/proj");
    EXPECT_EQ(count("POST", "/user/repos"), 1u);
    ASSERT_TRUE(github().repository("octo", "proj"));
    EXPECT_TRUE(github().repository("octo", "proj")->isPrivate);

    EXPECT_EQ(create("acme", "proj"), "ok: https://github.com/acme/proj");
    EXPECT_EQ(count("POST", "/orgs/acme/repos"), 1u);
    EXPECT_EQ(create("other", "proj"),
              "ProvisioningError: GitHub error: creating other/proj: HTTP 403");
    // The login differs only in case: an organization path, which GitHub does not know.
    EXPECT_EQ(create("Octo", "fresh"),
              "ProvisioningError: GitHub error: creating Octo/fresh: HTTP 404");
    // A private repository of someone else's organization is invisible.
    EXPECT_EQ(outcome([&] { return creator.repoExists("other/secret", token); }), "no");
}

TEST_F(GitHubOnFake, FailuresOnTheWire) {
    const GitHubAPIRepoCreator creator(http);
    const auto exists = [&] {
        return outcome([&] { return creator.repoExists("octo/proj", token); });
    };
    const auto login = [&] { return outcome([&] { return auth().fetchLogin(token); }); };

    github().injectFault({.path = "/repos/octo/proj", .status = 500});
    EXPECT_EQ(exists(), "no answer");
    github().injectFault({.path = "/repos/octo/proj", .dropConnection = true});
    EXPECT_EQ(exists(), "no answer");
    github().injectFault({.path = "/user", .dropConnection = true});
    EXPECT_EQ(login().rfind("other: ", 0), 0u);
    github().injectFault(
        {.path = "/user", .status = 200, .body = "<html>", .contentType = "text/html"});
    EXPECT_EQ(login(), "decoding error");
    EXPECT_EQ(login(), "ok: octo");

    // A stop request ends a request whose answer is slow in coming.
    github().injectFault({.path = "/user", .delay = std::chrono::minutes(5)});
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_THROW(auth().fetchLogin(token, stop.get_token()), CancellationError);

    // The lookup fails, so creation goes ahead and meets the existing repository.
    github().addRepository("octo", "taken");
    github().injectFault({.path = "/repos/octo/taken", .status = 502});
    EXPECT_EQ(outcome([&] { return creator.createRepo("octo", "taken", token, "octo", {}); }),
              "ProvisioningError: GitHub error: creating octo/taken: HTTP 422");
}

TEST_F(GitHubOnFake, StoppingAPollEndsItAtItsNextRequest) {
    github().setDeviceTiming(5, 900);
    const GitHubAuthService service(kClientID, http); // the default sleep
    const auto start = service.startDeviceFlow();
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_THROW(service.pollForToken(start.deviceCode, 5, 900, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(count("POST", "/login/oauth/access_token"), 0u);
}

TEST_F(GitHubOnFake, RequestsWithoutUserAgentAreRefused) {
    const fakes::ChildResult curl = fakes::runChild(
        {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
         server.caPath().string(), "--connect-to", server.connectTo()[1], "-H", "User-Agent:", "-H",
         "Authorization: Bearer " + token.toStdString(), "https://api.github.com/user"},
        {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(curl.output, "403") << curl.error;
}

// The fake as the program that whole-application runs start.
TEST(FakeGitHubProgram, ServesUntilTerminated) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {FAKE_GITHUB_SERVER_PATH, "--user", "octo",      "--token",
                          "octo:gho_abc",          "--org",  "acme:octo", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string printed;
    char buffer[256];
    while (printed.find("ca=") == std::string::npos || printed.back() != '\n') {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << printed;
        printed.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const int port = std::stoi(printed.substr(printed.find("port=") + 5));
    const size_t ca = printed.find("ca=") + 3;
    const QString caPath = QString::fromStdString(printed.substr(ca, printed.find('\n', ca) - ca));

    CurlHttpClient::setConnectTo({fakes::connectToEntry("api.github.com", 443, port)});
    const auto http = std::make_shared<CurlHttpClient>(caPath);
    EXPECT_EQ(outcome([&] { return GitHubOwnersService(http).listOwners("gho_abc"); }),
              "ok: octo,acme");
    CurlHttpClient::setConnectTo({});

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace qf
