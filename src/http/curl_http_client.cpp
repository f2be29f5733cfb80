#include "http/curl_http_client.h"

#include "model/errors.h"
#include "qf/config.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace qf {
namespace {

constexpr long kMaxRedirects = 16;
// Idle handles kept for reuse, each with the connections it holds open.
constexpr std::size_t kMaxIdleHandles = 16;
constexpr long kMaxConnectionsPerHandle = 8;

// A multi handle that drives one transfer at a time: it keeps the transfers' connections
// between them and can be woken from another thread to stop a transfer.
struct CurlHandle {
    CURLM* multi = nullptr;
    std::string origin; // scheme://host:port of the last transfer
};

// The process-wide session: DNS answers and TLS sessions are shared through a curl share, and
// connections through a pool of idle handles. curl's shared connection cache is not safe across
// threads, so connections stay with the handle that opened them, and a handle serves one thread
// at a time.
class Session {
public:
    static Session& instance() {
        // Never destroyed: transfers on other threads may still run while the process exits.
        static Session* session = new Session;
        return *session;
    }

    CurlHandle acquire(const std::string& origin) {
        {
            std::lock_guard lock(poolMutex_);
            if (!idle_.empty()) {
                auto match = std::find_if(idle_.rbegin(), idle_.rend(),
                                          [&](const CurlHandle& h) { return h.origin == origin; });
                auto chosen = match != idle_.rend() ? std::prev(match.base()) : idle_.end() - 1;
                CurlHandle handle = *chosen;
                idle_.erase(chosen);
                return handle;
            }
        }
        CurlHandle handle{curl_multi_init(), {}};
        if (handle.multi == nullptr) {
            throw TransportError(CURLE_OUT_OF_MEMORY,
                                 QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        }
        curl_multi_setopt(handle.multi, CURLMOPT_MAXCONNECTS, kMaxConnectionsPerHandle);
        return handle;
    }

    void release(CurlHandle handle) {
        std::unique_lock lock(poolMutex_);
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(handle);
            return;
        }
        lock.unlock();
        curl_multi_cleanup(handle.multi);
    }

    CURLSH* share() const { return share_; }

    std::vector<std::string> connectTo() const {
        std::lock_guard lock(connectToMutex_);
        return connectTo_;
    }

    void setConnectTo(std::vector<std::string> entries) {
        std::lock_guard lock(connectToMutex_);
        connectTo_ = std::move(entries);
    }

private:
    Session() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Session::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Session::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Session*>(self)->locks_.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Session*>(self)->locks_.at(data).unlock();
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex poolMutex_;
    std::vector<CurlHandle> idle_;
    mutable std::mutex connectToMutex_;
    std::vector<std::string> connectTo_;
};

// A handle borrowed from the session for one transfer, with an easy handle of the transfer's
// own. An easy handle is never used twice: libcurl 7.88 keeps a pointer to the previous
// transfer's last header, and a next answer whose first header line is folded reads it after
// it was freed.
class Lease {
public:
    explicit Lease(const std::string& origin)
        : handle_(Session::instance().acquire(origin))
        , easy_(curl_easy_init()) {
        handle_.origin = origin;
        if (easy_ == nullptr) {
            Session::instance().release(handle_);
            throw TransportError(CURLE_OUT_OF_MEMORY,
                                 QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        }
        curl_easy_setopt(easy_, CURLOPT_SHARE, Session::instance().share());
    }
    ~Lease() {
        curl_easy_cleanup(easy_);
        Session::instance().release(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* easy() const { return easy_; }
    CURLM* multi() const { return handle_.multi; }

private:
    CurlHandle handle_;
    CURL* easy_;
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown == nullptr) {
        throw TransportError(CURLE_OUT_OF_MEMORY,
                             QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }
    list.release();
    list.reset(grown);
}

// What an answer collects while it arrives.
struct Transfer {
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (static_cast<size_t>(transfer->body.size()) + length > CurlHttpClient::kMaxAnswerBytes) {
        transfer->tooLarge = true;
        return 0; // makes curl end the transfer
    }
    transfer->body.append(data, static_cast<qsizetype>(length));
    return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->headerBytes += length;
    if (transfer->headerBytes > CurlHttpClient::kMaxAnswerBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    QByteArray line(data, static_cast<qsizetype>(length));
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    // A bare CR or a NUL inside a field (curl passes both on in some lines) ends nothing; HTTP
    // lets a recipient read each as a space, which keeps them out of the texts that carry header
    // values further.
    line.replace('\r', ' ').replace('\0', ' ');
    auto& headers = transfer->headers;
    if (line.startsWith("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): only the last one counts.
        headers.clear();
    } else if (line.startsWith(' ') || line.startsWith('\t')) {
        if (!headers.empty()) { // an obsolete folded continuation of the previous value
            headers.back().second += ' ' + line.trimmed();
        }
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // A name of white space alone (a vertical tab, say) names nothing: the line is skipped.
        if (QByteArray name = line.left(colon).trimmed(); !name.isEmpty()) {
            headers.emplace_back(std::move(name), line.mid(colon + 1).trimmed());
        }
    }
    return length;
}

bool isTokenChar(char c) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
}

bool isToken(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Values may hold any octet but those that would end the header line.
bool isHeaderValue(const QByteArray& text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

[[noreturn]] void refuse(const QString& why) {
    throw TransportError(CURLE_BAD_FUNCTION_ARGUMENT, why);
}

// Checks what curl would send unchecked, so that no request can smuggle extra lines.
void validate(const HTTPRequest& request, const QByteArray& method) {
    if (!isToken(method)) {
        refuse(QStringLiteral("The request method \"%1\" is not a valid HTTP method.")
                   .arg(request.method));
    }
    for (const QChar c : request.url) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            refuse(QStringLiteral("The request address contains spaces or control characters."));
        }
    }
    // Absolute HTTP(S) addresses only: curl would guess a scheme for anything else.
    const QUrl url(request.url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        refuse(QStringLiteral("The request address \"%1\" is not an absolute HTTP address.")
                   .arg(request.url));
    }
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isHeaderValue(value)) {
            refuse(QStringLiteral("The request header \"%1\" cannot be sent: its name or value "
                                  "holds characters that HTTP does not allow.")
                       .arg(QString::fromUtf8(name)));
        }
    }
}

bool hasHeader(const HTTPRequest& request, const char* name) {
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// The request's headers in order, then the User-Agent unless the request set one. The empty
// "Name:" entries stop curl from adding headers of its own (Accept, Expect, and a form
// Content-Type for POST); they are not sent.
Slist headerList(const HTTPRequest& request) {
    Slist list;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        append(list, value.isEmpty() ? name + ';' : name + ": " + value);
    }
    if (!hasHeader(request, "User-Agent")) {
        append(list, QByteArray("User-Agent: QuillFern/") + config::kApplicationVersion);
    }
    if (!hasHeader(request, "Accept")) {
        append(list, "Accept:");
    }
    if (!hasHeader(request, "Expect")) {
        append(list, "Expect:");
    }
    if (!hasHeader(request, "Content-Type")) {
        append(list, "Content-Type:");
    }
    return list;
}

std::string originOf(const QUrl& url) {
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return (url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
            QString::number(url.port(defaultPort)))
        .toStdString();
}

// Runs the transfer on the calling thread; a stop request wakes the wait at once.
CURLcode perform(const Lease& lease, const std::stop_token& stop) {
    CURLM* multi = lease.multi();
    CURL* easy = lease.easy();
    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        throw TransportError(CURLE_FAILED_INIT, QString::fromUtf8(curl_multi_strerror(added)));
    }
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi, easy};
    // Declared after detach: the callback is gone before the handle leaves the multi handle.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

