#include "fakes/github/fake_github.h"

#include "fakes/github/child_process.h"

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

namespace qf::fakes {

namespace {

constexpr const char* kJSON = "application/json; charset=utf-8";
constexpr const char* kDocs = "https://docs.github.com/rest";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string json(const QJsonArray& array) {
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string formDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> form;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            form.emplace(formDecode(pair.substr(0, eq)),
                         eq == std::string::npos ? std::string() : formDecode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return form;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) {
            out += '&';
        }
        out += key + '=' + QUrl::toPercentEncoding(q(value)).toStdString();
    }
    return out;
}

std::vector<std::string> splitScopes(const std::string& text) {
    std::vector<std::string> scopes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(" ,", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            scopes.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return scopes;
}

std::string joinScopes(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& scope : scopes) {
        out += (out.empty() ? "" : ",") + scope;
    }
    return out;
}

// GitHub's rule for owner and repository names as they may stand in a path.
bool isValidName(const std::string& name) {
    static const std::regex pattern("[A-Za-z0-9._-]+");
    return std::regex_match(name, pattern) && name != "." && name != "..";
}

// A minimal environment for git, independent of the test's own git settings.
std::vector<std::string> gitEnvironment(const std::string& home,
                                        std::vector<std::string> extra = {}) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env{
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + home,
        "LANG=C",
        "GIT_CONFIG_NOSYSTEM=1",
        "GIT_CONFIG_GLOBAL=/dev/null",
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// GitHub refuses pushes that create or change workflows with an OAuth token lacking the
// workflow scope.
constexpr const char* kPreReceiveHook = R"(#!/bin/sh
[ "$FAKE_GITHUB_WORKFLOW_SCOPE" = 1 ] && exit 0
zero=0000000000000000000000000000000000000000
status=0
while read -r old new ref; do
    [ "$new" = "$zero" ] && continue
    for commit in $(git rev-list "$new" --not --all); do
        files=$(git diff-tree -r --root --no-commit-id --name-only "$commit" -- .github/workflows)
        for file in $files; do
            echo "refusing to allow an OAuth App to create or update workflow \`$file\` without \`workflow\` scope" >&2
            status=1
        done
    done
done
exit $status
)";

} // namespace

struct FakeGitHub::Answer {
    Answer() = default;
    Answer(int status, std::string body, std::string contentType = kJSON)
        : status(status)
        , body(std::move(body))
        , contentType(std::move(contentType)) {}

    int status = 200;
    std::string body;
    std::string contentType = kJSON;
    std::vector<std::pair<std::string, std::string>> headers;

    static Answer of(int status, const QJsonObject& object) { return {status, json(object)}; }
    static Answer message(int status, const char* text) {
        return of(status, {{"message", text}, {"documentation_url", kDocs}});
    }
};

std::optional<std::string> GitHubRecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) {
            return value;
        }
    }
    return std::nullopt;
}

FakeGitHub::FakeGitHub() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fake-github-XXXXXX"));
    if (!dir.isValid()) {
        throw std::runtime_error("fake GitHub: cannot create its folder");
    }
    dir.setAutoRemove(false);
    root_ = dir.path().toStdString();
    std::filesystem::create_directories(root_ + "/repos");
}

FakeGitHub::~FakeGitHub() {
    wakeAll();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void FakeGitHub::install(httplib::Server& server) {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, {});
    });
    server.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
        std::string body;
        reader([&](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        handle(request, response, body);
    });
}

void FakeGitHub::wakeAll() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void FakeGitHub::addUser(const std::string& login) {
    std::lock_guard lock(mutex_);
    users_[lower(login)] = User{login, nextID_++};
}

std::int64_t FakeGitHub::userID(const std::string& login) const {
    std::lock_guard lock(mutex_);
    return users_.at(lower(login)).id;
}

