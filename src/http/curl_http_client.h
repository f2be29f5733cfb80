#pragma once

#include "http/http_client.h"
#include "http/transport_error.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// HTTPClient over libcurl, blocking on the calling thread. All clients share one process-wide
// session (connections, DNS answers and TLS sessions), so they are interchangeable and cheap to
// make; any number of threads may send at once.
class CurlHttpClient : public HTTPClient {
public:
    // Larger answers are refused with a TransportError rather than held in memory.
    static constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

    // Without a CA bundle the system's trusted authorities verify servers; with one, only the
    // authorities in that PEM file do.
    explicit CurlHttpClient(std::optional<QString> caBundlePath = std::nullopt);

    HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const override;

    // For tests only: curl connect-to entries ("host:port:address:port") applied to every
    // request of the process from now on; an empty list removes them.
    static void setConnectTo(std::vector<std::string> entries);

private:
    std::optional<QString> caBundlePath_;
};

} // namespace qf
