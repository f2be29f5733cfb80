#include "fakes/raw_tls_server.h"
#include "fakes/tls_test_server.h"
#include "http/curl_http_client.h"
#include "model/errors.h"
#include "qf/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

// Readable failure messages for byte strings.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}

// Real libcurl over real TLS to local servers under real host names. Every name a test uses
// is mapped to loopback through the client's connect-to option; the last entry sends any
// other name to a closed loopback port, so a mistake cannot reach beyond the machine.

namespace qf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
using namespace std::string_literals;

constexpr std::size_t kLimit = CurlHttpClient::kMaxAnswerBytes;
const std::string kUserAgent =
    std::string("User-Agent: QuillFern/") + config::kApplicationVersion + "\r\n";

// A latch the server's slow handler waits on, so that no answer comes before the test allows.
class Gate {
public:
    void arrive() { set(arrived_); }
    void open() { set(open_); }
    void waitForArrival() { wait(arrived_); }
    void waitOpen() { wait(open_); }

private:
    void set(bool& flag) {
        std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_all();
    }
    // Bounded, so a failing test cannot hang the server's shutdown.
    void wait(const bool& flag) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

// Cases of the tables below print as their names.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

void expectTransportError(const CurlHttpClient& client, const HTTPRequest& request, int code,
                          const char* text) {
    try {
        client.send(request, {});
        ADD_FAILURE() << "no error";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.curlCode(), code);
        EXPECT_THAT(error.what(), HasSubstr(text));
    }
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new fakes::TLSTestServer({"api.github.com"});
        installHandlers(server_->server());
        server_->start();
        raw_ = new fakes::RawTLSServer({"uploads.github.com"});
        CurlHttpClient::setConnectTo({
            server_->connectTo("api.github.com"),
            // A real name the server's certificate does not hold.
            server_->connectTo("gist.github.com"),
            raw_->connectTo("uploads.github.com"),
            "::127.0.0.1:1",
        });
    }

    static void TearDownTestSuite() {
        CurlHttpClient::setConnectTo({});
        delete raw_;
        delete server_;
    }

    void SetUp() override {
        std::lock_guard lock(gateMutex_);
        gate_ = std::make_shared<Gate>();
    }
    void TearDown() override { gate()->open(); }

    static void installHandlers(httplib::SSLServer& http) {
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.path + " " + req.get_header_value("X-Id") + " " +
                                req.body,
                            "text/plain");
        };
        http.Get("/echo", echo);
        http.Post("/echo", echo);
        http.Get("/connection", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        const auto status = [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_header("X-Tag", "first");
            res.set_header("X-Tag", "second");
            res.set_header("X-Request-Id", "req-" + std::string(req.matches[1]));
            if (res.status != 204) {
                res.set_content("status " + std::string(req.matches[1]), "application/json");
            }
        };
        http.Get(R"(/status/(\d+))", status);
        http.Post(R"(/status/(\d+))", status);
        const auto redirect = [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/final", 302);
            res.set_header("X-Hop", "redirect");
            res.set_content("moved", "text/plain");
        };
        http.Get("/redirect", redirect);
        http.Post("/redirect", redirect);
        http.Get("/redirect-to-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://api.github.com/final", 302);
        });
        http.Get("/final", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Hop", "final");
            res.set_content("arrived", "text/plain");
        });
        http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            const auto gate = CurlHttpClientTest::gate();
            gate->arrive();
            gate->waitOpen();
            res.set_content("late", "text/plain");
        });
        http.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            const auto size = std::stoul(req.get_param_value("size"));
            if (req.get_param_value("framing") == "length") {
                res.set_content(std::string(size, 'x'), "application/octet-stream");
                return;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [size](size_t offset, httplib::DataSink& sink) {
                    const std::string piece(std::min<size_t>(size - offset, 1 << 20), 'x');
                    if (!piece.empty()) {
                        sink.write(piece.data(), piece.size());
                    }
                    if (offset + piece.size() == size) {
                        sink.done();
                    }
                    return true;
                });
        });
    }

    // A new gate for each test; a handler keeps the one it arrived at.
    static std::shared_ptr<Gate> gate() {
        std::lock_guard lock(gateMutex_);
        return gate_;
    }

    static QString caPath() { return QString::fromStdString(server_->caPath().string()); }

    static HTTPRequest request(const char* method, const char* url) {
        HTTPRequest r;
        r.method = QString::fromLatin1(method);
        r.url = QString::fromLatin1(url);
        return r;
    }

    static inline fakes::TLSTestServer* server_ = nullptr;
    static inline fakes::RawTLSServer* raw_ = nullptr;
    static inline std::mutex gateMutex_;
    static inline std::shared_ptr<Gate> gate_;
    CurlHttpClient client_{caPath()};
};