std::string FakeGitHub::addToken(const std::string& login, std::vector<std::string> scopes) {
    std::string token;
    {
        std::lock_guard lock(mutex_);
        token = newToken();
    }
    addToken(token, login, std::move(scopes));
    return token;
}

void FakeGitHub::addToken(const std::string& token, const std::string& login,
                          std::vector<std::string> scopes) {
    std::lock_guard lock(mutex_);
    if (!users_.count(lower(login))) {
        throw std::invalid_argument("fake GitHub: no user " + login);
    }
    tokens_[token] = Token{lower(login), std::move(scopes)};
}

void FakeGitHub::addOrganization(const std::string& login,
                                 const std::vector<std::string>& members) {
    std::lock_guard lock(mutex_);
    Organization org{login, nextID_++, {}};
    for (const auto& member : members) {
        org.members.push_back(lower(member));
    }
    organizations_.push_back(std::move(org));
}

void FakeGitHub::addRepository(const std::string& owner, const std::string& name, bool isPrivate) {
    std::lock_guard lock(mutex_);
    createRepositoryLocked(owner, name, isPrivate);
}

std::optional<FakeRepository> FakeGitHub::repository(const std::string& owner,
                                                     const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = repos_.find(lower(owner + "/" + name));
    if (it == repos_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeGitHub::setClientID(const std::string& clientID) {
    std::lock_guard lock(mutex_);
    clientID_ = clientID;
}

void FakeGitHub::setDeviceTiming(std::int64_t interval, std::int64_t expiresIn) {
    std::lock_guard lock(mutex_);
    interval_ = interval;
    expiresIn_ = expiresIn;
}

void FakeGitHub::setSlowDownNamesInterval(bool names) {
    std::lock_guard lock(mutex_);
    slowDownNamesInterval_ = names;
}

void FakeGitHub::setAutoApprove(const std::string& login) {
    std::lock_guard lock(mutex_);
    autoApprove_ = login;
}

std::string FakeGitHub::lastUserCode() const {
    std::lock_guard lock(mutex_);
    return lastUserCode_;
}

std::string FakeGitHub::lastDeviceCode() const {
    std::lock_guard lock(mutex_);
    return lastDeviceCode_;
}

void FakeGitHub::approve(const std::string& userCode, const std::string& login) {
    std::lock_guard lock(mutex_);
    if (!users_.count(lower(login))) {
        throw std::invalid_argument("fake GitHub: no user " + login);
    }
    for (auto& [code, device] : deviceCodes_) {
        if (device.userCode == userCode && device.state == DeviceState::pending) {
            device.state = DeviceState::approved;
            device.approvedLogin = lower(login);
            return;
        }
    }
    throw std::invalid_argument("fake GitHub: no pending user code " + userCode);
}

void FakeGitHub::deny(const std::string& userCode) {
    std::lock_guard lock(mutex_);
    for (auto& [code, device] : deviceCodes_) {
        if (device.userCode == userCode && device.state == DeviceState::pending) {
            device.state = DeviceState::denied;
            return;
        }
    }
    throw std::invalid_argument("fake GitHub: no pending user code " + userCode);
}

void FakeGitHub::advanceClock(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    clockOffset_ += duration;
}

void FakeGitHub::injectFault(GitHubFault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

std::vector<GitHubRecordedRequest> FakeGitHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeGitHub::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::chrono::steady_clock::time_point FakeGitHub::now() const {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(clockOffset_);
}

std::string FakeGitHub::newToken() {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937_64 random(std::random_device{}() ^ ++counter_);
    std::string token = "gho_";
    for (int i = 0; i < 36; ++i) {
        token += alphabet[random() % (sizeof alphabet - 1)];
    }
    return token;
}

void FakeGitHub::handle(const httplib::Request& request, httplib::Response& response,
                        const std::string& body) {
    GitHubRecordedRequest recorded;
    std::string host = request.get_header_value("Host");
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.back() != ']') {
        host.resize(colon);
    }
    recorded.host = lower(host);
    recorded.method = request.method;
    recorded.path = request.path;
    if (const auto mark = request.target.find('?'); mark != std::string::npos) {
        recorded.query = request.target.substr(mark + 1);
    }
    for (const auto& [key, value] : request.headers) {
        if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" &&
            key != "LOCAL_PORT") {
            recorded.headers.emplace_back(key, value);
        }
    }
    recorded.body = body;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
    }
    const auto fault = takeFault(recorded);
    if (fault && !fault->carryOut && applyFault(*fault, request, response)) {
        return;
    }

    Answer answer;
    if (recorded.host == kWebHost) {
        answer = routeWeb(recorded);
    } else if (recorded.host == kAPIHost) {
        answer = routeAPI(recorded);
    } else {
        answer = {421, "Misdirected Request\n", "text/plain"};
    }
    if (fault && fault->carryOut && applyFault(*fault, request, response)) {
        return;
    }
    response.status = answer.status;
    for (const auto& [key, value] : answer.headers) {
        response.set_header(key, value);
    }
    response.set_content(answer.body, answer.contentType);
}

