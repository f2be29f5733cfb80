#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qf::fakes {

// A leaf certificate and its key, as PEM text and as files in the authority's folder.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
    std::filesystem::path certificatePath;
    std::filesystem::path privateKeyPath;
};

// A certificate authority made at run time for local TLS servers. Its key lives only in memory
// and its files in a temporary folder that goes away with it, so no private key is committed.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // One authority per process, made on first use; servers use it unless given another.
    static const TestCertificateAuthority& shared();

    // The authority's certificate: the file clients are told to trust (CA bundle path).
    const std::filesystem::path& caPath() const { return caPath_; }
    const std::string& caPem() const { return caPem_; }

    // Issues a server certificate for these names: host names (wildcards such as
    // "*.us-east-1.amazonaws.com" allowed) and IP addresses. The first name is the subject.
    TestCertificate issue(const std::vector<std::string>& names) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    mutable std::atomic<int> issued_{0};
    std::filesystem::path folder_;
    std::filesystem::path caPath_;
    std::string caPem_;
};

} // namespace qf::fakes