// --- The request on the wire ---

struct WireCase {
    const char* name;
    const char* method;
    Headers headers;
    std::optional<QByteArray> body;
    std::string expectedHead;
};

class WireTest : public CurlHttpClientTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, SendsExactlyTheRequestsHeadersThenItsUserAgent) {
    const WireCase& c = GetParam();
    raw_->clearRequests();
    HTTPRequest r = request(c.method, "https://uploads.github.com/repos/o/n?x=1");
    r.headers = c.headers;
    r.body = c.body;
    const HTTPAnswer answer = client_.send(r, {});
    EXPECT_EQ(answer.response.statusCode, 200);

    const auto received = raw_->requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].head, c.expectedHead);
    EXPECT_EQ(received[0].body, c.body.value_or(QByteArray()).toStdString());
}

const QByteArray kBinaryJson = QByteArray("{\"name\":\"caf\xc3\xa9\",\"z\":\"\0\x01\xff\"}", 27);

INSTANTIATE_TEST_SUITE_P(
    Requests, WireTest,
    ::testing::Values(
        WireCase{"ApiGet",
                 "GET",
                 {{"Authorization", "Bearer gho_token"}, {"Accept", "application/vnd.github+json"}},
                 std::nullopt,
                 "GET /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n"
                 "Authorization: Bearer gho_token\r\nAccept: application/vnd.github+json\r\n" +
                     kUserAgent + "\r\n"},
        // No Content-Type of curl's own for a body the request did not label.
        WireCase{"FormPostWithoutContentType",
                 "POST",
                 {{"Accept", "application/json"}},
                 QByteArray("client_id=abc&scope=repo workflow"),
                 "POST /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n"
                 "Accept: application/json\r\n" +
                     kUserAgent + "Content-Length: 33\r\n\r\n"},
        WireCase{"JsonPostKeepsBytesAndOrder",
                 "POST",
                 {{"Authorization", "Bearer t"},
                  {"Accept", "application/vnd.github+json"},
                  {"Content-Type", "application/json"}},
                 kBinaryJson,
                 "POST /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n"
                 "Authorization: Bearer t\r\nAccept: application/vnd.github+json\r\n"
                 "Content-Type: application/json\r\n" +
                     kUserAgent + "Content-Length: 27\r\n\r\n"},
        // The request's own User-Agent, repeated names and an empty value go out as set.
        WireCase{"OwnUserAgentRepeatedAndEmptyHeaders",
                 "GET",
                 {{"x-trace", "1"}, {"user-agent", "Probe/2"}, {"X-Empty", ""}, {"x-trace", "2"}},
                 std::nullopt,
                 "GET /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n"
                 "x-trace: 1\r\nuser-agent: Probe/2\r\nX-Empty:\r\nx-trace: 2\r\n\r\n"},
        // Large bodies go at once: no "Expect: 100-continue" round trip.
        WireCase{"LargeBodyWithoutExpect",
                 "PUT",
                 {{"Content-Type", "application/octet-stream"}},
                 QByteArray(3 * 1024 * 1024 + 7, 'b'),
                 "PUT /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n"
                 "Content-Type: application/octet-stream\r\n" +
                     kUserAgent + "Content-Length: 3145735\r\n\r\n"},
        WireCase{"PostWithoutBody",
                 "POST",
                 {},
                 std::nullopt,
                 "POST /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n" + kUserAgent +
                     "Content-Length: 0\r\n\r\n"},
        WireCase{"DeleteWithoutBody",
                 "DELETE",
                 {},
                 std::nullopt,
                 "DELETE /repos/o/n?x=1 HTTP/1.1\r\nHost: uploads.github.com\r\n" + kUserAgent +
                     "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The answer as received ---

struct AnswerCase {
    const char* name;
    std::string raw;
    int status;
    Headers headers;
    QByteArray body;
};

class AnswerTest : public CurlHttpClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, GivesTheFinalResponsesStatusHeadersAndBody) {
    const AnswerCase& c = GetParam();
    raw_->setResponse(c.raw);
    const HTTPAnswer answer = client_.send(request("GET", "https://uploads.github.com/x"), {});
    raw_->setResponse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.response.statusCode, c.status);
    EXPECT_EQ(answer.response.headers, c.headers);
    EXPECT_EQ(answer.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"InterimResponseDropped",
                   "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                   "HTTP/1.1 201 Created\r\nLocation: /r/1\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\nok",
                   201,
                   {{"Location", "/r/1"}, {"Content-Length", "2"}, {"Connection", "close"}},
                   "ok"},
        AnswerCase{"WhitespaceFoldingAndEmptyValues",
                   "HTTP/1.1 422 Unprocessable Entity\r\nX-Padded:   a b  \r\nX-Folded: one\r\n"
                   "  two\r\nX-Empty:\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                   422,
                   {{"X-Padded", "a b"},
                    {"X-Folded", "one two"},
                    {"X-Empty", ""},
                    {"Content-Length", "0"},
                    {"Connection", "close"}},
                   ""},
        AnswerCase{"NameOfWhiteSpaceOnlySkipped",
                   "HTTP/1.1 200 OK\r\n\v: x\r\nX-After: 1\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n",
                   200,
                   {{"X-After", "1"}, {"Content-Length", "0"}, {"Connection", "close"}},
                   ""},
        AnswerCase{"BodyUntilClose",
                   "HTTP/1.0 200 OK\r\nX-Old: yes\r\n\r\nall of it\r\n\0tail"s,
                   200,
                   {{"X-Old", "yes"}},
                   QByteArray("all of it\r\n\0tail", 16)}),
    [](const auto& info) { return std::string(info.param.name); });

