#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace qf {

// Web pages opened for the user in the desktop's default browser. Every page the program opens
// goes through here, so tests can record what would be opened instead of starting a browser.
// Only https pages open (httpsAddress): the desktop's opener would hand any other scheme to
// whichever local program claims it.
class Browser {
public:
    using Opener = std::function<void(const QUrl&)>;

    // Opens `text` when it forms an https address; any other text opens nothing and reports
    // nothing. Callable from any thread: off the GUI thread the page is opened later on the GUI
    // thread, and the caller never waits for it.
    static void open(const QString& text);
    static void open(const QUrl& url);

    // For tests: every later open() calls `opener` (on the GUI thread) instead of the desktop.
    // An empty opener restores the desktop's. Gives the opener it replaces.
    static Opener setOpener(Opener opener);
};

} // namespace qf
