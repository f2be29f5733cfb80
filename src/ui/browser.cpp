/*
 * Sends every page opening through one replaceable opener. It checks the address first and moves
 * the call onto the application's thread when needed. The replacement opener sits in a static slot
 * guarded by a mutex.
 */
#include "ui/browser.h"

#include "model/web_address.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>

#include <mutex>

namespace qf {

namespace {

std::mutex openerMutex;
Browser::Opener& replacedOpener() {
    static Browser::Opener opener;
    return opener;
}

void openNow(const QUrl& url) {
    Browser::Opener opener;
    {
        const std::lock_guard lock(openerMutex);
        // Copied under the lock and called outside it, so an opener that itself calls setOpener
        // does not deadlock.
        opener = replacedOpener();
    }
    if (opener) {
        opener(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

} // namespace

void Browser::open(const QString& text) {
    if (const auto url = httpsAddress(text)) {
        open(*url);
    }
}

void Browser::open(const QUrl& url) {
    // Re-checked in encoded form, so the QUrl overload obeys the same https rule as text.
    if (!httpsAddress(url.toString(QUrl::FullyEncoded))) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        openNow(url);
    } else {
        QMetaObject::invokeMethod(
            app, [url] { openNow(url); }, Qt::QueuedConnection);
    }
}

Browser::Opener Browser::setOpener(Opener opener) {
    const std::lock_guard lock(openerMutex);
    return std::exchange(replacedOpener(), std::move(opener));
}

} // namespace qf
