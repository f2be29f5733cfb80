#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qf {

// The text that `bytes` encode, or nothing when they are not entirely valid UTF-8 (a malformed
// or overlong sequence, an encoded surrogate, or a character cut off at the end). Valid UTF-8,
// a byte-order mark included, survives decoding and encoding unchanged; anything else does not.
inline std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) {
        return std::nullopt;
    }
    return text;
}

} // namespace qf