// The client never judges a status: every answer comes back as it is.
TEST_F(CurlHttpClientTest, PassesAnyStatusThroughWithItsHeadersAndBody) {
    for (const char* method : {"GET", "POST"}) {
        for (const int status : {201, 204, 301, 404, 422, 500, 503}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(status));
            const std::string url = "https://api.github.com/status/" + std::to_string(status);
            HTTPRequest r = request(method, url.c_str());
            const HTTPAnswer answer = client_.send(r, {});
            EXPECT_EQ(answer.response.statusCode, status);
            EXPECT_EQ(answer.response.header("x-request-id"),
                      QByteArray("req-") + QByteArray::number(status));
            Headers tags;
            for (const auto& header : answer.response.headers) {
                if (header.first == "X-Tag") {
                    tags.push_back(header);
                }
            }
            EXPECT_THAT(tags, ElementsAre(Pair("X-Tag", "first"), Pair("X-Tag", "second")));
            EXPECT_EQ(answer.body,
                      status == 204 ? QByteArray() : "status " + QByteArray::number(status));
        }
    }
}

TEST_F(CurlHttpClientTest, FollowsRedirectsForGetOnlyUnlessTheRequestSaysNot) {
    const HTTPAnswer get = client_.send(request("GET", "https://api.github.com/redirect"), {});
    EXPECT_EQ(get.response.statusCode, 200);
    EXPECT_EQ(get.body, "arrived");
    EXPECT_EQ(get.response.header("X-Hop"), "final"); // the final response's headers only
    EXPECT_EQ(get.response.header("Location"), std::nullopt);

    HTTPRequest post = request("POST", "https://api.github.com/redirect");
    post.body = QByteArray("{}");
    HTTPRequest unfollowed = request("GET", "https://api.github.com/redirect");
    unfollowed.followRedirects = false;
    for (const HTTPRequest& stays : {post, unfollowed}) {
        SCOPED_TRACE(stays.method.toStdString());
        const HTTPAnswer answer = client_.send(stays, {});
        EXPECT_EQ(answer.response.statusCode, 302);
        EXPECT_EQ(answer.response.header("Location"), "/final");
        EXPECT_EQ(answer.body, "moved");
    }
}