std::optional<GitHubFault> FakeGitHub::takeFault(const GitHubRecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto matches = [&](const GitHubFault& f) {
        return (f.host.empty() || f.host == request.host) &&
               (f.method.empty() || f.method == request.method) &&
               (f.path.empty() || f.path == request.path);
    };
    const auto it = std::find_if(faults_.begin(), faults_.end(), matches);
    if (it == faults_.end()) {
        return std::nullopt;
    }
    const GitHubFault fault = *it;
    if (it->times > 0 && --it->times == 0) {
        faults_.erase(it);
    }
    return fault;
}

bool FakeGitHub::applyFault(const GitHubFault& fault, const httplib::Request& request,
                            httplib::Response& response) {
    if (fault.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, fault.delay, [this] { return woken_; });
    }
    if (fault.dropConnection && fault.carryOut && request.ssl != nullptr) {
        // Close the connection under the TLS layer: the client gets no answer at all.
        ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
        return true;
    }
    if (fault.dropConnection) {
        // Headers go out, then the connection closes with the promised body missing.
        response.set_content_provider(1024, "application/json",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
    }
    if (fault.status != 0) {
        response.status = fault.status;
        response.set_content(fault.body, fault.contentType);
        return true;
    }
    return false;
}

FakeGitHub::Answer FakeGitHub::routeWeb(const GitHubRecordedRequest& request) {
    if (request.method == "POST" && request.path == "/login/device/code") {
        return deviceCode(request);
    }
    if (request.method == "POST" && request.path == "/login/oauth/access_token") {
        return accessToken(request);
    }
    static const std::regex git(
        "/([^/]+)/([^/]+?)(?:\\.git)?/(info/refs|git-upload-pack|git-receive-pack)");
    std::smatch match;
    if (std::regex_match(request.path, match, git)) {
        return gitSmartHTTP(request, match[1], match[2], match[3]);
    }
    return {404, "Not Found\n", "text/plain"};
}

