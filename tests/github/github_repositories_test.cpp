#include "github/github_api_repo_creator.h"
#include "github/github_auth_service.h"
#include "github/github_owners_service.h"

#include "outcome.h"
#include "scripted_http_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace qf {
namespace {

using test::outcome;
using test::ScriptedHTTPClient;

struct RepositoriesFixture : ::testing::Test {
    std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
    GitHubOwnersService owners{http};
    GitHubAPIRepoCreator creator{http};

    std::string create(const QString& owner, const QString& login = QStringLiteral("octo")) {
        return outcome([&] { return creator.createRepo(owner, "proj", "gho_t", login, {}); });
    }
    QStringList urls() const {
        QStringList result;
        for (const auto& request : http->requests()) {
            result << request.method + QLatin1Char(' ') + request.url;
        }
        return result;
    }
};

TEST_F(RepositoriesFixture, NonHTTPResponseFailsEveryOperationButTheProbes) {
    const GitHubAuthService auth(QStringLiteral("Iv1.0123456789abcdef"), http, [](auto, auto) {});
    const std::string network = "AuthError: Network error: Non-HTTP response";
    const std::vector<std::pair<const char*, std::function<std::string()>>> operations{
        {"fetchLogin", [&] { return outcome([&] { return auth.fetchLogin("t"); }); }},
        {"startDeviceFlow",
         [&] { return outcome([&] { return auth.startDeviceFlow().userCode; }); }},
        {"pollForToken", [&] { return outcome([&] { return auth.pollForToken("dc", 0, 5); }); }},
        {"listOwners", [&] { return outcome([&] { return owners.listOwners("t"); }); }},
        {"createRepo", [&] { return create("octo"); }},
        {"repoExists",
         [&] { return outcome([&] { return creator.repoExists("octo/proj", "t"); }); }},
        {"existingRepoURL",
         [&] { return outcome([&] { return creator.existingRepoURL("octo", "proj", "t"); }); }},
    };
    const std::map<std::string, std::string> expected{{"repoExists", "no answer"},
                                                      {"existingRepoURL", "nothing"}};
    for (const auto& [name, run] : operations) {
        // createRepo looks the repository up first: that lookup gives nothing, then the POST.
        for (int i = 0; i < (std::string(name) == "createRepo" ? 2 : 1); ++i) {
            http->answerNonHTTP(R"({"login":"octo"})");
        }
        const auto it = expected.find(name);
        EXPECT_EQ(run(), it == expected.end() ? network : it->second) << name;
    }
    EXPECT_EQ(http->remaining(), 0u);
}

TEST_F(RepositoriesFixture, ListOwnersKeepsGitHubsOrder) {
    http->answer(200, R"({"login":"octo"})").answer(200, R"([{"login":"b","id":2},{"login":"a"}])");
    EXPECT_EQ(outcome([&] { return owners.listOwners("gho_t"); }), "ok: octo,b,a");
    EXPECT_EQ(urls(), (QStringList{"GET https://api.github.com/user",
                                   "GET https://api.github.com/user/orgs"}));

    http->answer(200, R"({"login":"octo"})").answer(200, "[]");
    EXPECT_EQ(outcome([&] { return owners.listOwners("gho_t"); }), "ok: octo");
}

TEST_F(RepositoriesFixture, ListOwnersFailures) {
    const struct {
        std::vector<std::pair<int, QByteArray>> answers;
        std::string expected;
    } cases[] = {
        {{{401, R"({"message":"Bad credentials"})"}},
         "ProvisioningError: GitHub error: /user HTTP 401"},
        {{{200, R"({"login":"octo"})"}, {500, ""}},
         "ProvisioningError: GitHub error: /user/orgs HTTP 500"},
        {{{200, R"({"login":"octo"})"}, {200, R"([{"id":1}])"}}, "decoding error"},
        {{{200, R"({"login":"octo"})"}, {200, R"({"login":"a"})"}}, "decoding error"},
        {{{200, R"({"login":"octo"})"}, {200, R"(["a"])"}}, "decoding error"},
    };
    for (const auto& c : cases) {
        for (const auto& [status, body] : c.answers) {
            http->answer(status, body);
        }
        EXPECT_EQ(outcome([&] { return owners.listOwners("gho_t"); }), c.expected);
    }
    EXPECT_EQ(http->remaining(), 0u);
}

TEST_F(RepositoriesFixture, RepoExists) {
    const struct {
        int status;
        std::string expected;
    } cases[] = {
        {200, "yes"}, {404, "no"}, {403, "no answer"}, {500, "no answer"}, {301, "no answer"}};
    for (const auto& c : cases) {
        http->answer(c.status, "not even JSON");
        EXPECT_EQ(outcome([&] { return creator.repoExists("octo/proj", "gho_t"); }), c.expected)
            << c.status;
    }
    http->fail(std::runtime_error("connection reset"));
    EXPECT_EQ(outcome([&] { return creator.repoExists("octo/proj", "gho_t"); }), "no answer");
    EXPECT_EQ(http->requests().back().url, "https://api.github.com/repos/octo/proj");

    // A slug that cannot form the address is never sent, nor can it reach another path.
    const size_t sent = http->requests().size();
    for (const char* slug :
         {"octo/proj?x=1", "octo/../user", "octo", "octo/a/b", "octo/pro j", "/proj"}) {
        EXPECT_EQ(outcome([&] { return creator.repoExists(slug, "gho_t"); }), "no answer") << slug;
    }
    EXPECT_EQ(http->requests().size(), sent);
}

TEST_F(RepositoriesFixture, CreateRepoReusesAnExistingRepository) {
    http->answer(200, R"({"html_url":"https://github.com/octo/proj","private":false})");
    EXPECT_EQ(create("octo"), "ok: https://github.com/octo/proj");
    // An answer without the address still proves the repository is there.
    http->answer(200, R"({"name":"proj"})");
    EXPECT_EQ(create("octo"), "ok: https://github.com/octo/proj");
    EXPECT_EQ(urls(), (QStringList{"GET https://api.github.com/repos/octo/proj",
                                   "GET https://api.github.com/repos/octo/proj"}));
}

TEST_F(RepositoriesFixture, CreateRepoChoosesThePathByExactLogin) {
    const struct {
        const char* owner;
        const char* url;
    } cases[] = {
        {"octo", "POST https://api.github.com/user/repos"},
        {"Octo", "POST https://api.github.com/orgs/Octo/repos"},
        {"acme", "POST https://api.github.com/orgs/acme/repos"},
    };
    for (const auto& c : cases) {
        http->answer(404, R"({"message":"Not Found"})")
            .answer(201, R"({"html_url":"https://github.com/x/proj","id":7})");
        EXPECT_EQ(create(c.owner), "ok: https://github.com/x/proj");
        EXPECT_EQ(urls().back(), c.url);

        const HTTPRequest post = http->requests().back();
        EXPECT_EQ(post.headers, (std::vector<std::pair<QByteArray, QByteArray>>{
                                    {"Authorization", "Bearer gho_t"},
                                    {"Accept", "application/vnd.github+json"},
                                    {"Content-Type", "application/json"}}));
        ASSERT_TRUE(post.body);
        EXPECT_EQ(QJsonDocument::fromJson(*post.body).object(),
                  (QJsonObject{{"name", "proj"}, {"private", true}}));
        EXPECT_EQ(post.timeout, std::chrono::seconds(60));
    }
}

TEST_F(RepositoriesFixture, CreateRepoAnswers) {
    const struct {
        std::function<void(ScriptedHTTPClient&)> lookup;
        int status;
        QByteArray body;
        std::string expected;
    } cases[] = {
        {[](auto& h) { h.answer(404); }, 200, R"({"html_url":"u"})", "ok: u"},
        {[](auto& h) { h.answer(404); }, 201, R"({"id":7})", "decoding error"},
        {[](auto& h) { h.answer(404); }, 422, R"({"message":"Repository creation failed."})",
         "ProvisioningError: GitHub error: creating octo/proj: HTTP 422"},
        {[](auto& h) { h.answer(500); }, 300, "",
         "ProvisioningError: GitHub error: creating octo/proj: HTTP 300"},
        // A lookup that fails in any way lets creation go ahead.
        {[](auto& h) { h.fail(std::runtime_error("reset")); }, 201, R"({"html_url":"u"})", "ok: u"},
        {[](auto& h) { h.answerNonHTTP(); }, 201, R"({"html_url":"u"})", "ok: u"},
    };
    for (const auto& c : cases) {
        c.lookup(*http);
        http->answer(c.status, c.body);
        EXPECT_EQ(create("octo"), c.expected) << c.status;
    }
    http->answer(404).fail(std::runtime_error("timed out"));
    EXPECT_EQ(create("octo"), "other: timed out");
    EXPECT_EQ(http->remaining(), 0u);
}

TEST_F(RepositoriesFixture, CreateRepoRefusesANameThatCannotFormAnAddress) {
    EXPECT_EQ(outcome([&] { return creator.createRepo("octo", "../x", "t", "octo", {}); }),
              "ProvisioningError: GitHub error: creating octo/../x: not a valid repository name");
    EXPECT_TRUE(http->requests().empty());
}

} // namespace
} // namespace qf
