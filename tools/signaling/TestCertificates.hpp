#pragma once
// TestCertificates: a throw-away certificate authority and server certificates, made at run
// time for TLS tests (P-256 keys, SHA-256 signatures, valid from a minute ago for a day).

#include <memory>
#include <string>
#include <vector>

namespace kx::test {

// A certificate with its private key, both PEM.
struct TLSCredentials {
    std::string certificatePEM;
    std::string privateKeyPEM;
};

class TestCertificateAuthority {
  public:
    explicit TestCertificateAuthority(const std::string& commonName);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA's own certificate, what a client adds to its trusted certificates.
    const std::string& certificatePEM() const { return certificatePEM_; }

    // A server certificate for these names and IP addresses (subject alternative names).
    TLSCredentials issueServerCertificate(const std::vector<std::string>& dnsNames,
                                          const std::vector<std::string>& ipAddresses) const;

  private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificatePEM_;
};

}  // namespace kx::test
