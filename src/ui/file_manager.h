#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace qf {

// Shows files to the user in the desktop's file manager.
class FileManager {
public:
    using FolderOpener = std::function<void(const QUrl&)>;

    // Shows `path` selected in a window of the desktop's file manager, asked over the session
    // bus (org.freedesktop.FileManager1.ShowItems). When no file manager takes the call, opens
    // the folder `path` itself instead. Returns at once; call it on the GUI thread.
    static void reveal(const QString& path);

    // For tests: what opens the folder when no file manager takes the call, instead of the
    // desktop's default handler. Empty restores the desktop's. Gives the opener it replaces.
    static FolderOpener setFolderOpener(FolderOpener opener);
};

} // namespace qf
