#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

namespace qf {

// The text that `bytes` encode, or nothing when they are not entirely valid UTF-8 (a malformed
// or overlong sequence, an encoded surrogate, or a character cut off at the end). Valid UTF-8,
// a byte-order mark included, survives decoding and encoding unchanged; anything else does not.
inline std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Qt's default decoding drops an initial byte-order mark, which the round trip would take
    // for a fault.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.toUtf8() != bytes) {
        return std::nullopt;
    }
    return text;
}

} // namespace qf
