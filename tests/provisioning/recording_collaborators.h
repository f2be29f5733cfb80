#pragma once

// Recording stand-ins for the repository creator and the scaffolder, and the timeline that
// orders their calls with those of a facade.

#include "model/github_repo_creator.h"
#include "model/project_scaffolder.h"
#include "provisioning/progress_stream.h"

#include <QDir>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace qf {

// The calls of all three collaborators in the order they happened; a call named in `failures`
// throws after it is recorded.
struct Timeline {
    std::mutex mutex;
    std::vector<QString> calls;
    std::map<QString, std::exception_ptr> failures;

    void call(const QString& entry) {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex);
            calls.push_back(entry);
            if (auto it = failures.find(entry); it != failures.end()) {
                failure = it->second;
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::vector<QString> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FakeRepoCreator : public GitHubRepoCreator {
public:
    explicit FakeRepoCreator(std::shared_ptr<Timeline> timeline)
        : timeline_(std::move(timeline)) {}
    QString createRepo(const QString& owner, const QString& name, const QString& token,
                       const QString& login, std::stop_token) const override {
        timeline_->call("repo " + owner + " " + name + " " + token + " " + login);
        return "https://github.com/" + owner + "/" + name;
    }

private:
    std::shared_ptr<Timeline> timeline_;
};

class FakeScaffolder : public ProjectScaffolder {
public:
    explicit FakeScaffolder(std::shared_ptr<Timeline> timeline)
        : timeline_(std::move(timeline)) {}
    mutable std::vector<ScaffoldInput> inputs;

    QString scaffold(const ScaffoldInput& input, std::stop_token) const override {
        timeline_->call("scaffold");
        inputs.push_back(input);
        return QDir(input.destination).filePath(QStringLiteral("my-app"));
    }
    void writeAWSProfiles(const ScaffoldInput& input, std::stop_token) const override {
        timeline_->call("profiles");
        inputs.push_back(input);
    }
    void pushToGitHub(const QString& directory, const QString& slug, const QString& token,
                      std::stop_token) const override {
        timeline_->call("push " + directory + " " + slug + " " + token);
    }

private:
    std::shared_ptr<Timeline> timeline_;
};

using Row = std::tuple<QString, StepStatus, std::optional<QString>>;

inline std::vector<Row> rows(const std::vector<ProgressEvent>& events) {
    std::vector<Row> result;
    for (const auto& event : events) {
        result.emplace_back(event.step, event.status, event.detail);
    }
    return result;
}

inline std::vector<ProgressEvent> drain(ProgressStream& stream) {
    std::vector<ProgressEvent> events;
    while (auto event = stream.next()) {
        events.push_back(*event);
    }
    return events;
}

} // namespace qf