FakeGitHub::Answer FakeGitHub::deviceCode(const GitHubRecordedRequest& request) {
    const auto form = parseForm(request.body);
    const auto client = form.find("client_id");
    std::lock_guard lock(mutex_);
    if (client == form.end() || client->second.empty() ||
        (!clientID_.empty() && client->second != clientID_)) {
        return {404, json(QJsonObject{{"error", "Not Found"}})};
    }
    std::mt19937_64 random(std::random_device{}() ^ ++counter_);
    static constexpr char letters[] = "BCDFGHJKLMNPQRSTVWXZ0123456789";
    std::string userCode;
    for (int i = 0; i < 8; ++i) {
        userCode += (i == 4 ? "-" : "") + std::string(1, letters[random() % (sizeof letters - 1)]);
    }
    char deviceCode[41];
    for (int i = 0; i < 40; ++i) {
        deviceCode[i] = "0123456789abcdef"[random() % 16];
    }
    deviceCode[40] = '\0';

    DeviceCode device;
    device.userCode = userCode;
    device.clientID = client->second;
    if (const auto scope = form.find("scope"); scope != form.end()) {
        device.scopes = splitScopes(scope->second);
    }
    device.interval = interval_;
    device.issued = device.lastPoll = now();
    device.expires = device.issued + std::chrono::seconds(expiresIn_);
    if (!autoApprove_.empty()) {
        device.state = DeviceState::approved;
        device.approvedLogin = lower(autoApprove_);
    }
    deviceCodes_[deviceCode] = device;
    lastUserCode_ = userCode;
    lastDeviceCode_ = deviceCode;

    const std::string verification = std::string("https://") + kWebHost + "/login/device";
    // Like GitHub, JSON only for clients that ask for it.
    if (request.header("Accept").value_or("").find("application/json") == std::string::npos) {
        return {200,
                formEncode({{"device_code", deviceCode},
                            {"expires_in", std::to_string(expiresIn_)},
                            {"interval", std::to_string(interval_)},
                            {"user_code", userCode},
                            {"verification_uri", verification}}),
                "application/x-www-form-urlencoded; charset=utf-8"};
    }
    return Answer::of(200, {{"device_code", deviceCode},
                            {"user_code", q(userCode)},
                            {"verification_uri", q(verification)},
                            {"expires_in", static_cast<qint64>(expiresIn_)},
                            {"interval", static_cast<qint64>(interval_)}});
}

FakeGitHub::Answer FakeGitHub::accessToken(const GitHubRecordedRequest& request) {
    const auto form = parseForm(request.body);
    const auto field = [&](const char* key) {
        const auto it = form.find(key);
        return it == form.end() ? std::string() : it->second;
    };
    const auto error = [](const char* code, const char* description) {
        return Answer::of(
            200, {{"error", code},
                  {"error_description", description},
                  {"error_uri", "https://docs.github.com/developers/apps/"
                                "authorizing-oauth-apps#error-codes-for-the-device-flow"}});
    };

    std::lock_guard lock(mutex_);
    const std::string client = field("client_id");
    if (client.empty() || (!clientID_.empty() && client != clientID_)) {
        return error("incorrect_client_credentials",
                     "The client_id and/or client_secret passed are incorrect.");
    }
    if (field("grant_type") != "urn:ietf:params:oauth:grant-type:device_code") {
        return error("unsupported_grant_type", "The grant type is not supported.");
    }
    const auto it = deviceCodes_.find(field("device_code"));
    if (it == deviceCodes_.end() || it->second.state == DeviceState::consumed ||
        it->second.clientID != client) {
        return error("incorrect_device_code", "The device_code provided is not valid.");
    }
    DeviceCode& device = it->second;
    const auto at = now();
    if (at >= device.expires) {
        return error("expired_token", "The device_code has expired.");
    }
    if (device.state == DeviceState::denied) {
        return error("access_denied", "The authorization request was denied.");
    }
    if (at - device.lastPoll < std::chrono::seconds(device.interval)) {
        device.interval += 5;
        device.lastPoll = at;
        QJsonObject answer{
            {"error", "slow_down"},
            {"error_description", "Too many requests have been made in the same timeframe."},
            {"error_uri", "https://docs.github.com/developers/apps/"
                          "authorizing-oauth-apps#error-codes-for-the-device-flow"}};
        if (slowDownNamesInterval_) {
            answer.insert("interval", static_cast<qint64>(device.interval));
        }
        return Answer::of(200, answer);
    }
    device.lastPoll = at;
    if (device.state == DeviceState::pending) {
        return error("authorization_pending", "The authorization request is still pending.");
    }
    device.state = DeviceState::consumed;
    const std::string token = newToken();
    tokens_[token] = Token{device.approvedLogin, device.scopes};
    return Answer::of(200, {{"access_token", q(token)},
                            {"token_type", "bearer"},
                            {"scope", q(joinScopes(device.scopes))}});
}

