// Real git pushing to repositories on the fake GitHub over HTTPS, under the real host name.
#include "fakes/github/child_process.h"
#include "fakes/github/fake_github_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace qf {
namespace {

using fakes::ChildResult;
using fakes::FakeGitHubServer;

class GitOnFakeGitHub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        github().addUser("octo");
        github().addOrganization("acme", {"octo"});
        github().addRepository("octo", "proj");
        work = scratch.filePath("work").toStdString();
        write(".github/workflows/deploy.yml", "on: push\n");
        write("README.md", "# proj\n");
        ASSERT_EQ(git({"init", "--quiet", "--initial-branch=main"}).exitCode, 0);
        ASSERT_EQ(git({"add", "-A"}).exitCode, 0);
        ASSERT_EQ(git({"commit", "--quiet", "-m", "Initial scaffold"}).exitCode, 0);
    }

    fakes::FakeGitHub& github() { return server.github(); }

    void write(const std::string& path, const std::string& content) {
        const std::filesystem::path file = std::filesystem::path(work) / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    // git in the work folder, isolated from the user's configuration, reaching github.com only
    // through the fake's proxy.
    ChildResult git(std::vector<std::string> arguments, const std::string& directory = {}) {
        const char* path = std::getenv("PATH");
        std::vector<std::string> env{
            std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
            "HOME=" + scratch.path().toStdString(),
            "LANG=C",
            "GIT_CONFIG_NOSYSTEM=1",
            "GIT_CONFIG_GLOBAL=/dev/null",
            "GIT_AUTHOR_NAME=Test",
            "GIT_AUTHOR_EMAIL=test@example.com",
            "GIT_COMMITTER_NAME=Test",
            "GIT_COMMITTER_EMAIL=test@example.com",
        };
        for (const auto& [name, value] : server.gitEnvironment()) {
            env.push_back(name + "=" + value);
        }
        arguments.insert(arguments.begin(), "git");
        return fakes::runChild(arguments, env, {}, directory.empty() ? work : directory);
    }

    std::string remote(const std::string& token, const std::string& slug) {
        return "https://x-access-token:" + token + "@github.com/" + slug + ".git";
    }

    std::string head(const std::string& gitDirectory, const std::string& ref) {
        return git({"--git-dir=" + gitDirectory, "rev-parse", ref}).output;
    }

    QTemporaryDir scratch;
    FakeGitHubServer server;
    std::string work;
};

TEST_F(GitOnFakeGitHub, PushReachesTheBareRepositoryAndClonesBack) {
    // More than a megabyte, so that git sends the pack with a chunked body.
    std::mt19937 random(7);
    std::string blob(3 << 20, '\0');
    for (auto& c : blob) {
        c = static_cast<char>(random());
    }
    write("Design/blob.bin", blob);
    ASSERT_EQ(git({"add", "-A"}).exitCode, 0);
    ASSERT_EQ(git({"commit", "--quiet", "-m", "Add design"}).exitCode, 0);

    const std::string token = github().addToken("octo");
    ASSERT_EQ(git({"remote", "add", "origin", remote(token, "octo/proj")}).exitCode, 0);
    const ChildResult push = git({"push", "-u", "origin", "main"});
    ASSERT_EQ(push.exitCode, 0) << push.error;

    const auto repo = github().repository("octo", "proj");
    ASSERT_TRUE(repo);
    EXPECT_EQ(head(repo->gitDirectory, "main"), git({"rev-parse", "main"}).output);

    const std::string copy = scratch.filePath("copy").toStdString();
    const ChildResult clone = git({"clone", "--quiet", remote(token, "octo/proj"), copy});
    ASSERT_EQ(clone.exitCode, 0) << clone.error;
    std::ifstream cloned(copy + "/Design/blob.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cloned), {}), blob);
}

TEST_F(GitOnFakeGitHub, RefusedPushes) {
    const struct {
        const char* name;
        std::string token;
        std::string slug;
        std::string expectedError;
    } cases[] = {
        {"workflow without the workflow scope", github().addToken("octo", {"repo"}), "octo/proj",
         "refusing to allow an OAuth App to create or update workflow "
         "`.github/workflows/deploy.yml` without `workflow` scope"},
        {"unknown token", "gho_not_a_token", "octo/proj", "Authentication failed"},
        {"repository never created", github().addToken("octo"), "octo/other",
         "Repository not found"},
        {"token without the repo scope", github().addToken("octo", {"workflow"}), "octo/proj",
         "Permission to octo/proj.git denied"},
    };
    for (const auto& c : cases) {
        const ChildResult push = git({"push", remote(c.token, c.slug), "main"});
        EXPECT_NE(push.exitCode, 0) << c.name;
        EXPECT_NE(push.error.find(c.expectedError), std::string::npos)
            << c.name << ": " << push.error;
    }
    const std::string bare = github().repository("octo", "proj")->gitDirectory;
    EXPECT_NE(git({"--git-dir=" + bare, "rev-parse", "--verify", "--quiet", "main"}).exitCode, 0);
}

} // namespace
} // namespace qf
