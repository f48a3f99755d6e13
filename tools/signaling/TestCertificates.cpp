/*
 * Builds X.509 certificates in memory with OpenSSL. The constructor makes a key and a self-signed
 * CA certificate; issueServerCertificate then makes a fresh key for each server and signs its
 * certificate with the CA's key. Both paths fill the common fields in newCertificate, add their
 * extensions and sign last, because the signature covers everything set before it. The results
 * leave as PEM text, while the CA's private key stays inside Keys. A step that fails a check
 * throws std::runtime_error naming that step.
 */
#include "tools/signaling/TestCertificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kx::test {

namespace {

// The overloads let one deleter serve all Owned pointers: the pointer's type picks the matching
// OpenSSL free function, and a type without an overload does not compile.
struct Deleters {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleters>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Owned<EVP_PKEY> newKey() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

std::string textOf(BIO* bio) {
    char* data = nullptr;
    // data points into the buffer the BIO owns, so the text is copied out before the caller frees
    // the BIO.
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string pemOf(X509* certificate) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    return textOf(bio.get());
}

std::string pemOf(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // With no cipher and no password the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return textOf(bio.get());
}

// The context names the issuer and the subject, which values such as "hash" and "keyid:always"
// need to find the keys they describe. The subject's public key must therefore be set already.
// X509_add_ext stores a copy, so the local extension is still freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr, "extension");
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

// A certificate for subjectKey named commonName, not yet signed.
Owned<X509> newCertificate(EVP_PKEY* subjectKey, const std::string& commonName,
                           X509_NAME* issuerName) {
    Owned<X509> certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit, for example 0xFF to 0x7F, keeps the encoded serial within 16 bytes,
    // with no extra zero byte to mark it as positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Starting a minute back lets a peer whose clock runs slightly behind accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Without an issuer name the certificate names itself as issuer. The name is copied, so the CN
    // entry has to be added first.
    X509_set_issuer_name(certificate.get(), issuerName ? issuerName : name);
    return certificate;
}

}  // namespace

struct TestCertificateAuthority::Keys {
    Owned<EVP_PKEY> key;
    Owned<X509> certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->certificate = newCertificate(keys_->key.get(), commonName, nullptr);
    X509* ca = keys_->certificate.get();
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificates' authority key identifier is taken from this one, so the CA needs it
    // before it issues any.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "sign CA");
    certificatePEM_ = pemOf(ca);
}

// Defined here because destroying the unique_ptr needs the complete Keys type.
TestCertificateAuthority::~TestCertificateAuthority() = default;

TLSCredentials TestCertificateAuthority::issueServerCertificate(
    const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) const {
    Owned<EVP_PKEY> key = newKey();
    // With both lists empty, at(0) throws std::out_of_range. Otherwise the first DNS name, or
    // failing that the first IP address, becomes the CN.
    std::string commonName = dnsNames.empty() ? ipAddresses.at(0) : dnsNames.front();
    X509* ca = keys_->certificate.get();
    Owned<X509> certificate = newCertificate(key.get(), commonName, X509_get_subject_name(ca));
    std::string names;
    for (const auto& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    addExtension(certificate.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), ca, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), ca, NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), ca, NID_authority_key_identifier, "keyid:always");
    if (!names.empty()) addExtension(certificate.get(), ca, NID_subject_alt_name, names);
    check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "sign server");
    return TLSCredentials{pemOf(certificate.get()), pemOf(key.get())};
}

}  // namespace kx::test
