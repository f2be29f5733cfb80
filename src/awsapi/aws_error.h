#pragma once

#include "http/http_client.h"
#include "model/errors.h"

#include <QString>

namespace qf::awsapi {

// An AWS service answered an operation with an error. what() reads "CODE: message" (or just
// the code when AWS gave no message).
class AWSServiceError : public MessageError {
public:
    AWSServiceError(QString service, QString operation, int httpStatus, QString code,
                    QString serviceMessage, QString requestId);

    const QString& service() const { return service_; }     // e.g. "Organizations"
    const QString& operation() const { return operation_; } // e.g. "DescribeOrganization"
    int httpStatus() const { return httpStatus_; }
    const QString& code() const { return code_; } // e.g. "AWSOrganizationsNotInUseException"
    const QString& serviceMessage() const { return serviceMessage_; } // AWS's own text
    const QString& requestId() const { return requestId_; }           // empty when not given

private:
    QString service_;
    QString operation_;
    int httpStatus_;
    QString code_;
    QString serviceMessage_;
    QString requestId_;
};

// An answer that could not be read: not HTTP, too large, malformed, truncated or hostile.
// The text never quotes the answer (it may carry credentials).
class AWSDecodingError : public MessageError {
public:
    AWSDecodingError(const QString& service, const QString& operation, const QString& reason);
};

// A client that cannot be built: an unusable region or endpoint override.
class AWSConfigurationError : public MessageError {
public:
    explicit AWSConfigurationError(QString message)
        : MessageError(std::move(message)) {}
};

// Reads the error of a non-2xx answer in any of the three wire protocols: a query
// ErrorResponse document, the x-amzn-ErrorType header, or a JSON body with __type, code or
// Code. Codes are normalised ("ns#Code:uri" gives "Code"); without a usable code the HTTP
// status stands in for it.
AWSServiceError parseServiceError(const QString& service, const QString& operation,
                                  const HTTPAnswer& answer);

} // namespace qf::awsapi
