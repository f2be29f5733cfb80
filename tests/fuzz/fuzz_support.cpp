#include "fuzz_support.h"

#include "http/transport_error.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qf::fuzz {

void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "fuzz: %s%s%s\n", what, *detail != '\0' ? ": " : "", detail);
    std::fflush(stderr);
    std::abort();
}

void trace(const char* what, const char* outcome) {
    static const bool enabled = qEnvironmentVariableIsSet("QF_FUZZ_TRACE");
    if (enabled) {
        std::fprintf(stderr, "  %s: %s\n", what, outcome);
    }
}

Choice choose(const std::uint8_t* data, std::size_t size, int count) {
    if (size == 0) {
        return {0, {}};
    }
    return {data[0] % count,
            QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1))};
}

namespace {

// At most `maxParts` parts; no padding.
std::vector<QByteArray> cut(const QByteArray& input, const QByteArray& separator, int maxParts) {
    std::vector<QByteArray> parts;
    qsizetype from = 0;
    while (static_cast<int>(parts.size()) + 1 < maxParts) {
        const qsizetype at = input.indexOf(separator, from);
        if (at < 0) {
            break;
        }
        parts.push_back(input.mid(from, at - from));
        from = at + separator.size();
    }
    parts.push_back(input.mid(from));
    return parts;
}

} // namespace

Choice choose(const std::uint8_t* data, std::size_t size, int count,
              const std::function<const char*(int)>& nameOf) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lineEnd = input.indexOf('\n');
    if (lineEnd >= 0) {
        const QByteArray name = input.left(lineEnd);
        for (int i = 0; i < count; ++i) {
            if (name == nameOf(i)) {
                return {i, input.mid(lineEnd + 1)};
            }
        }
    }
    return choose(data, size, count);
}

std::vector<QByteArray> splitParts(const QByteArray& input, const QByteArray& separator,
                                   int maxParts) {
    std::vector<QByteArray> parts = cut(input, separator, maxParts);
    parts.resize(static_cast<std::size_t>(maxParts));
    return parts;
}

QString utf16Text(const QByteArray& bytes) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    std::memcpy(text.data(), bytes.constData(), static_cast<std::size_t>(text.size()) * 2);
    return text;
}

namespace {

HTTPAnswer parseAnswer(const QByteArray& text) {
    HTTPAnswer answer;
    const qsizetype lineEnd = text.indexOf('\n');
    const QByteArray statusLine = lineEnd < 0 ? text : text.left(lineEnd);
    bool ok = false;
    const int status = statusLine.trimmed().toInt(&ok);
    if (ok) {
        answer.response.statusCode = status;
    }
    if (lineEnd < 0) {
        return answer;
    }
    const QByteArray rest = text.mid(lineEnd + 1);
    const qsizetype headersEnd = rest.startsWith('\n') ? 0 : rest.indexOf("\n\n");
    if (headersEnd < 0) {
        answer.body = rest;
        return answer;
    }
    for (const QByteArray& line : rest.left(headersEnd).split('\n')) {
        if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            answer.response.headers.emplace_back(line.left(colon).trimmed(),
                                                 line.mid(colon + 1).trimmed());
        }
    }
    answer.body = rest.mid(headersEnd + (headersEnd == 0 ? 1 : 2));
    return answer;
}

} // namespace

ScriptedServer::ScriptedServer(const QByteArray& script, int maxRequests)
    : maxRequests_(maxRequests) {
    for (const QByteArray& text : cut(script, "\n~~~\n", 64)) {
        answers_.push_back(parseAnswer(text));
    }
}

HTTPAnswer ScriptedServer::send(const HTTPRequest&, std::stop_token) const {
    std::lock_guard lock(mutex_);
    const int index = requests_++;
    if (index >= maxRequests_) {
        last_.reset();
        throw TransportError(7, QStringLiteral("the fake server stopped answering"));
    }
    last_ = answers_[std::min<std::size_t>(static_cast<std::size_t>(index), answers_.size() - 1)];
    return *last_;
}

std::optional<HTTPAnswer> ScriptedServer::lastAnswer() const {
    std::lock_guard lock(mutex_);
    return last_;
}

awsapi::ClientOptions clientOptions(std::shared_ptr<const HTTPClient> server) {
    awsapi::ClientOptions options;
    options.http = std::move(server);
    options.clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC); };
    options.environment = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    options.retry.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
    options.retry.random = [] { return 0.5; };
    return options;
}

} // namespace qf::fuzz
