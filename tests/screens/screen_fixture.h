#pragma once

// The account screen's views over a real AppState whose services talk to fakes, with the
// browser replaced by a recorder.

#include "state/app_state.h"
#include "state/app_state_support.h"
#include "ui/browser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace qf::test {

// A new account whose checks answer from a queue: readiness values or errors, in order; an
// empty queue answers needsOrganization. Switching Organizations on can be made to fail.
class ScriptedBootstrapper : public AWSBootstrapping {
public:
    using Answer = std::variant<AWSAccountReadiness, std::exception_ptr>;

    void answer(Answer next) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(next));
    }
    void failCreate(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        createFailure_ = std::move(error);
    }
    // The regions each call was made in, in order.
    QStringList regions() const {
        std::lock_guard lock(mutex_);
        return regions_;
    }

    AWSAccountReadiness checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                     const QString& region, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        regions_.append(region);
        if (organized_) {
            return AWSAccountReadiness::ready(identityIn(region));
        }
        if (answers_.empty()) {
            return AWSAccountReadiness::needsOrganization(identityIn(region));
        }
        Answer next = answers_.front();
        answers_.pop_front();
        if (const auto* error = std::get_if<std::exception_ptr>(&next)) {
            std::rethrow_exception(*error);
        }
        return std::get<AWSAccountReadiness>(next);
    }
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>&,
                            const QString& region, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        regions_.append(region);
        if (createFailure_) {
            std::rethrow_exception(std::exchange(createFailure_, nullptr));
        }
        organized_ = true;
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<Answer> answers_;
    mutable std::exception_ptr createFailure_;
    mutable bool organized_ = false;
    mutable QStringList regions_;
};

// The GitHub poller's sleep: instant, or held until released (or the poll is stopped).
class PollGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    void wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, stop, [this] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool held_ = false;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        http->route("POST", "https://github.com/login/device/code", 200,
                    R"({"device_code":"device-9","user_code":"WDJB-MJHT",)"
                    R"("verification_uri":"https://github.com/login/device",)"
                    R"("interval":0,"expires_in":900})");
        previousOpener = Browser::setOpener([this](const QUrl& url) {
            opened.push_back(url);
            if (onOpen) {
                onOpen(url);
            }
        });
        app = makeApp(awsOptions());
    }
    void TearDown() override {
        pollGate->release();
        windows.clear();
        app.reset();
        Browser::setOpener(previousOpener);
    }

    awsapi::ClientOptions awsOptions() {
        awsapi::ClientOptions options;
        options.http = http; // nothing in these tests reaches AWS itself
        return options;
    }

    std::unique_ptr<AppState> makeApp(awsapi::ClientOptions aws, OpenURLAction openURL = {}) {
        AppState::Wiring wiring;
        wiring.http = http;
        wiring.aws = aws;
        return std::make_unique<AppState>(
            AWSAuthService(validator, bootstrapper, awsStore, std::move(aws), std::move(openURL)),
            GitHubAuthService(QStringLiteral("Iv1.test"), http,
                              [gate = pollGate](std::chrono::nanoseconds, std::stop_token stop) {
                                  gate->wait(std::move(stop));
                              }),
            std::make_shared<InMemorySecretStore>(), nullptr, wiring);
    }

    // Shows `view` in a window of its own, as the screen would; the window is closed at the end.
    template <typename View>
    View* show(View* view) {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(view);
        window->resize(900, 1400);
        window->show();
        QApplication::processEvents();
        windows.push_back(std::move(window));
        return view;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void type(QLineEdit* field, const QString& text) { field->setText(text); }

    // Until `condition` holds, on the event loop.
    [[nodiscard]] static bool eventually(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 10000);
    }

    std::shared_ptr<PollGate> pollGate = std::make_shared<PollGate>();
    std::shared_ptr<FakeGitHubHTTP> http = std::make_shared<FakeGitHubHTTP>();
    std::shared_ptr<FakeValidator> validator = std::make_shared<FakeValidator>();
    std::shared_ptr<ScriptedBootstrapper> bootstrapper = std::make_shared<ScriptedBootstrapper>();
    std::shared_ptr<InMemorySecretStore> awsStore = std::make_shared<InMemorySecretStore>();
    QTemporaryDir home;
    std::unique_ptr<AppState> app;
    std::vector<QUrl> opened;
    std::function<void(const QUrl&)> onOpen;
    std::vector<std::unique_ptr<QWidget>> windows;

private:
    Browser::Opener previousOpener;
};

} // namespace qf::test