    while (true) {
        if (stop.stop_requested()) {
            throw CancellationError();
        }
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code == CURLM_OK && running == 0) {
            break;
        }
        if (code == CURLM_OK) {
            code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        if (code != CURLM_OK) {
            throw TransportError(CURLE_FAILED_INIT, QString::fromUtf8(curl_multi_strerror(code)));
        }
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            return message->data.result;
        }
    }
    return CURLE_FAILED_INIT;
}

} // namespace

CurlHttpClient::CurlHttpClient(std::optional<QString> caBundlePath)
    : caBundlePath_(std::move(caBundlePath)) {}

void CurlHttpClient::setConnectTo(std::vector<std::string> entries) {
    Session::instance().setConnectTo(std::move(entries));
}

HTTPAnswer CurlHttpClient::send(const HTTPRequest& request, std::stop_token stop) const {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    const QByteArray method = request.method.toUtf8();
    validate(request, method);
    const QByteArray url = request.url.toUtf8();
    const QUrl parsedUrl(request.url);
    const bool https = parsedUrl.scheme() == QLatin1String("https");

    Slist headers = headerList(request);
    Slist connectTo;
    for (const auto& entry : Session::instance().connectTo()) {
        append(connectTo, QByteArray::fromStdString(entry));
    }
    const std::string caBundle = caBundlePath_ ? caBundlePath_->toStdString() : std::string();
    Transfer transfer;

    Lease lease(originOf(parsedUrl));
    CURL* easy = lease.easy();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // No downgrade from HTTPS on a redirect.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // One wire format for every server, the one the local test servers check.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caBundlePath_) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr); // only the given authorities
    }
    curl_easy_setopt(
        easy, CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(request.timeout.count(), 1)));
    if (method == "GET" && request.followRedirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    if (request.freshConnection) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); // a body on HEAD has no meaning; not sent
    } else if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->constData());
        if (method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);

    const CURLcode result = perform(lease, stop);
    if (transfer.tooLarge) {
        throw TransportError(CURLE_FILESIZE_EXCEEDED,
                             QStringLiteral("The server's answer is larger than %1 MiB, more "
                                            "than this program accepts.")
                                 .arg(kMaxAnswerBytes / (1024 * 1024)));
    }
    if (result != CURLE_OK) {
        throw TransportError(result, QString::fromUtf8(transfer.error[0] != '\0'
                                                           ? transfer.error
                                                           : curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // curl refuses most codes that are not three digits, but reads "HTTP/201" as HTTP/2 with
    // code 1: no HTTP status either.
    if (status < 100 || status > 999) {
        throw TransportError(CURLE_WEIRD_SERVER_REPLY,
                             QStringLiteral("Unsupported response code in HTTP response"));
    }

    HTTPAnswer answer;
    answer.body = std::move(transfer.body);
    answer.response.statusCode = static_cast<int>(status);
    answer.response.headers = std::move(transfer.headers);
    return answer;
}

} // namespace qf
