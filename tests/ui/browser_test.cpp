#include "ui/browser.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include <thread>

using namespace qf;

namespace {

struct RecordedPages {
    QStringList opened;
    Browser::Opener previous;
    RecordedPages() {
        previous = Browser::setOpener([this](const QUrl& url) { opened.append(url.toString()); });
    }
    ~RecordedPages() { Browser::setOpener(std::move(previous)); }
};

TEST(BrowserTest, OpensOnlyAddressesThatFormAWebAddress) {
    RecordedPages pages;
    for (const char* text :
         {"https://github.com/signup", "https://console.aws.amazon.com/iam/home#/users"}) {
        Browser::open(QString::fromUtf8(text));
    }
    for (const char* text :
         {"", "not an address", "/signup", "https://", "https://exa mple.com/"}) {
        Browser::open(QString::fromUtf8(text));
    }
    EXPECT_EQ(pages.opened, (QStringList{"https://github.com/signup",
                                         "https://console.aws.amazon.com/iam/home#/users"}));
}

TEST(BrowserTest, AnOpenFromAWorkerThreadWaitsForNothingAndOpensOnTheGUIThread) {
    RecordedPages pages;
    std::thread worker([] {
        Browser::open(
            QUrl(QStringLiteral("https://device.sso.us-east-1.amazonaws.com/?user_code=ABCD")));
    });
    worker.join(); // returns although the GUI thread has not run its events yet
    EXPECT_TRUE(pages.opened.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(pages.opened,
              QStringList{"https://device.sso.us-east-1.amazonaws.com/?user_code=ABCD"});
}

} // namespace
