/*
 * Answers HTTP requests, given as FakeHTTPRequest values, the way STS, IAM, Organizations and the
 * IAM Identity Center OIDC and portal services would, all from one shared FakeAWSState.
 * FakeAWS::handle records each request and calls handleLocked under the mutex. handleLocked picks
 * a service from the Host header, or from the request's content for an address host, and decodes
 * parameters for that service's protocol. It then applies any fault queued for the operation,
 * checks the SigV4 signature against the seeded keys, and runs the service handler, turning a
 * thrown ServiceError into that protocol's error shape. Seeding and inspection methods change or
 * copy the state under the same mutex, and paths under /_fake/ let another program drive them over
 * HTTP.
 */
#include "fakes/aws/fake_aws.h"

#include "fakes/aws/fake_aws_services.h"
#include "fakes/aws/fake_aws_wire.h"
#include "fakes/aws/sigv4_verifier.h"
#include "model/project_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace qf::fakes {

using detail::Call;
using detail::Protocol;
using detail::Service;
using detail::ServiceError;

// --- FakeHTTPRequest / FakeHTTPResponse

namespace {

// Names compare case-insensitively and the first match wins, so a header sent twice yields only
// its first value.
std::optional<QByteArray> findHeader(const FakeHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

// Shares findHeader with the response, so lookups on requests and responses behave the same.
std::optional<QByteArray> FakeHTTPRequest::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

QByteArray FakeHTTPRequest::path() const {
    // Everything before the first '?', or the whole target when there is none: "/token?x=1" gives
    // "/token".
    const auto q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray FakeHTTPRequest::query() const {
    const auto q = target.indexOf('?');
    // Everything after the first '?', or empty when there is none: "/a?b=c" gives "b=c".
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

std::optional<QByteArray> FakeHTTPResponse::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

// --- FakeFault

namespace {

// Sets only the kind; every other field keeps the default FakeFault declares, and each factory
// below fills the fields its kind uses.
FakeFault fault(FakeFault::Kind kind) {
    FakeFault made;
    made.kind = kind;
    return made;
}

} // namespace

// With no status, handleLocked keeps the status that makeError picks for the code.
FakeFault FakeFault::error(QString code, QString message, std::optional<int> status) {
    auto made = fault(Kind::error);
    made.code = std::move(code);
    made.message = std::move(message);
    made.status = status;
    return made;
}

FakeFault FakeFault::throttling() {
    return fault(Kind::throttling);
}

// handleLocked turns only 500 and 503 into a service error body; any other status gets a plain
// HTML error page.
FakeFault FakeFault::serverError(int status) {
    auto made = fault(Kind::serverError);
    made.status = status;
    return made;
}

// Makes the answer a dropped connection before the request is handled at all.
FakeFault FakeFault::dropConnection() {
    return fault(Kind::dropConnection);
}

// Unlike dropConnection, the request is handled and changes state first; only the answer is lost.
FakeFault FakeFault::dropAnswer() {
    return fault(Kind::dropAnswer);
}

// Nothing waits here: handleLocked copies the wait into FakeHTTPResponse::delay for whoever sends
// the answer.
FakeFault FakeFault::delay(std::chrono::milliseconds wait) {
    auto made = fault(Kind::delay);
    made.wait = wait;
    return made;
}

// The edit runs on the finished response after all other handling, error answers included.
FakeFault FakeFault::rewrite(std::function<void(FakeHTTPResponse&)> edit) {
    auto made = fault(Kind::rewrite);
    made.rewriteAnswer = std::move(edit);
    return made;
}

// --- routing and answers

namespace {

// The service a request is for, with the region the host names. authenticate fills an empty region
// from the credential scope.
struct Route {
    Service service;
    QString region; // empty: not told by the host
};

// Lowercases the host and drops its port: "STS.amazonaws.com:443" gives "sts.amazonaws.com" and
// "[::1]:8443" gives "::1". A bare host with several colons, such as "::1", is returned whole,
// since its last colon is no port separator.
QString hostWithoutPort(QString host) {
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('['))) {
        return host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    }
    const auto colon = host.lastIndexOf(QLatin1Char(':'));
    return colon < 0 || host.count(QLatin1Char(':')) > 1 ? host : host.left(colon);
}

// The global STS and IAM hosts and the Organizations host map to us-east-1. Otherwise a regional
// host such as "oidc.eu-west-1.amazonaws.com" matches with prefix "oidc" and region "eu-west-1".
// Anything else gives no route.
std::optional<Route> routeByHost(const QString& host) {
    static const QRegularExpression regional(
        QStringLiteral(R"(^(sts|oidc|portal\.sso)\.([a-z]{2}(?:-[a-z]+)+-\d+)\.amazonaws\.com$)"));
    if (host == QLatin1String("sts.amazonaws.com")) {
        return Route{Service::sts, QStringLiteral("us-east-1")};
    }
    if (host == QLatin1String("iam.amazonaws.com")) {
        return Route{Service::iam, QStringLiteral("us-east-1")};
    }
    if (host == QLatin1String("organizations.us-east-1.amazonaws.com")) {
        return Route{Service::organizations, QStringLiteral("us-east-1")};
    }
    const auto match = regional.match(host);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto prefix = match.captured(1);
    // The pattern admits only three prefixes, so whatever is neither sts nor oidc is portal.sso.
    const auto service = prefix == QLatin1String("sts")    ? Service::sts
                         : prefix == QLatin1String("oidc") ? Service::ssoOidc
                                                           : Service::ssoPortal;
    return Route{service, match.captured(2)};
}

// Counts as an address: "localhost", four dot-separated groups of one to three digits, or anything
// with a colon (IPv6 once hostWithoutPort has dropped the brackets). Only these fall back to
// content routing; an unknown name gets a 404.
bool isAddressHost(const QString& host) {
    static const QRegularExpression ipv4(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    return host == QLatin1String("localhost") || host.contains(QLatin1Char(':')) ||
           ipv4.match(host).hasMatch();
}

// An endpoint override names no service: tell it from the request itself.
std::optional<Route> routeByContent(const FakeHTTPRequest& request) {
    // The checks go in order: Organizations' x-amz-target prefix, then the OIDC and portal REST
    // paths, then the form's Version, which tells STS from IAM. STS, OIDC and portal routes leave
    // the region empty, while IAM and Organizations are fixed to us-east-1.
    const auto path = request.path();
    if (request.header("x-amz-target")
            .value_or(QByteArray())
            .startsWith("AWSOrganizationsV20161128.")) {
        return Route{Service::organizations, QStringLiteral("us-east-1")};
    }
    if (path == "/client/register" || path == "/device_authorization" || path == "/token") {
        return Route{Service::ssoOidc, {}};
    }
    if (path == "/federation/credentials") {
        return Route{Service::ssoPortal, {}};
    }
    // Parses the body as a form even for non-form requests; a body without Version matches neither
    // version and gives no route.
    const auto version = wire::parseForm(request.body)[QStringLiteral("Version")];
    if (version == QLatin1String("2011-06-15")) {
        return Route{Service::sts, {}};
    }
    if (version == QLatin1String("2010-05-08")) {
        return Route{Service::iam, QStringLiteral("us-east-1")};
    }
    return std::nullopt;
}

// A response with a single Content-Type header; callers append any further headers.
FakeHTTPResponse textAnswer(int status, const QByteArray& contentType, const QByteArray& body) {
    FakeHTTPResponse response;
    response.status = status;
    response.headers = {{"Content-Type", contentType}};
    response.body = body;
    return response;
}

// Serializes the body compactly and adds the x-amzn-RequestId header that every JSON answer
// carries.
FakeHTTPResponse jsonAnswer(int status, const QJsonObject& body, const QByteArray& contentType,
                            const QString& requestId) {
    FakeHTTPResponse response =
        textAnswer(status, contentType, QJsonDocument(body).toJson(QJsonDocument::Compact));
    response.headers.emplace_back("x-amzn-RequestId", requestId.toLatin1());
    return response;
}

// Shapes a ServiceError for the service's protocol. The query protocol gets an XML ErrorResponse
// and the JSON protocol a __type/Message object. REST JSON gets an OAuth-style body for OIDC and a
// namespaced __type for the portal.
FakeHTTPResponse errorAnswer(Service service, const ServiceError& error, const QString& requestId) {
    const auto& info = detail::info(service);
    switch (info.protocol) {
    // Type is Receiver for statuses of 500 and above and Sender otherwise, so a 403 reports
    // Sender.
    case Protocol::query: {
        const auto xml = wire::serialize(
            wire::XmlNode(
                QStringLiteral("ErrorResponse"),
                {wire::XmlNode(QStringLiteral("Error"),
                               {wire::XmlNode(QStringLiteral("Type"),
                                              error.status >= 500 ? QStringLiteral("Receiver")
                                                                  : QStringLiteral("Sender")),
                                wire::XmlNode(QStringLiteral("Code"), error.code),
                                wire::XmlNode(QStringLiteral("Message"), error.message)}),
                 wire::XmlNode(QStringLiteral("RequestId"), requestId)}),
            QString::fromLatin1(info.xmlNamespace));
        auto response = textAnswer(error.status, "text/xml", xml);
        response.headers.emplace_back("x-amzn-RequestId", requestId.toLatin1());
        return response;
    }
    case Protocol::json: {
        QJsonObject body{{"__type", error.code}, {"Message", error.message}};
        // Reason appears only when the error carries one.
        if (error.reason) {
            body.insert("Reason", *error.reason);
        }
        return jsonAnswer(error.status, body, "application/x-amz-json-1.1", requestId);
    }
    case Protocol::restJson:
        break;
    }
    if (service == Service::ssoOidc) {
        // The code travels only in x-amzn-ErrorType; the body is OAuth-shaped.
        auto response =
            jsonAnswer(error.status,
                       {{"error", detail::errorDefaults(service, error.code).oauthError},
                        {"error_description", error.message}},
                       "application/json", requestId);
        // handle reads the error code back from the text before the first ':' of this header.
        response.headers.emplace_back(
            "x-amzn-ErrorType",
            (error.code +
             QStringLiteral(":http://internal.amazon.com/coral/com.amazonaws.sso.oidc/"))
                .toLatin1());
        return response;
    }
    // Only the portal reaches this point. Its code is prefixed with a namespace and '#', and
    // handle keeps only the part after the last '#' when it records the code.
    return jsonAnswer(
        error.status,
        {{"message", error.message},
         {"__type", QStringLiteral("com.amazonaws.switchboard.portal#") + error.code}},
        "application/json", requestId);
}

// STS and IAM answer "Throttling"; every other service answers "TooManyRequestsException".
QString throttlingCode(Service service) {
    switch (service) {
    case Service::sts:
    case Service::iam:
        return QStringLiteral("Throttling");
    default:
        return QStringLiteral("TooManyRequestsException");
    }
}

// Only 503 maps to the unavailable codes. handleLocked calls this only for 500 or 503, so 500 is
// the one status that gets the internal-failure code.
QString serverErrorCode(Service service, int status) {
    const bool unavailable = status == 503;
    switch (service) {
    case Service::sts:
        return unavailable ? QStringLiteral("ServiceUnavailable")
                           : QStringLiteral("InternalFailure");
    case Service::iam:
        return unavailable ? QStringLiteral("ServiceUnavailable")
                           : QStringLiteral("ServiceFailure");
    case Service::organizations:
        return unavailable ? QStringLiteral("ServiceUnavailableException")
                           : QStringLiteral("ServiceException");
    default:
        return unavailable ? QStringLiteral("ServiceUnavailableException")
                           : QStringLiteral("InternalServerException");
    }
}

// The code of a refusal of this kind in the service's protocol family.
QString authCode(Service service, const char* queryCode, const char* jsonCode) {
    return QString::fromLatin1(detail::info(service).protocol == Protocol::query ? queryCode
                                                                                 : jsonCode);
}

// Checks a SigV4-signed request step by step and returns the first refusal, or nullopt with caller
// set to the matching key. Key and token come before scope, date and signature, so an unknown key
// reports InvalidClientTokenId even when its signature is also wrong. route.region may be filled
// from the credential scope.
std::optional<ServiceError> authenticate(Service service, Route& route,
                                         const FakeHTTPRequest& request, const FakeAWSState& state,
                                         const QDateTime& now, const FakeAccessKey*& caller) {
    const auto refuse = [&](const char* queryCode, const char* jsonCode,
                            const QString& message = {}) {
        return detail::makeError(service, authCode(service, queryCode, jsonCode), message);
    };
    const auto header = request.header("authorization");
    if (!header) {
        return refuse("MissingAuthenticationToken", "MissingAuthenticationTokenException");
    }
    const auto authorization = sigv4::parseAuthorization(*header);
    if (!authorization) {
        return refuse("IncompleteSignature", "IncompleteSignatureException",
                      QStringLiteral("Authorization header requires 'Credential', "
                                     "'SignedHeaders' and 'Signature' parameters."));
    }
    const auto* key = state.accessKey(authorization->accessKeyId);
    const auto token = request.header("x-amz-security-token");
    // The key must exist and the token must match it exactly. A temporary key sent without the
    // header, a long-term key sent with one, or a different token all count as an unknown client.
    if (key == nullptr || key->sessionToken.has_value() != token.has_value() ||
        (token && QString::fromUtf8(*token) != *key->sessionToken)) {
        return refuse("InvalidClientTokenId", "UnrecognizedClientException");
    }
    if (!authorization->signedHeaders.contains(QStringLiteral("host"))) {
        return refuse("IncompleteSignature", "IncompleteSignatureException",
                      QStringLiteral("'Host' or ':authority' must be a 'SignedHeader' in the AWS "
                                     "Authorization."));
    }
    const auto signingName = QString::fromLatin1(detail::info(service).signingName);
    if (authorization->service != signingName) {
        return refuse("SignatureDoesNotMatch", "InvalidSignatureException",
                      QStringLiteral("Credential should be scoped to correct service: '%1'. ")
                          .arg(signingName));
    }
    // When the host names a region, the scope must name the same one: a request to sts.eu-west-1
    // signed for us-east-1 is refused.
    if (route.region.isEmpty()) {
        route.region = authorization->region; // an endpoint override: trust the scope
    } else if (authorization->region != route.region) {
        return refuse("SignatureDoesNotMatch", "InvalidSignatureException",
                      QStringLiteral("Credential should be scoped to a valid region. "));
    }
    const auto amzDate = QString::fromLatin1(request.header("x-amz-date").value_or(QByteArray()));
    // Parses the basic ISO form in UTC; a missing or malformed header leaves the time invalid,
    // which is refused just below.
    auto signedAt = QDateTime::fromString(amzDate, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    signedAt.setTimeSpec(Qt::UTC);
    if (!signedAt.isValid()) {
        return refuse("IncompleteSignature", "IncompleteSignatureException",
                      QStringLiteral("Authorization header requires existence of either a "
                                     "'X-Amz-Date' or a 'Date' header."));
    }
    // The first eight characters, the day, must equal the date in the credential scope.
    if (amzDate.left(8) != authorization->date) {
        return refuse("SignatureDoesNotMatch", "InvalidSignatureException",
                      QStringLiteral("Date in Credential scope does not match YYYYMMDD from "
                                     "ISO-8601 version of date from HTTP: '%1' != '%2', from '%3'.")
                          .arg(authorization->date, amzDate.left(8), amzDate));
    }
    const auto format = [](const QDateTime& t) {
        return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    };
    // Allows 15 minutes of skew either way, measured against the fake's own clock so setClock can
    // drive these checks: a request signed 16 minutes before now is refused as expired.
    if (signedAt < now.addSecs(-15 * 60)) {
        return refuse("SignatureDoesNotMatch", "InvalidSignatureException",
                      QStringLiteral("Signature expired: %1 is now earlier than %2 (%3 - 15 min.)")
                          .arg(amzDate, format(now.addSecs(-15 * 60)), format(now)));
    }
    if (signedAt > now.addSecs(15 * 60)) {
        return refuse("SignatureDoesNotMatch", "InvalidSignatureException",
                      QStringLiteral("Signature not yet current: %1 is still later than %2 (%3 + "
                                     "15 min.)")
                          .arg(amzDate, format(now.addSecs(15 * 60)), format(now)));
    }
    // The signature is recomputed with the stored secret. This comes after the time checks, so a
    // stale request reports the time rather than the signature.
    if (sigv4::expectedSignature(request, *authorization, amzDate, key->secretAccessKey) !=
        authorization->signature) {
        return refuse("SignatureDoesNotMatch", "InvalidSignatureException");
    }
    // Expiry is checked last, and a key that expires exactly at now already counts as expired.
    if (key->expiration && *key->expiration <= now) {
        return refuse("ExpiredToken", "ExpiredTokenException");
    }
    caller = key;
    return std::nullopt;
}

// Maps a REST method and path to an operation name, with the method compared in upper case. Any
// other pair gives an empty name.
QString restOperation(const FakeHTTPRequest& request) {
    const auto path = request.path();
    const auto method = request.method.toUpper();
    if (method == "POST" && path == "/client/register") {
        return QStringLiteral("RegisterClient");
    }
    if (method == "POST" && path == "/device_authorization") {
        return QStringLiteral("StartDeviceAuthorization");
    }
    if (method == "POST" && path == "/token") {
        return QStringLiteral("CreateToken");
    }
    if (method == "GET" && path == "/federation/credentials") {
        return QStringLiteral("GetRoleCredentials");
    }
    return {};
}

// The record flattened for /_fake/requests; the raw request is left out.
QJsonObject recordJson(const RecordedRequest& record) {
    return {{"host", record.host},
            {"service", record.service},
            {"operation", record.operation},
            {"accessKeyId", record.accessKeyId},
            {"parameters", record.parameters},
            {"status", record.status},
            {"errorCode", record.errorCode},
            {"time", record.time.toString(Qt::ISODateWithMs)}};
}

} // namespace

// --- FakeAWS

FakeAWS::FakeAWS()
    : FakeAWS(FakeAWSState{}) {}

// The default clock reads the system UTC time until setClock replaces it.
FakeAWS::FakeAWS(FakeAWSState seed)
    : state_(std::move(seed))
    , clock_([] { return QDateTime::currentDateTimeUtc(); }) {}

// Converting to UTC keeps the comparisons with signed times right even when a replacement clock
// returns local time.
QDateTime FakeAWS::now() const {
    return clock_().toUTC();
}

// Control paths return before the lock is taken and are never recorded; the methods control calls
// each take the lock themselves.
FakeHTTPResponse FakeAWS::handle(const FakeHTTPRequest& request) {
    if (request.path().startsWith("/_fake/")) {
        return control(request);
    }
    std::lock_guard lock(mutex_);
    RecordedRequest record;
    record.request = request;
    record.time = now();
    record.host = QString::fromLatin1(request.header("host").value_or(QByteArray()));
    auto response = handleLocked(request, record);
    // As AWS does: clients correct their clock by it.
    response.headers.emplace_back("Date", wire::httpDate(record.time));
    // A dropped connection records status 0, since the client never sees a status.
    record.status = response.dropConnection ? 0 : response.status;
    // The error code comes from x-amzn-ErrorType for OIDC, otherwise from the XML Code element for
    // query errors, otherwise from the JSON __type after its last '#': "ns#Code" gives "Code".
    if (response.status >= 300 && !response.dropConnection) {
        if (const auto type = response.header("x-amzn-ErrorType")) {
            record.errorCode = QString::fromLatin1(type->left(type->indexOf(':')));
        } else {
            const auto json = QJsonDocument::fromJson(response.body).object();
            static const QRegularExpression xmlCode(QStringLiteral("<Code>([^<]*)</Code>"));
            const auto match = xmlCode.match(QString::fromUtf8(response.body));
            record.errorCode =
                match.hasMatch()
                    ? match.captured(1)
                    : json.value(QLatin1String("__type")).toString().section(QLatin1Char('#'), -1);
        }
    }
    // Every non-control request is recorded, including unknown hosts and refusals.
    requests_.push_back(std::move(record));
    return response;
}

FakeHTTPResponse FakeAWS::handleLocked(const FakeHTTPRequest& request, RecordedRequest& record) {
    // Runs with mutex_ held by handle and fills record's service, parameters, operation and access
    // key as it learns them.
    const QString requestId = wire::requestId();
    const QString host = hostWithoutPort(record.host);
    static const QRegularExpression devicePage(
        QStringLiteral(R"(^device\.sso\.[a-z0-9-]+\.amazonaws\.com$)"));
    // The device verification page is answered with static HTML before any routing; approval
    // happens only through the control calls.
    if (devicePage.match(host).hasMatch()) {
        return textAnswer(200, "text/html; charset=utf-8",
                          "<!doctype html><title>Authorize request</title>"
                          "<p>The fake AWS approves device authorizations through its control "
                          "calls.</p>");
    }
    auto route = routeByHost(host);
    // Content routing applies only to address hosts; a name that is not known gets the 404 below.
    if (!route && isAddressHost(host)) {
        route = routeByContent(request);
    }
    if (!route) {
        return textAnswer(404, "text/plain",
                          "No fake AWS service answers for host " + record.host.toUtf8() + "\n");
    }
    const Service service = route->service;
    // The service's info gives its protocol, API version, XML namespace and signing name, all used
    // below.
    const auto& info = detail::info(service);
    record.service = QString::fromLatin1(info.name);

    // Decode the parameters and tell the operation.
    Call call{state_, now(), service, route->region, {}, request, nullptr, {}, {}, {}};
    QString unknownOperation;
    switch (info.protocol) {
    case Protocol::query: {
        // The whole form is copied into the record, so Action, Version and every parameter are
        // visible to tests.
        call.form = wire::parseForm(request.body);
        for (const auto& [key, value] : call.form) {
            record.parameters.insert(key, value);
        }
        call.operation = call.form[QStringLiteral("Action")];
        // A wrong Version or an unknown Action is only noted here and answered after the body
        // checks.
        if (call.form[QStringLiteral("Version")] != QLatin1String(info.apiVersion) ||
            !detail::knowsOperation(service, call.operation)) {
            unknownOperation = QStringLiteral("InvalidAction");
        }
        break;
    }
    case Protocol::json: {
        const auto target =
            QString::fromLatin1(request.header("x-amz-target").value_or(QByteArray()));
        record.parameters.insert(QStringLiteral("X-Amz-Target"), target);
        // The operation is the target after its first '.', so
        // "AWSOrganizationsV20161128.ListAccounts" gives "ListAccounts". A target without that
        // prefix is unknown even if its suffix names a known operation.
        call.operation = target.section(QLatin1Char('.'), 1);
        if (!target.startsWith(QLatin1String("AWSOrganizationsV20161128.")) ||
            !detail::knowsOperation(service, call.operation)) {
            unknownOperation = QStringLiteral("UnknownOperationException");
        }
        break;
    }
    case Protocol::restJson:
        // REST parameters come from the query string and the bearer-token header, and the JSON
        // body is added below.
        call.operation = restOperation(request);
        call.query = wire::parseQuery(request.query());
        for (const auto& [key, value] : call.query) {
            record.parameters.insert(key, value);
        }
        // The bearer token is recorded so tests can see which token a portal call carried.
        if (const auto token = request.header("x-amz-sso_bearer_token")) {
            record.parameters.insert(QStringLiteral("x-amz-sso_bearer_token"),
                                     QString::fromUtf8(*token));
        }
        if (!detail::knowsOperation(service, call.operation)) {
            unknownOperation = QStringLiteral("UnknownOperationException");
        }
        break;
    }
    // A JSON or REST body, when present, must be a JSON object. A bad body is refused with
    // SerializationException ahead of the unknown-operation answer, and a good body's members are
    // copied into the record.
    if (info.protocol != Protocol::query && !request.body.isEmpty()) {
        QJsonParseError error{};
        const auto document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return errorAnswer(
                service,
                {QStringLiteral("SerializationException"),
                 QStringLiteral("Start of structure or map found where not expected."), 400,
                 std::nullopt},
                requestId);
        }
        call.json = document.object();
        for (auto it = call.json.begin(); it != call.json.end(); ++it) {
            record.parameters.insert(it.key(), it.value());
        }
    }
    if (!unknownOperation.isEmpty()) {
        return errorAnswer(
            service,
            detail::makeError(service, unknownOperation,
                              QStringLiteral("Could not find operation %1 for "
                                             "version %2")
                                  .arg(call.operation, QLatin1String(info.apiVersion))),
            requestId);
    }
    // Set only once the operation is known, so requests that fail before this point are recorded
    // with an empty operation.
    record.operation = call.operation;

    // Injected faults come first: they stand for AWS failing before it looks at the request.
    std::chrono::milliseconds delay{0};
    std::function<void(FakeHTTPResponse&)> rewrite;
    bool dropAnswer = false;
    // Only the front fault of an operation's queue acts. While its skip is above zero, each call
    // decrements skip and passes untouched; after that each call applies the fault. A positive
    // remaining count pops it on reaching zero, while a count of zero or less never does. With
    // times 2 and skip 1: the first call passes, the next two fault, the fourth passes.
    const auto faulted = faults_.find(call.operation);
    if (faulted != faults_.end() && !faulted->second.empty() && faulted->second.front().skip > 0) {
        --faulted->second.front().skip;
    } else if (auto it = faulted; it != faults_.end() && !it->second.empty()) {
        auto& pending = it->second.front();
        // Copied because pop_front may destroy the queued entry.
        const FakeFault fault = pending.fault;
        if (pending.remaining > 0 && --pending.remaining == 0) {
            it->second.pop_front();
        }
        switch (fault.kind) {
        // Faults that replace the answer return here, before authentication, so they fire even for
        // unsigned requests.
        case FakeFault::Kind::error: {
            auto error = detail::makeError(service, fault.code, fault.message);
            error.status = fault.status.value_or(error.status);
            return errorAnswer(service, error, requestId);
        }
        case FakeFault::Kind::throttling:
            return errorAnswer(service, detail::makeError(service, throttlingCode(service)),
                               requestId);
        case FakeFault::Kind::serverError: {
            const int status = fault.status.value_or(500);
            // 500 and 503 become proper service errors; any other status gets a bare HTML page
            // that the services' error parsers will not recognise.
            if (status == 500 || status == 503) {
                return errorAnswer(service,
                                   detail::makeError(service, serverErrorCode(service, status)),
                                   requestId);
            }
            return textAnswer(status, "text/html",
                              "<html><body><h1>" + QByteArray::number(status) +
                                  " Server Error</h1></body></html>\n");
        }
        case FakeFault::Kind::dropConnection: {
            FakeHTTPResponse dropped;
            dropped.dropConnection = true;
            return dropped;
        }
        // These three let normal handling run, and their effects are applied to the response at
        // the end.
        case FakeFault::Kind::dropAnswer:
            dropAnswer = true;
            break;
        case FakeFault::Kind::delay:
            delay = fault.wait;
            break;
        case FakeFault::Kind::rewrite:
            rewrite = fault.rewriteAnswer;
            break;
        }
    }

    FakeHTTPResponse response;
    try {
        // A service with an empty signing name skips authentication and runs with no caller.
        if (info.signingName[0] != '\0') {
            if (auto refusal =
                    authenticate(service, *route, request, state_, call.now, call.caller)) {
                // Thrown so a refusal goes through the same catch as the handlers' errors.
                throw *refusal;
            }
            // authenticate may have taken the region from the credential scope.
            call.region = route->region;
            record.accessKeyId = call.caller->accessKeyId;
        }
        switch (service) {
        case Service::sts:
        case Service::iam: {
            const auto result =
                service == Service::sts ? detail::handleSTS(call) : detail::handleIAM(call);
            // Wraps the handler's result in an element named after the operation plus "Response",
            // followed by ResponseMetadata; a handler returning nothing yields only the metadata.
            wire::XmlNode root(call.operation + QStringLiteral("Response"));
            if (result) {
                root.add(*result);
            }
            root.add(wire::XmlNode(QStringLiteral("ResponseMetadata"),
                                   {wire::XmlNode(QStringLiteral("RequestId"), requestId)}));
            response = textAnswer(200, "text/xml",
                                  wire::serialize(root, QString::fromLatin1(info.xmlNamespace)));
            response.headers.emplace_back("x-amzn-RequestId", requestId.toLatin1());
            break;
        }
        case Service::organizations:
            // JSON handlers return the whole body object, which is sent with status 200.
            response = jsonAnswer(200, detail::handleOrganizations(call),
                                  "application/x-amz-json-1.1", requestId);
            break;
        case Service::ssoOidc:
            response = jsonAnswer(200, detail::handleSSOOIDC(call), "application/json", requestId);
            break;
        case Service::ssoPortal:
            response =
                jsonAnswer(200, detail::handleSSOPortal(call), "application/json", requestId);
            break;
        }
    } catch (const ServiceError& error) {
        // Handlers refuse by throwing ServiceError, which becomes the protocol's error answer.
        response = errorAnswer(service, error, requestId);
    }
    // Delay, drop and rewrite apply to success and error answers alike. dropAnswer drops the
    // connection only after the handler has changed the state.
    response.delay = delay;
    response.dropConnection = dropAnswer;
    if (rewrite) {
        rewrite(response);
    }
    return response;
}

// --- seeding and inspection

QString FakeAWS::addAccount(const QString& name, const QString& email, std::optional<QString> id) {
    std::lock_guard lock(mutex_);
    FakeAccount account;
    if (id) {
        account.id = *id;
    } else {
        // A generated id is "1" followed by 11 random digits, drawn again until unused. A given id
        // that already exists throws instead.
        do {
            account.id = QStringLiteral("1") + wire::randomDigits(11);
        } while (state_.account(account.id) != nullptr);
    }
    if (state_.account(account.id) != nullptr) {
        throw std::invalid_argument("account " + account.id.toStdString() + " exists already");
    }
    account.name = name;
    account.email = email;
    // The join time comes from the fake's clock, so setClock controls it.
    account.joinedTimestamp = now();
    state_.accounts.push_back(account);
    return account.id;
}

QString FakeAWS::createOrganization(const QString& managementAccountId) {
    std::lock_guard lock(mutex_);
    auto* account = state_.account(managementAccountId);
    // An account that is already in an organization cannot found a new one.
    if (account == nullptr || account->organizationId) {
        throw std::invalid_argument("no account outside an organization: " +
                                    managementAccountId.toStdString());
    }
    // The new id is "o-" plus ten random lowercase letters or digits, with feature set "ALL".
    FakeOrganization organization{QStringLiteral("o-") + wire::randomLowerAlnum(10),
                                  managementAccountId, QStringLiteral("ALL")};
    account->organizationId = organization.id;
    state_.organizations.push_back(organization);
    return organization.id;
}

void FakeAWS::joinOrganization(const QString& accountId, const QString& organizationId) {
    std::lock_guard lock(mutex_);
    auto* account = state_.account(accountId);
    if (account == nullptr || state_.organization(organizationId) == nullptr) {
        throw std::invalid_argument("unknown account or organization");
    }
    // Overwrites any organization the account belonged to before.
    account->organizationId = organizationId;
    account->joinedMethod = QStringLiteral("INVITED");
}

FakeKeys FakeAWS::addRootKey(const QString& accountId) {
    std::lock_guard lock(mutex_);
    if (state_.account(accountId) == nullptr) {
        throw std::invalid_argument("unknown account " + accountId.toStdString());
    }
    FakeAccessKey key;
    // Keys are "AKIA" plus 16 random characters; no session token is set, so the key counts as
    // long-term in authenticate.
    key.accessKeyId = QStringLiteral("AKIA") + wire::randomUpperAlnum(16);
    key.secretAccessKey = wire::randomBase64(30);
    key.accountId = accountId;
    key.arn = "arn:aws:iam::" + accountId + ":root";
    // A root key's user id is the account id itself, where user keys get an "AIDA" id.
    key.userId = accountId;
    key.isRoot = true;
    state_.accessKeys.push_back(key);
    return {key.accessKeyId, key.secretAccessKey, std::nullopt};
}

FakeKeys FakeAWS::addUserKey(const QString& accountId, const QString& userName) {
    std::lock_guard lock(mutex_);
    if (state_.account(accountId) == nullptr) {
        throw std::invalid_argument("unknown account " + accountId.toStdString());
    }
    FakeAccessKey key;
    key.accessKeyId = QStringLiteral("AKIA") + wire::randomUpperAlnum(16);
    key.secretAccessKey = wire::randomBase64(30);
    key.accountId = accountId;
    key.arn = "arn:aws:iam::" + accountId + ":user/" + userName;
    key.userId = QStringLiteral("AIDA") + wire::randomUpperAlnum(17);
    state_.accessKeys.push_back(key);
    return {key.accessKeyId, key.secretAccessKey, std::nullopt};
}

void FakeAWS::addSSOInstance(FakeSSOInstance instance) {
    std::lock_guard lock(mutex_);
    state_.ssoInstances.push_back(std::move(instance));
}

// Replaces the plan stored as the default; the overload below stores one plan per account name,
// replacing any earlier one for that name.
void FakeAWS::setCreateAccountPlan(CreateAccountPlan plan) {
    std::lock_guard lock(mutex_);
    state_.defaultCreateAccountPlan = std::move(plan);
}

void FakeAWS::setCreateAccountPlan(const QString& accountName, CreateAccountPlan plan) {
    std::lock_guard lock(mutex_);
    state_.createAccountPlans[accountName] = std::move(plan);
}

// Lets a test edit the state directly while no request is being handled.
void FakeAWS::modify(const std::function<void(FakeAWSState&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

// Returns a copy, so callers read it without holding the lock.
FakeAWSState FakeAWS::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<FakeDeviceAuthorization> FakeAWS::deviceAuthorizations() const {
    std::lock_guard lock(mutex_);
    return state_.deviceAuthorizations;
}

namespace {

// An unknown user code throws invalid_argument, which control turns into a 400 answer.
FakeDeviceAuthorization& existingDevice(FakeAWSState& state, const QString& code) {
    auto* device = state.deviceAuthorization(code);
    if (device == nullptr) {
        throw std::invalid_argument("no device authorization " + code.toStdString());
    }
    return *device;
}

} // namespace

void FakeAWS::approveDeviceAuthorization(const QString& userCode, const QString& userName) {
    std::lock_guard lock(mutex_);
    auto& device = existingDevice(state_, userCode);
    // Approval also records the user name, which the pending authorization did not have.
    device.state = DeviceAuthorizationState::approved;
    device.userName = userName;
}

void FakeAWS::denyDeviceAuthorization(const QString& userCode) {
    std::lock_guard lock(mutex_);
    existingDevice(state_, userCode).state = DeviceAuthorizationState::denied;
}

void FakeAWS::expireDeviceAuthorization(const QString& userCode) {
    std::lock_guard lock(mutex_);
    existingDevice(state_, userCode).state = DeviceAuthorizationState::expired;
}

// Adds to the remaining count, so repeated calls accumulate.
void FakeAWS::slowDownDeviceAuthorization(const QString& userCode, int times) {
    std::lock_guard lock(mutex_);
    existingDevice(state_, userCode).slowDownsLeft += times;
}

// A times of 0 adds nothing, and a negative times keeps the fault until clearFaults. A negative
// skip counts as 0, and faults for one operation act one after another in queue order.
void FakeAWS::inject(const QString& operation, FakeFault fault, int times, int skip) {
    if (times == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    faults_[operation].push_back({std::move(fault), times, std::max(skip, 0)});
}

void FakeAWS::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<RecordedRequest> FakeAWS::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Matches the recorded operation exactly.
std::vector<RecordedRequest> FakeAWS::requests(const QString& operation) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& record : requests_) {
        if (record.operation == operation) {
            matching.push_back(record);
        }
    }
    return matching;
}

void FakeAWS::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Later requests and seeding timestamps read the new clock.
void FakeAWS::setClock(std::function<QDateTime()> now) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now);
}

QStringList FakeAWS::certificateHostNames() {
    QStringList names = {QStringLiteral("sts.amazonaws.com"), QStringLiteral("iam.amazonaws.com"),
                         QStringLiteral("organizations.us-east-1.amazonaws.com")};
    for (const auto& region : knownRegionList()) {
        for (const char* service : {"sts.", "oidc.", "portal.sso.", "device.sso."}) {
            names.append(QLatin1String(service) + region + QStringLiteral(".amazonaws.com"));
        }
    }
    return names;
}

// --- control calls of the program: /_fake/...

FakeHTTPResponse FakeAWS::control(const FakeHTTPRequest& request) {
    // A missing or non-object body reads as an empty object. Answers are {"ok": ...} on success or
    // a 400 {"error": ...}.
    const auto path = request.path();
    const auto body = QJsonDocument::fromJson(request.body).object();
    const auto ok = [](const QJsonValue& value = QJsonValue(true)) {
        return textAnswer(200, "application/json",
                          QJsonDocument(QJsonObject{{"ok", value}}).toJson(QJsonDocument::Compact));
    };
    const auto refuse = [](const QString& message) {
        return textAnswer(
            400, "application/json",
            QJsonDocument(QJsonObject{{"error", message}}).toJson(QJsonDocument::Compact));
    };
    try {
        if (path == "/_fake/state") {
            // state() copies under the lock, and the copy is serialized after the lock is
            // released.
            return textAnswer(200, "application/json", QJsonDocument(state().toJson()).toJson());
        }
        if (path == "/_fake/requests") {
            QJsonArray list;
            for (const auto& record : requests()) {
                list.append(recordJson(record));
            }
            return textAnswer(200, "application/json", QJsonDocument(list).toJson());
        }
        if (path.startsWith("/_fake/device-authorizations/")) {
            const auto action = path.mid(QByteArrayLiteral("/_fake/device-authorizations/").size());
            QStringList codes;
            // Without a userCode, the action applies to every pending authorization and the answer
            // lists their codes. With none pending, nothing happens and the list is empty, even
            // for an unknown action.
            if (body.contains(QLatin1String("userCode"))) {
                codes.append(body.value(QLatin1String("userCode")).toString());
            } else {
                for (const auto& device : deviceAuthorizations()) {
                    if (device.state == DeviceAuthorizationState::pending) {
                        codes.append(device.userCode);
                    }
                }
            }
            for (const auto& code : codes) {
                if (action == "approve") {
                    approveDeviceAuthorization(code, body.value(QLatin1String("userName"))
                                                         .toString(QStringLiteral("fern-user")));
                } else if (action == "deny") {
                    denyDeviceAuthorization(code);
                } else if (action == "expire") {
                    expireDeviceAuthorization(code);
                } else if (action == "slow-down") {
                    // times defaults to 1.
                    slowDownDeviceAuthorization(code, body.value(QLatin1String("times")).toInt(1));
                } else {
                    return refuse(QStringLiteral("unknown action ") + QString::fromLatin1(action));
                }
            }
            return ok(QJsonArray::fromStringList(codes));
        }
        // DELETE clears all faults; any other method adds one.
        if (path == "/_fake/faults" && request.method == "DELETE") {
            clearFaults();
            return ok();
        }
        if (path == "/_fake/faults") {
            const auto operation = body.value(QLatin1String("operation")).toString();
            const auto kind = body.value(QLatin1String("kind")).toString();
            // times defaults to 1. Rewrite faults cannot be made through this call.
            const int times = body.value(QLatin1String("times")).toInt(1);
            FakeFault fault;
            if (kind == QLatin1String("error")) {
                const auto status = body.value(QLatin1String("status"));
                // An error's status stays empty unless the body gives a number.
                fault = FakeFault::error(body.value(QLatin1String("code")).toString(),
                                         body.value(QLatin1String("message")).toString(),
                                         status.isDouble() ? std::optional<int>(status.toInt())
                                                           : std::nullopt);
            } else if (kind == QLatin1String("throttling")) {
                fault = FakeFault::throttling();
            } else if (kind == QLatin1String("serverError")) {
                // A missing status means 500.
                fault = FakeFault::serverError(body.value(QLatin1String("status")).toInt(500));
            } else if (kind == QLatin1String("dropConnection")) {
                fault = FakeFault::dropConnection();
            } else if (kind == QLatin1String("dropAnswer")) {
                fault = FakeFault::dropAnswer();
            } else if (kind == QLatin1String("delay")) {
                fault = FakeFault::delay(
                    std::chrono::milliseconds(body.value(QLatin1String("delayMs")).toInt()));
            } else {
                return refuse(QStringLiteral("unknown fault kind ") + kind);
            }
            // The kind is checked before the operation, so a bad kind is reported first.
            if (operation.isEmpty()) {
                return refuse(QStringLiteral("a fault needs an operation"));
            }
            inject(operation, fault, times);
            return ok();
        }
    } catch (const std::exception& error) {
        // Seeding methods throw invalid_argument for unknown codes, which become 400 answers here.
        return refuse(QString::fromUtf8(error.what()));
    }
    // Any other /_fake/ path gets a 404.
    return textAnswer(404, "application/json", R"({"error":"unknown control call"})");
}

} // namespace qf::fakes
