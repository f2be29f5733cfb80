#include "awsapi/aws_error.h"

#include "awsapi/xml_document.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qf::awsapi {

namespace {

QString composeMessage(const QString& code, const QString& message) {
    return message.isEmpty() ? code : code + QStringLiteral(": ") + message;
}

// "aws.protocoltests.restjson#FooError:http://internal.amazon.com/..." gives "FooError".
QString normaliseCode(QString code) {
    code = code.trimmed();
    if (const auto colon = code.indexOf(QLatin1Char(':')); colon >= 0) {
        code.truncate(colon);
    }
    if (const auto hash = code.lastIndexOf(QLatin1Char('#')); hash >= 0) {
        code.remove(0, hash + 1);
    }
    return code;
}

QString jsonText(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return {};
}

QString reasonPhrase(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 409:
        return QStringLiteral("Conflict");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return {};
    }
}

struct ErrorFields {
    QString code;
    QString message;
    QString requestId;
};

// <ErrorResponse><Error><Code/><Message/></Error><RequestId/></ErrorResponse>, or the older
// <Response><Errors><Error>...</Error></Errors><RequestID/></Response>.
std::optional<ErrorFields> fromXml(const QByteArray& body) {
    const auto document = XmlDocument::parse(body, nullptr);
    if (!document) {
        return std::nullopt;
    }
    const XmlElement root = document->root();
    std::optional<XmlElement> error;
    if (root.localName() == QLatin1String("ErrorResponse")) {
        error = root.child("Error");
    } else if (root.localName() == QLatin1String("Response")) {
        if (auto errors = root.child("Errors")) {
            error = errors->child("Error");
        }
    }
    if (!error) {
        return std::nullopt;
    }
    ErrorFields fields;
    if (auto code = error->child("Code")) {
        fields.code = normaliseCode(code->text());
    }
    if (auto message = error->child("Message")) {
        fields.message = message->text().trimmed();
    }
    for (const char* name : {"RequestId", "RequestID"}) {
        if (auto id = root.child(name); id && fields.requestId.isEmpty()) {
            fields.requestId = id->text().trimmed();
        }
    }
    return fields;
}

} // namespace

AWSServiceError::AWSServiceError(QString service, QString operation, int httpStatus, QString code,
                                 QString serviceMessage, QString requestId)
    : MessageError(composeMessage(code, serviceMessage))
    , service_(std::move(service))
    , operation_(std::move(operation))
    , httpStatus_(httpStatus)
    , code_(std::move(code))
    , serviceMessage_(std::move(serviceMessage))
    , requestId_(std::move(requestId)) {}

AWSDecodingError::AWSDecodingError(const QString& service, const QString& operation,
                                   const QString& reason)
    : MessageError(QStringLiteral("Could not read the answer of %1 %2: %3.")
                       .arg(service, operation, reason)) {}

AWSServiceError parseServiceError(const QString& service, const QString& operation,
                                  const HTTPAnswer& answer) {
    const int status = answer.response.statusCode.value_or(0);
    ErrorFields fields;
    if (auto xml = fromXml(answer.body)) {
        fields = *xml;
    } else {
        const QJsonDocument json = QJsonDocument::fromJson(answer.body);
        const QJsonObject object = json.isObject() ? json.object() : QJsonObject();
        if (auto header = answer.response.header("x-amzn-ErrorType")) {
            fields.code = normaliseCode(QString::fromUtf8(*header));
        }
        if (fields.code.isEmpty()) {
            fields.code = normaliseCode(jsonText(object, {"__type", "code", "Code"}));
        }
        // IAM Identity Center OIDC answers in OAuth's shape: error and error_description.
        fields.message = jsonText(object, {"message", "Message", "error_description"});
    }
    if (fields.requestId.isEmpty()) {
        for (const char* name : {"x-amzn-RequestId", "x-amz-request-id"}) {
            if (auto id = answer.response.header(name)) {
                fields.requestId = QString::fromUtf8(*id).trimmed();
                break;
            }
        }
    }
    if (fields.code.isEmpty()) {
        fields.code = QString::number(status);
        if (fields.message.isEmpty()) {
            fields.message = reasonPhrase(status);
        }
    }
    return AWSServiceError(service, operation, status, fields.code, fields.message,
                           fields.requestId);
}

} // namespace qf::awsapi
