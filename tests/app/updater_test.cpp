#include "app/updater.h"

#include "app_test_support.h"
#include "fakes/tls_test_server.h"
#include "http/curl_http_client.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace qf;

namespace {

std::string feedWith(const char* version) {
    return std::string(
               R"(<rss version="2.0" xmlns:qf="https://quillfern.dev/xmlns/appcast"><channel>)"
               R"(<item><title>Quill Fern</title><qf:version>)") +
           version +
           R"(</qf:version><link>https://quillfern.dev/download</link></item></channel></rss>)";
}

// The feed served over real TLS on loopback, under its real host name.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/appcast.xml",
                            [this](const httplib::Request&, httplib::Response& res) {
                                if (status != 200) {
                                    res.status = status;
                                    return;
                                }
                                res.set_content(feed, "application/rss+xml");
                            });
        server.start();
        CurlHttpClient::setConnectTo({server.connectTo("updates.quillfern.dev")});
        http = std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath().string()));
    }
    void TearDown() override { CurlHttpClient::setConnectTo({}); }

    void check(Updater& updater, bool userAsked) {
        QSignalSpy finished(&updater, &Updater::checkFinished);
        if (userAsked) {
            updater.checkForUpdates();
        } else {
            updater.setAutomaticallyChecksForUpdates(true);
        }
        ASSERT_TRUE(finished.wait(20'000));
    }

    fakes::TLSTestServer server{{"updates.quillfern.dev"}};
    std::string feed = feedWith("0.2.0");
    int status = 200;
    std::shared_ptr<CurlHttpClient> http;
    std::shared_ptr<test::RecordingPresenter> presenter =
        std::make_shared<test::RecordingPresenter>();
    const QUrl address{QStringLiteral("https://updates.quillfern.dev/appcast.xml")};
};

TEST_F(UpdaterTest, ANewerReleaseIsOfferedWhetherAskedForOrNot) {
    Updater automatic(address, QStringLiteral("0.1.0"), http, presenter);
    check(automatic, false);
    EXPECT_TRUE(automatic.automaticallyChecksForUpdates());
    Updater asked(address, QStringLiteral("0.1.0"), http, presenter);
    check(asked, true);
    EXPECT_EQ(
        presenter->said,
        QStringList(2, QStringLiteral("offer 0.2.0 over 0.1.0 at https://quillfern.dev/download")));
}

TEST_F(UpdaterTest, OnlyACheckTheUserAskedForReportsBeingUpToDateOrFailing) {
    struct Case {
        int status;
        const char* version;
        const char* reported;
    };
    for (const Case c :
         {Case{200, "0.1.0", "up to date at 0.1.0"}, Case{200, "0.0.9", "up to date at 0.1.0"},
          Case{404, "", "failed"}, Case{200, "<not xml", "failed"}}) {
        status = c.status;
        feed = feedWith(c.version);
        presenter->said.clear();
        Updater automatic(address, QStringLiteral("0.1.0"), http, presenter);
        check(automatic, false);
        EXPECT_TRUE(presenter->said.isEmpty()) << c.reported;
        Updater asked(address, QStringLiteral("0.1.0"), http, presenter);
        check(asked, true);
        EXPECT_EQ(presenter->said, QStringList{c.reported});
    }
}

TEST_F(UpdaterTest, TheMenuCommandChecksOnlyOnceTheUpdaterHasStarted) {
    UpdaterController controller;
    controller.checkForUpdates(); // before launching has finished: nothing
    controller.start(QString(), http, presenter);
    EXPECT_EQ(controller.controller(), nullptr); // a build without a feed has no updater
    // Nor one whose feed is not an https address: its offers could come from anyone between.
    for (const char* feed :
         {"http://updates.quillfern.dev/appcast.xml", "file:///srv/updates/appcast.xml",
          "updates.quillfern.dev/appcast.xml", "https://"}) {
        controller.start(QString::fromUtf8(feed), http, presenter);
        EXPECT_EQ(controller.controller(), nullptr) << feed;
    }
    controller.checkForUpdates();

    controller.start(address.toString(), http, presenter);
    ASSERT_NE(controller.controller(), nullptr);
    QSignalSpy finished(controller.controller(), &Updater::checkFinished);
    ASSERT_TRUE(finished.wait(20'000)); // the automatic check at start: an offer
    controller.checkForUpdates();
    ASSERT_TRUE(finished.wait(20'000));
    EXPECT_EQ(
        presenter->said,
        QStringList(2, QStringLiteral("offer 0.2.0 over 0.1.0 at https://quillfern.dev/download")));
}

} // namespace
