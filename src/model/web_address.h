#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qf {

// The address `text` forms when it is one this program may open in the browser or fetch a page
// from: a valid absolute https URL with a host and without user information; nothing otherwise.
// Such addresses come from servers and feeds. Any other scheme (file:, smb:, sftp:, a desktop's
// own handlers) would hand a local program whatever the server named, and user information
// ("https://github.com@elsewhere.example/") makes an address read as one host and go to another.
// Header-only: the user interface library uses it without the core library.
inline std::optional<QUrl> httpsAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

} // namespace qf
