/*
 * Reveals a file in the desktop file manager. reveal() sends an asynchronous ShowItems call over
 * the session bus. When there is no bus or the call fails, it opens the item's URL through
 * openFolder instead. openFolder uses the opener installed by setFolderOpener if one is set, and
 * QDesktopServices otherwise.
 */
#include "ui/file_manager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>

namespace qf {

namespace {

FileManager::FolderOpener& replacedOpener() {
    // Function-local static, built on first use and shared by openFolder and setFolderOpener.
    static FileManager::FolderOpener opener;
    return opener;
}

void openFolder(const QUrl& folder) {
    if (const auto& opener = replacedOpener()) {
        opener(folder);
    } else {
        QDesktopServices::openUrl(folder);
    }
}

} // namespace

void FileManager::reveal(const QString& path) {
    const QUrl item = QUrl::fromLocalFile(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(item);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // One encoded file URI in the list, and an empty second string argument.
    call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous, so a slow or absent file manager never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [item](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             openFolder(item);
                         }
                         finished->deleteLater();
                     });
}

FileManager::FolderOpener FileManager::setFolderOpener(FolderOpener opener) {
    return std::exchange(replacedOpener(), std::move(opener));
}

} // namespace qf
