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

struct PageCase {
    const char* address;
    bool opens;
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << '"' << c.address << '"';
}

class BrowserPages : public ::testing::TestWithParam<PageCase> {};

// Addresses come from servers; the desktop's opener hands any scheme to the local program that
// claims it, so only https pages go there, given as text or as a URL.
TEST_P(BrowserPages, OnlyHttpsPagesOpen) {
    RecordedPages pages;
    const QString address = QString::fromUtf8(GetParam().address);
    Browser::open(address);
    Browser::open(QUrl(address));
    EXPECT_EQ(pages.opened, GetParam().opens ? QStringList(2, address) : QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BrowserPages,
    ::testing::Values(PageCase{"https://github.com/signup", true},
                      PageCase{"https://console.aws.amazon.com/iam/home#/users", true},
                      PageCase{"https://device.sso.us-east-1.amazonaws.com/?user_code=ABCD", true},
                      PageCase{"https://127.0.0.1:8443/login/device", true},
                      PageCase{"http://github.com/signup", false},
                      PageCase{"file:///etc/passwd", false},
                      PageCase{"smb://files.example/share/setup.desktop", false},
                      PageCase{"sftp://files.example/setup.desktop", false},
                      PageCase{"javascript:alert(1)", false}, PageCase{"/signup", false},
                      PageCase{"github.com/signup", false}, PageCase{"", false},
                      PageCase{"not an address", false}, PageCase{"https://", false},
                      PageCase{"https://exa mple.com/", false},
                      PageCase{"https://github.com@evil.example/", false}));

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
