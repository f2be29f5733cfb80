#include "fakes/aws/fake_aws_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <thread>

namespace qf::fakes {

namespace {

std::vector<std::string> serverNames(const std::string& address) {
    std::vector<std::string> names;
    for (const auto& name : FakeAWS::certificateHostNames()) {
        names.push_back(name.toStdString());
    }
    names.push_back(address);
    return names;
}

bool isPseudoHeader(const std::string& name) {
    // httplib files the peer's addresses among the headers.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

} // namespace

void FakeAWSHandler::install(httplib::Server& server) {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
}

void FakeAWSHandler::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
}

void FakeAWSHandler::serve(const httplib::Request& request, httplib::Response& response) {
    FakeHTTPRequest fakeRequest;
    fakeRequest.method = QByteArray::fromStdString(request.method);
    fakeRequest.target = QByteArray::fromStdString(request.target);
    for (const auto& [name, value] : request.headers) {
        if (!isPseudoHeader(name)) {
            fakeRequest.headers.emplace_back(QByteArray::fromStdString(name),
                                             QByteArray::fromStdString(value));
        }
    }
    fakeRequest.body = QByteArray::fromStdString(request.body);

    const FakeHTTPResponse answer = aws_.handle(fakeRequest);
    if (answer.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, answer.delay, [this] { return released_; });
    }
    if (answer.dropConnection) {
        // Close the connection under the TLS layer: the client gets no answer at all.
        if (request.ssl != nullptr) {
            ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        }
        return;
    }
    response.status = answer.status;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : answer.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            contentType = value.toStdString();
        } else {
            response.set_header(name.toStdString(), value.toStdString());
        }
    }
    response.set_content(answer.body.toStdString(), contentType);
}

FakeAWSServer::FakeAWSServer(FakeAWSState seed, std::string address,
                             const TestCertificateAuthority& ca)
    : aws_(std::move(seed))
    , address_(std::move(address))
    , tls_(serverNames(address_), ca)
    , handler_(aws_) {
    handler_.install(tls_.server());
}

FakeAWSServer::~FakeAWSServer() {
    stop();
}

void FakeAWSServer::start(int port) {
    tls_.start(port, address_);
}

void FakeAWSServer::stop() {
    handler_.release();
    tls_.stop();
}

std::string FakeAWSServer::endpointUrl() const {
    return "https://" + tls_.address() + ":" + std::to_string(tls_.port());
}

std::vector<std::string> FakeAWSServer::connectToEntries() const {
    std::vector<std::string> entries;
    for (const auto& name : FakeAWS::certificateHostNames()) {
        entries.push_back(tls_.connectTo(name.toStdString(), 443));
    }
    return entries;
}

} // namespace qf::fakes
