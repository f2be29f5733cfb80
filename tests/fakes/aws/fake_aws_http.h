#pragma once

// The fake AWS's view of one HTTP exchange, independent of the server that carries it.

#include <QByteArray>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace qf::fakes {

using FakeHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct FakeHTTPRequest {
    QByteArray method = "POST";
    QByteArray target = "/"; // path and query as sent
    FakeHeaders headers;     // as received, in order
    QByteArray body;

    // The first header of this name (case-insensitive), if any.
    std::optional<QByteArray> header(const QByteArray& name) const;
    QByteArray path() const;  // target before "?"
    QByteArray query() const; // target after "?", or empty
};

struct FakeHTTPResponse {
    int status = 200;
    FakeHeaders headers;
    QByteArray body;
    // Close the connection instead of answering.
    bool dropConnection = false;
    // Wait this long before answering (or dropping).
    std::chrono::milliseconds delay{0};

    std::optional<QByteArray> header(const QByteArray& name) const;
};

} // namespace qf::fakes
