#include "fakes/test_certificate_authority.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qf::fakes {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BigNumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void fail(const std::string& what) {
    std::string detail;
    if (unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        detail = std::string(": ") + text;
    }
    ERR_clear_error();
    throw std::runtime_error("test CA: " + what + detail);
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

NamePtr commonName(const std::string& text) {
    NamePtr name(X509_NAME_new());
    check(name && X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(text.c_str()),
                                             -1, -1, 0) == 1,
          "subject name");
    return name;
}

// A certificate with everything but its extensions and signature.
CertPtr newCertificate(EVP_PKEY* key, X509_NAME* subject, X509_NAME* issuer) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
    BigNumPtr serial(BN_new());
    check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");
    // Valid from an hour ago, so clocks a little apart still agree.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr,
          "validity");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    check(X509_set_subject_name(cert.get(), subject) == 1 &&
              X509_set_issuer_name(cert.get(), issuer) == 1,
          "names");
    return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "certificate extension");
}

void addSubjectAltNames(X509* cert, const std::vector<std::string>& names) {
    GENERAL_NAMES* list = sk_GENERAL_NAME_new_null();
    check(list != nullptr, "subject alternative names");
    for (const auto& name : names) {
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
        const int type = ip != nullptr ? GEN_IPADD : GEN_DNS;
        ASN1_OCTET_STRING_free(ip);
        GENERAL_NAME* entry = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, name.c_str(), 0);
        if (entry == nullptr || sk_GENERAL_NAME_push(list, entry) == 0) {
            GENERAL_NAME_free(entry);
            GENERAL_NAMES_free(list);
            fail("subject alternative name " + name);
        }
    }
    const int added = X509_add1_ext_i2d(cert, NID_subject_alt_name, list, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(list);
    check(added == 1, "subject alternative names");
}

std::string toPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string toPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("test CA: cannot write " + path.string());
    }
}

} // namespace

struct TestCertificateAuthority::Keys {
    KeyPtr key;
    CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority()
    : keys_(std::make_unique<Keys>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qf-test-ca-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "test CA: temporary folder");
    }
    folder_ = pattern;

    keys_->key = newKey();
    NamePtr name = commonName("Quill Fern Test CA");
    keys_->cert = newCertificate(keys_->key.get(), name.get(), name.get());
    X509* cert = keys_->cert.get();
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    addExtension(cert, cert, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "CA signature");

    caPem_ = toPem(cert);
    caPath_ = folder_ / "test-ca.pem";
    writeFile(caPath_, caPem_);
}

TestCertificateAuthority::~TestCertificateAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

const TestCertificateAuthority& TestCertificateAuthority::shared() {
    static const TestCertificateAuthority authority;
    return authority;
}

TestCertificate TestCertificateAuthority::issue(const std::vector<std::string>& names) const {
    if (names.empty()) {
        throw std::invalid_argument("test CA: a certificate needs at least one name");
    }
    KeyPtr key = newKey();
    NamePtr subject = commonName(names.front());
    CertPtr cert =
        newCertificate(key.get(), subject.get(), X509_get_subject_name(keys_->cert.get()));
    X509* issuer = keys_->cert.get();
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    addSubjectAltNames(cert.get(), names);
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "certificate signature");

    TestCertificate result;
    result.certificatePem = toPem(cert.get());
    result.privateKeyPem = toPem(key.get());
    const std::string stem = "server-" + std::to_string(++issued_);
    result.certificatePath = folder_ / (stem + ".pem");
    result.privateKeyPath = folder_ / (stem + "-key.pem");
    writeFile(result.certificatePath, result.certificatePem);
    writeFile(result.privateKeyPath, result.privateKeyPem); // the folder is private (0700)
    return result;
}

} // namespace qf::fakes
