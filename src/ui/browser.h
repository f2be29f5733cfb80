#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qf {

// Web pages opened for the user in the desktop's default browser. Every page the program opens
// goes through here, so tests can record what would be opened instead of starting a browser.
class Browser {
public:
    using Opener = std::function<void(const QUrl&)>;

    // The address `text` forms, when it is a valid absolute URL with a host; nothing otherwise.
    static std::optional<QUrl> webAddress(const QString& text);

    // Opens `text` when it forms a web address; an address that does not form one opens
    // nothing and reports nothing. Callable from any thread: off the GUI thread the page is
    // opened later on the GUI thread, and the caller never waits for it.
    static void open(const QString& text);
    static void open(const QUrl& url);

    // For tests: every later open() calls `opener` (on the GUI thread) instead of the desktop.
    // An empty opener restores the desktop's. Gives the opener it replaces.
    static Opener setOpener(Opener opener);
};

} // namespace qf
