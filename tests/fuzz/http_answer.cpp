// Whatever a server sends back, read by the real libcurl transport: a local TCP server on
// loopback answers a first request with a plain answer and the next with the input, one
// connection each. Requests are POSTs, which follow no redirect, so no answer can send the
// transport anywhere but loopback.

#include "fuzz_support.h"

#include "http/curl_http_client.h"

#include <QString>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace qf;

// Accepts connections one at a time; reads the request head and answers with the next of the
// current answers (the last one again when they are used up), then closes.
class RawServer {
public:
    RawServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fuzz::fail("starting the loopback server");
        }
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach(); // lives as long as the process
    }

    int port() const { return port_; }

    void answerWith(std::vector<QByteArray> answers) {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
        next_ = 0;
    }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, got);
            }
            QByteArray answer;
            {
                std::lock_guard lock(mutex_);
                if (!answers_.empty()) {
                    answer = answers_[std::min(next_++, answers_.size() - 1)];
                }
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t wrote =
                    ::send(connection, answer.constData() + sent,
                           static_cast<std::size_t>(answer.size() - sent), MSG_NOSIGNAL);
                if (wrote <= 0) {
                    break;
                }
                sent += wrote;
            }
            ::shutdown(connection, SHUT_RDWR);
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<QByteArray> answers_;
    std::size_t next_ = 0;
};

bool isHeaderText(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static RawServer* const server = [] {
        // Straight to loopback, whatever proxy the environment names.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        return new RawServer();
    }();
    // The first answer leaves the transport something of an earlier transfer to trip over.
    server->answerWith(
        {"HTTP/1.1 200 OK\r\nX-Earlier: 1\r\nContent-Length: 0\r\n\r\n",
         QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))});

    HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.url = QStringLiteral("http://127.0.0.1:%1/answer").arg(server->port());
    request.body = QByteArray("{}");
    request.timeout = std::chrono::seconds(5);
    std::optional<HTTPAnswer> answer;
    fuzz::survives<TransportError>("CurlHttpClient::send", [&] {
        CurlHttpClient().send(request, {});
        answer = CurlHttpClient().send(request, {});
    });
    if (!answer) {
        return 0;
    }
    if (!answer->response.statusCode || *answer->response.statusCode < 100 ||
        *answer->response.statusCode > 999) {
        fuzz::fail("CurlHttpClient::send",
                   qPrintable(QStringLiteral("an answer without a valid HTTP status (%1)")
                                  .arg(answer->response.statusCode.value_or(-1))));
    }
    for (const auto& [name, value] : answer->response.headers) {
        if (name.isEmpty() || !isHeaderText(name) || !isHeaderText(value)) {
            fuzz::fail("CurlHttpClient::send",
                       ("a header that is empty or spans lines: " + name.toPercentEncoding() +
                        ": " + value.toPercentEncoding())
                           .constData());
        }
    }
    return 0;
}
