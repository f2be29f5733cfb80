#pragma once

// Shared by the fuzz targets: the libFuzzer entry point, how an input becomes answers of a fake
// server or texts, and the check that only the expected errors come out.

#include "awsapi/service_client.h"
#include "http/http_client.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qf::fuzz {

// Reports a broken promise of the code under test and aborts, which both libFuzzer and the
// corpus runner count as a failure.
[[noreturn]] void fail(const char* what, const char* detail = "");

// With QF_FUZZ_TRACE set in the environment, prints how a call ended ("ok" or the error), so
// that a new seed can be checked to reach what it is meant to.
void trace(const char* what, const char* outcome);

// The input's first byte chooses among `count` cases; the rest is the case's input.
struct Choice {
    int index;
    QByteArray rest;
};
Choice choose(const std::uint8_t* data, std::size_t size, int count);

// The input's first line names one of `count` cases (`nameOf` gives their names) and the rest is
// the case's input, so that inputs stay readable and keep their meaning when cases are added.
// A first line that names none chooses by the input's first byte instead: no input is wasted.
Choice choose(const std::uint8_t* data, std::size_t size, int count,
              const std::function<const char*(int)>& nameOf);

// The input cut at every `separator` into at most `maxParts` parts (the last part keeps any
// further separators); missing parts are empty.
std::vector<QByteArray> splitParts(const QByteArray& input, const QByteArray& separator,
                                   int maxParts);

// The same bytes read as UTF-16 code units in host order, lone surrogates and all (an odd
// trailing byte is dropped).
QString utf16Text(const QByteArray& bytes);

// A fake server whose answers come from the input: answers separated by a line "~~~", each a
// status line, optional "Name: value" header lines ended by an empty line, and the body:
//
//     400
//     x-amzn-ErrorType: ThrottlingException
//
//     {"message":"slow down"}
//
// A status line that is not an integer gives a response without an HTTP status. Without an
// empty line after the status line, the rest is the body. The last answer repeats until
// `maxRequests` requests were made; after that every request fails as a transport error.
class ScriptedServer : public HTTPClient {
public:
    explicit ScriptedServer(const QByteArray& script, int maxRequests = 64);

    HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const override;

    // The answer to the latest request; nothing before the first one or after the server
    // stopped answering.
    std::optional<HTTPAnswer> lastAnswer() const;

private:
    std::vector<HTTPAnswer> answers_;
    int maxRequests_;
    mutable std::mutex mutex_;
    mutable int requests_ = 0;
    mutable std::optional<HTTPAnswer> last_;
};

// AWS client options over `server`: a fixed clock, no endpoint overrides from the environment,
// retries that never sleep.
awsapi::ClientOptions clientOptions(std::shared_ptr<const HTTPClient> server);

// Runs `call`; a failure of one of the `Allowed` types is an accepted outcome, any other
// exception breaks the promise that hostile input only ever gives those errors.
template <typename... Allowed, typename Call>
bool survives(const char* what, Call&& call) {
    try {
        call();
        trace(what, "ok");
        return true;
    } catch (const std::exception& error) {
        if ((... || (dynamic_cast<const Allowed*>(&error) != nullptr))) {
            trace(what, error.what());
            return false;
        }
        fail(what, (std::string(typeid(error).name()) + ": " + error.what()).c_str());
    } catch (...) {
        fail(what, "a non-standard exception");
    }
}

} // namespace qf::fuzz