// --- Failures of the transport ---

struct FailureCase {
    const char* name;
    enum Trust { testCA, otherCA, systemCAs } trust;
    HTTPRequest request;
    int code;
    const char* text;
};

HTTPRequest withHeader(const char* url, QByteArray name, QByteArray value) {
    HTTPRequest r;
    r.url = QString::fromLatin1(url);
    r.setHeader(std::move(name), std::move(value));
    return r;
}

HTTPRequest withMethod(const char* method) {
    HTTPRequest r;
    r.method = QString::fromLatin1(method);
    r.url = QStringLiteral("https://api.github.com/echo");
    return r;
}

HTTPRequest toUrl(const char* url) {
    HTTPRequest r;
    r.url = QString::fromUtf8(url);
    return r;
}

class FailureTest : public CurlHttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ThrowsTransportErrorWithCurlsDescription) {
    const FailureCase& c = GetParam();
    // A verified connection is open before each case: it must never stand in for a failed check.
    client_.send(request("GET", "https://api.github.com/echo"), {});

    static const fakes::TestCertificateAuthority otherAuthority;
    const CurlHttpClient client =
        c.trust == FailureCase::testCA
            ? client_
            : CurlHttpClient(
                  c.trust == FailureCase::otherCA
                      ? std::optional(QString::fromStdString(otherAuthority.caPath().string()))
                      : std::nullopt);
    expectTransportError(client, c.request, c.code, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"UnknownAuthority", FailureCase::otherCA, toUrl("https://api.github.com/echo"),
                    60, "SSL certificate problem"},
        FailureCase{"SystemAuthoritiesOnly", FailureCase::systemCAs,
                    toUrl("https://api.github.com/echo"), 60, "SSL certificate problem"},
        FailureCase{"NameNotInCertificate", FailureCase::testCA,
                    toUrl("https://gist.github.com/echo"), 60,
                    "no alternative certificate subject name matches target host name "
                    "'gist.github.com'"},
        FailureCase{"ConnectionRefused", FailureCase::testCA,
                    toUrl("https://sts.us-east-1.amazonaws.com/"), 7, "Failed to connect"},
        FailureCase{"RedirectToPlainHttp", FailureCase::testCA,
                    toUrl("https://api.github.com/redirect-to-http"), 1, "\"http\""},
        FailureCase{"NotHttp", FailureCase::testCA, toUrl("file:///etc/passwd"), 43,
                    "not an absolute HTTP address"},
        FailureCase{"RelativeAddress", FailureCase::testCA, toUrl("api.github.com/user"), 43,
                    "not an absolute HTTP address"},
        FailureCase{"ControlCharacterInAddress", FailureCase::testCA,
                    toUrl("https://api.github.com/a\r\nX-Injected: 1"), 43, "control characters"},
        FailureCase{"LineBreakInHeaderValue", FailureCase::testCA,
                    withHeader("https://api.github.com/echo", "X-Id", "1\r\nX-Injected: 1"), 43,
                    "\"X-Id\""},
        FailureCase{"SpaceInHeaderName", FailureCase::testCA,
                    withHeader("https://api.github.com/echo", "X Id", "1"), 43, "\"X Id\""},
        FailureCase{"ColonInHeaderName", FailureCase::testCA,
                    withHeader("https://api.github.com/echo", "X-Id: 2\r\nA", "1"), 43,
                    "cannot be sent"},
        FailureCase{"InvalidMethod", FailureCase::testCA, withMethod("GET /x HTTP/1.1\r\n"), 43,
                    "not a valid HTTP method"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurlHttpClientTest, TimesOutWithCurlsDescription) {
    HTTPRequest r = request("GET", "https://api.github.com/slow");
    r.timeout = std::chrono::milliseconds(300);
    expectTransportError(client_, r, 28, "timed out");
}

TEST_F(CurlHttpClientTest, StopRequestEndsAWaitingTransferWithCancellation) {
    std::stop_source stop;
    // The server answers only after send has returned, so only the stop request can end it.
    std::thread stopper([&] {
        gate()->waitForArrival();
        stop.request_stop();
    });
    EXPECT_THROW(client_.send(request("GET", "https://api.github.com/slow"), stop.get_token()),
                 CancellationError);
    gate()->open();
    stopper.join();

    // A stop requested before sending sends nothing.
    raw_->clearRequests();
    EXPECT_THROW(client_.send(request("GET", "https://uploads.github.com/"), stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(raw_->requests().empty());
}

struct SizeCase {
    const char* name;
    const char* framing;
    std::size_t size;
};

class AnswerSizeTest : public CurlHttpClientTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AnswerSizeTest, RefusesAnswersOverTheLimit) {
    const SizeCase& c = GetParam();
    const QString url = QStringLiteral("https://api.github.com/big?framing=%1&size=%2")
                            .arg(QLatin1String(c.framing))
                            .arg(c.size);
    HTTPRequest r;
    r.url = url;
    if (c.size <= kLimit) {
        EXPECT_EQ(client_.send(r, {}).body.size(), static_cast<qsizetype>(c.size));
    } else {
        expectTransportError(client_, r, 63, "larger than 16 MiB");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnswerSizeTest,
                         ::testing::Values(SizeCase{"LengthAtLimit", "length", kLimit},
                                           SizeCase{"LengthOverLimit", "length", kLimit + 1},
                                           SizeCase{"ChunkedAtLimit", "chunked", kLimit},
                                           SizeCase{"ChunkedOverLimit", "chunked", kLimit + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The shared session ---

TEST_F(CurlHttpClientTest, ManyThreadsSendAtOnceEachGettingItsOwnAnswer) {
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 25;
    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [t] {
            const CurlHttpClient client(caPath()); // clients are interchangeable
            for (int i = 0; i < kRequestsEach; ++i) {
                const QByteArray id = QByteArray::number(t) + "-" + QByteArray::number(i);
                HTTPRequest r;
                r.url = QStringLiteral("https://api.github.com/echo");
                r.setHeader("X-Id", id);
                if (i % 2 == 1) {
                    r.method = QStringLiteral("POST");
                    r.body = "body-" + id;
                }
                const HTTPAnswer answer = client.send(r, {});
                EXPECT_EQ(answer.body, i % 2 == 1 ? "POST /echo " + id + " body-" + id
                                                  : "GET /echo " + id + " ");
            }
        }));
    }
    for (auto& worker : workers) {
        worker.get();
    }
}

TEST_F(CurlHttpClientTest, ReusesConnectionsAcrossClientsAndThreads) {
    const auto remotePort = [] {
        return std::async(std::launch::async,
                          [] {
                              return CurlHttpClient(caPath())
                                  .send(request("GET", "https://api.github.com/connection"), {})
                                  .body;
                          })
            .get();
    };
    const QByteArray first = remotePort();
    EXPECT_EQ(remotePort(), first);
}

// Server ports of the connections that carried each request, in order.
TEST_F(CurlHttpClientTest, AFreshConnectionIsNeitherTakenFromNorLeftForOthers) {
    const auto port = [this](bool fresh) {
        HTTPRequest r = request("GET", "https://api.github.com/connection");
        r.freshConnection = fresh;
        return client_.send(r, {}).body;
    };
    const QByteArray fresh = port(true);
    const QByteArray kept = port(false);
    EXPECT_NE(kept, fresh) << "the fresh connection was left open for reuse";
    EXPECT_NE(port(true), kept) << "a kept connection was reused";
    EXPECT_EQ(port(false), kept);
}

} // namespace
} // namespace qf
