// What a sign-in leaves in the secret store and reads back at launch: the JSON form of the AWS
// sign-in method and the "ID:SECRET" access key pair, as UTF-8 or as raw UTF-16 text.

#include "fuzz_support.h"

#include "aws/auth_error.h"
#include "aws/aws_credential_source.h"
#include "aws/aws_method.h"

namespace {

using namespace qf;

// Whether every text of the method is valid UTF-16 (stored text may carry lone surrogates, which
// no UTF-8 form can keep).
bool isValidText(const AWSMethod& method) {
    if (const auto* profile = std::get_if<AWSMethod::Profile>(&method.value)) {
        return profile->name.isValidUtf16();
    }
    if (const auto* sso = std::get_if<AWSMethod::SSO>(&method.value)) {
        return sso->startURL.isValidUtf16() && sso->region.isValidUtf16() &&
               sso->accountId.isValidUtf16() && sso->roleName.isValidUtf16();
    }
    return true;
}

void readMethod(const QString& text) {
    std::optional<AWSMethod> method;
    fuzz::survives<AWSMethodDecodingError>("AWSMethod::fromJSON",
                                           [&] { method = AWSMethod::fromJSON(text); });
    if (method && isValidText(*method)) {
        std::optional<AWSMethod> again;
        fuzz::survives<>("AWSMethod round trip",
                         [&] { again = AWSMethod::fromJSON(method->toJSON()); });
        if (again != method) {
            fuzz::fail("AWSMethod round trip", "reads back as another method");
        }
    }
}

void readPair(const QString& stored) {
    std::optional<AccessKeyCredentialSource> source;
    fuzz::survives<AuthError>("accessKeySource", [&] { source = accessKeySource(stored); });
    if (!source) {
        return;
    }
    // Leading colons, the id, one colon, the secret: nothing lost, nothing added.
    const QString tail = source->accessKeyId() + u':' + source->secretAccessKey();
    if (source->accessKeyId().contains(u':') || source->secretAccessKey().isEmpty() ||
        !stored.endsWith(tail) ||
        QStringView(stored).chopped(tail.size()).count(u':') != stored.size() - tail.size()) {
        fuzz::fail("accessKeySource", "the pair does not split into id and secret");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [encoding, bytes] = fuzz::choose(data, size, 2);
    const QString text = encoding == 0 ? QString::fromUtf8(bytes) : fuzz::utf16Text(bytes);
    readMethod(text);
    readPair(text);
    return 0;
}