std::optional<FakeGitHub::Token>
FakeGitHub::bearerToken(const GitHubRecordedRequest& request) const {
    const std::string header = request.header("Authorization").value_or("");
    std::string token;
    if (startsWithNoCase(header, "Bearer ")) {
        token = header.substr(7);
    } else if (startsWithNoCase(header, "token ")) {
        token = header.substr(6);
    } else {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(token);
    if (it == tokens_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Called with the lock held.
bool FakeGitHub::canSee(const std::string& login, const std::string& owner) const {
    if (lower(owner) == login) {
        return true;
    }
    return std::any_of(organizations_.begin(), organizations_.end(), [&](const auto& org) {
        return lower(org.login) == lower(owner) && contains(org.members, login);
    });
}

FakeGitHub::Answer FakeGitHub::routeAPI(const GitHubRecordedRequest& request) {
    if (request.header("User-Agent").value_or("").empty()) {
        return {403,
                "Request forbidden by administrative rules. Please make sure your request has a "
                "User-Agent header (https://docs.github.com/en/rest/overview/resources-in-the-"
                "rest-api#user-agent-required). Check https://developer.github.com for other "
                "possible causes.\n",
                "text/plain; charset=utf-8"};
    }
    const bool hasAuthorization = request.header("Authorization").has_value();
    const auto token = bearerToken(request);
    if (!token) {
        return Answer::message(401,
                               hasAuthorization ? "Bad credentials" : "Requires authentication");
    }

    static const std::regex repoPath("/repos/([^/]+)/([^/]+)");
    static const std::regex orgReposPath("/orgs/([^/]+)/repos");
    std::smatch match;
    if (request.method == "GET" && request.path == "/user") {
        std::lock_guard lock(mutex_);
        const User& user = users_.at(token->login);
        return Answer::of(200,
                          {{"login", q(user.login)},
                           {"id", static_cast<qint64>(user.id)},
                           {"node_id", q("U_" + std::to_string(user.id))},
                           {"type", "User"},
                           {"site_admin", false},
                           {"name", QJsonValue::Null},
                           {"html_url", q(std::string("https://") + kWebHost + "/" + user.login)}});
    }
    if (request.method == "GET" && request.path == "/user/orgs") {
        std::lock_guard lock(mutex_);
        QJsonArray orgs;
        for (const auto& org : organizations_) {
            if (contains(org.members, token->login)) {
                orgs.append(QJsonObject{
                    {"login", q(org.login)},
                    {"id", static_cast<qint64>(org.id)},
                    {"url", q(std::string("https://") + kAPIHost + "/orgs/" + org.login)},
                    {"description", QJsonValue::Null}});
            }
        }
        return {200, json(orgs)};
    }
    if (request.method == "GET" && std::regex_match(request.path, match, repoPath)) {
        std::lock_guard lock(mutex_);
        const auto it = repos_.find(lower(match[1].str() + "/" + match[2].str()));
        if (it == repos_.end() || (it->second.isPrivate && !canSee(token->login, match[1]))) {
            return Answer::message(404, "Not Found");
        }
        return {200, repositoryJSON(it->second)};
    }
    if (request.method == "POST" && request.path == "/user/repos") {
        return createRepository(request, *token, {});
    }
    if (request.method == "POST" && std::regex_match(request.path, match, orgReposPath)) {
        return createRepository(request, *token, match[1]);
    }
    return Answer::message(404, "Not Found");
}

FakeGitHub::Answer FakeGitHub::createRepository(const GitHubRecordedRequest& request,
                                                const Token& token, const std::string& org) {
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return Answer::message(400, "Problems parsing JSON");
    }
    const QJsonObject body = document.object();
    if (!body.value("name").isString()) {
        return Answer::of(422, {{"message", "Repository creation failed."},
                                {"errors", QJsonArray{QJsonObject{{"resource", "Repository"},
                                                                  {"code", "missing_field"},
                                                                  {"field", "name"}}}},
                                {"documentation_url", kDocs}});
    }
    if (body.contains("private") && !body.value("private").isBool()) {
        return Answer::message(422,
                               "Invalid request.\n\nFor 'properties/private', is not a boolean.");
    }
    const std::string name = body.value("name").toString().toStdString();
    const bool isPrivate = body.value("private").toBool(false);

    std::lock_guard lock(mutex_);
    std::string owner;
    if (org.empty()) {
        owner = users_.at(token.login).login;
    } else {
        const auto it = std::find_if(organizations_.begin(), organizations_.end(),
                                     [&](const auto& o) { return lower(o.login) == lower(org); });
        if (it == organizations_.end()) {
            return Answer::message(404, "Not Found");
        }
        if (!contains(it->members, token.login)) {
            return Answer::message(
                403, "You need admin access to the organization before adding a repository to it.");
        }
        owner = it->login;
    }
    if (!isValidName(name)) {
        return Answer::of(422, {{"message", "Repository creation failed."},
                                {"errors", QJsonArray{QJsonObject{{"resource", "Repository"},
                                                                  {"code", "custom"},
                                                                  {"field", "name"},
                                                                  {"message", "name is invalid"}}}},
                                {"documentation_url", kDocs}});
    }
    if (repos_.count(lower(owner + "/" + name))) {
        return Answer::of(
            422, {{"message", "Repository creation failed."},
                  {"errors",
                   QJsonArray{QJsonObject{{"resource", "Repository"},
                                          {"code", "custom"},
                                          {"field", "name"},
                                          {"message", "name already exists on this account"}}}},
                  {"documentation_url", kDocs}});
    }
    const FakeRepository& created = createRepositoryLocked(owner, name, isPrivate);
    Answer answer{201, repositoryJSON(created)};
    answer.headers.emplace_back("Location", std::string("https://") + kAPIHost + "/repos/" +
                                                created.owner + "/" + created.name);
    return answer;
}

// Called with the lock held.
FakeRepository& FakeGitHub::createRepositoryLocked(const std::string& owner,
                                                   const std::string& name, bool isPrivate) {
    if (!isValidName(owner) || !isValidName(name)) {
        throw std::invalid_argument("fake GitHub: invalid repository name " + owner + "/" + name);
    }
    FakeRepository repo;
    repo.owner = owner;
    repo.name = name;
    repo.isPrivate = isPrivate;
    repo.htmlURL = std::string("https://") + kWebHost + "/" + owner + "/" + name;
    repo.gitDirectory = root_ + "/repos/" + lower(owner) + "/" + lower(name) + ".git";
    const ChildResult init =
        runChild({"git", "init", "--quiet", "--bare", "--initial-branch=main", repo.gitDirectory},
                 gitEnvironment(root_));
    if (init.exitCode != 0) {
        throw std::runtime_error("fake GitHub: git init failed: " + init.error);
    }
    const std::string hook = repo.gitDirectory + "/hooks/pre-receive";
    std::ofstream(hook) << kPreReceiveHook;
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return repos_[lower(owner + "/" + name)] = std::move(repo);
}

std::string FakeGitHub::repositoryJSON(const FakeRepository& repo) const {
    const bool isOrg = std::any_of(organizations_.begin(), organizations_.end(),
                                   [&](const auto& o) { return o.login == repo.owner; });
    const std::string fullName = repo.owner + "/" + repo.name;
    return json(QJsonObject{
        {"name", q(repo.name)},
        {"full_name", q(fullName)},
        {"private", repo.isPrivate},
        {"visibility", repo.isPrivate ? "private" : "public"},
        {"owner", QJsonObject{{"login", q(repo.owner)}, {"type", isOrg ? "Organization" : "User"}}},
        {"html_url", q(repo.htmlURL)},
        {"clone_url", q(std::string("https://") + kWebHost + "/" + fullName + ".git")},
        {"url", q(std::string("https://") + kAPIHost + "/repos/" + fullName)},
        {"default_branch", "main"},
        {"description", QJsonValue::Null}});
}

FakeGitHub::Answer FakeGitHub::gitSmartHTTP(const GitHubRecordedRequest& request,
                                            const std::string& owner, const std::string& name,
                                            const std::string& service) {
    // git sends its first request without credentials and answers the challenge with the
    // user name and password of the remote address (the token is the password).
    const std::string authorization = request.header("Authorization").value_or("");
    std::optional<Token> token;
    if (startsWithNoCase(authorization, "Basic ")) {
        const QByteArray decoded =
            QByteArray::fromBase64(QByteArray::fromStdString(authorization.substr(6)));
        const qsizetype colon = decoded.indexOf(':');
        if (colon >= 0) {
            std::lock_guard lock(mutex_);
            const auto it = tokens_.find(decoded.mid(colon + 1).toStdString());
            if (it != tokens_.end()) {
                token = it->second;
            }
        }
    }
    if (!token) {
        Answer challenge{401, "Invalid username or password.\n", "text/plain"};
        challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"GitHub\"");
        return challenge;
    }

    FakeRepository repo;
    {
        std::lock_guard lock(mutex_);
        const auto it = repos_.find(lower(owner + "/" + name));
        if (it == repos_.end() || !canSee(token->login, owner)) {
            return {404, "Repository not found.\n", "text/plain"};
        }
        repo = it->second;
    }
    if (!contains(token->scopes, "repo")) {
        return {403, "Permission to " + repo.owner + "/" + repo.name + ".git denied.\n",
                "text/plain"};
    }

    const std::string pathInfo =
        "/repos/" + lower(repo.owner) + "/" + lower(repo.name) + ".git/" + service;
    std::vector<std::string> cgi{
        "GIT_PROJECT_ROOT=" + root_,
        "GIT_HTTP_EXPORT_ALL=1",
        "PATH_INFO=" + pathInfo,
        "REQUEST_METHOD=" + request.method,
        "QUERY_STRING=" + request.query,
        "CONTENT_TYPE=" + request.header("Content-Type").value_or(""),
        "CONTENT_LENGTH=" + std::to_string(request.body.size()),
        "REMOTE_USER=" + token->login,
        "REMOTE_ADDR=127.0.0.1",
        std::string("FAKE_GITHUB_WORKFLOW_SCOPE=") +
            (contains(token->scopes, "workflow") ? "1" : "0"),
    };
    if (const auto protocol = request.header("Git-Protocol")) {
        cgi.push_back("GIT_PROTOCOL=" + *protocol);
    }
    // The server has already undone any Content-Encoding of the body.
    const ChildResult result =
        runChild({"git", "http-backend"}, gitEnvironment(root_, std::move(cgi)), request.body);

    // A CGI answer: header lines, an empty line, the body.
    Answer answer{200, {}, "application/octet-stream"};
    const std::string& out = result.output;
    size_t position = 0;
    for (;;) {
        const size_t end = out.find('\n', position);
        if (end == std::string::npos) {
            return {500, "git http-backend gave no answer: " + result.error, "text/plain"};
        }
        std::string line = out.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            break;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        const size_t start = line.find_first_not_of(' ', colon + 1);
        const std::string value = start == std::string::npos ? std::string() : line.substr(start);
        if (lower(key) == "status") {
            answer.status = std::atoi(value.c_str());
        } else if (lower(key) == "content-type") {
            answer.contentType = value;
        } else {
            answer.headers.emplace_back(key, value);
        }
    }
    answer.body = out.substr(position);
    return answer;
}

} // namespace qf::fakes
