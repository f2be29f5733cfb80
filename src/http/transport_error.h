#pragma once

#include "model/errors.h"

namespace qf {

// A request that did not get an answer: no connection, a time-out, a TLS failure, an answer too
// large or a request that cannot be sent. what() is the transport's own description.
class TransportError : public MessageError {
public:
    TransportError(int curlCode, const QString& description)
        : MessageError(description)
        , curlCode_(curlCode) {}

    // libcurl's CURLcode for the failure.
    int curlCode() const { return curlCode_; }

private:
    int curlCode_;
};

} // namespace qf
