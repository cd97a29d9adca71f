/*
 * Makes a certificate authority and a server certificate signed by it with OpenSSL, then passes
 * both to Qt as PEM text. A new set is built by make(), which also writes the files; a kept folder
 * goes through load() first and falls back to make() when a file is missing or the certificate is
 * about to expire. Both paths fill the same three Qt members, from which serverConfiguration()
 * builds what a TLS listener needs. Failures leave as std::runtime_error through check(), so a
 * constructor that returns has a readable authority, certificate and key.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <memory>
#include <stdexcept>

namespace corvena::testserver {

namespace {

// OpenSSL hands out raw pointers that need their own free functions. These deleters release them
// on every way out, including a check() that throws halfway through.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

// Both make() and load() read the server key back as QSsl::Ec, so another key type here needs a
// change there too.
Pkey newKey() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The context names issuer and subject because values such as "hash" and "keyid:always" are worked
// out from the certificates themselves, not from the text alone.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "bad extension");
    // X509_add_ext stores a copy, so the extension is still ours to free. It is freed before the
    // result is checked, or a throw would leak it. The -1 appends it at the end.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "cannot add extension");
}

// A certificate signed by `issuerKey`; self-signed when `issuer` is null.
Cert newCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, int validDays) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "version");

    // A random serial of up to 120 bits fits in 15 bytes, below the standard's limit of 20.
    // Authorities made at different times share one name, so a fixed serial would give different
    // certificates the same issuer and serial.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    check(BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

    // Validity begins an hour ago, so a peer whose clock is slightly behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // The offset is in seconds from now: 3 days give 259200.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Corvena tests"), -1, -1, 0) == 1,
          "name");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1,
          "name");
    // A self-signed certificate is its own issuer and copies its own subject name, so the subject
    // entries must be complete before this point.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

    // The public key must be set by now, since "hash" is computed from it. The authority's subject
    // key identifier is what "keyid:always" later copies into the server certificate; without it
    // that extension fails.
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host they connect to against these names, so a new host name or
        // address has to be added here; the common name does not replace them.
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field above. X509_sign returns the
    // signature's length, hence the test for more than 0 instead of 1.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing failed");
    return cert;
}

// The pointer leads into the BIO's own memory, so the bytes are copied into the array before the
// caller's BIO is freed.
QByteArray drain(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

QByteArray certificatePem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return drain(bio.get());
}

// No cipher and no passphrase are given, so the key is written unencrypted and load() can read it
// without asking for one.
QByteArray keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    return drain(bio.get());
}

// Truncating keeps the tail of a longer, older PEM from staying behind the new one.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write PEM file");
    check(file.write(content) == content.size(), "cannot write PEM file");
}

}  // namespace

// The temporary folder is created before the body runs, and its path becomes the folder that all
// the PEM paths build on.
TestCertificates::TestCertificates() : _temporary(std::in_place) {
    check(_temporary->isValid(), "no temporary folder");
    _folder = _temporary->path();
    make(3);
}

TestCertificates::TestCertificates(const QString& folder) : _folder(folder) {
    check(QDir().mkpath(folder), "cannot create the certificate folder");
    // The three files belong together: if one is missing, all are made anew. The certificate's
    // expiry is looked at only after load() has filled it. One with 50 minutes left is replaced,
    // one with two hours left is kept.
    const bool complete = QFile::exists(authorityPemPath()) && QFile::exists(serverCertificatePemPath()) &&
                          QFile::exists(serverKeyPemPath());
    if (complete) {
        load();
    }
    // Kept certificates live for a year; expired ones are replaced.
    if (!complete || _serverCertificate.expiryDate() < QDateTime::currentDateTimeUtc().addSecs(3600)) {
        make(365);
    }
}

// A file that exists but cannot be read or parsed throws here; it is not quietly replaced by a new
// set.
void TestCertificates::load() {
    const auto read = [](const QString& path) {
        QFile file(path);
        check(file.open(QIODevice::ReadOnly), "cannot read a PEM file");
        return file.readAll();
    };
    _authority = QSslCertificate(read(authorityPemPath()), QSsl::Pem);
    _serverCertificate = QSslCertificate(read(serverCertificatePemPath()), QSsl::Pem);
    _serverKey = QSslKey(read(serverKeyPemPath()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    check(!_authority.isNull() && !_serverCertificate.isNull() && !_serverKey.isNull(),
          "unreadable PEM files");
}

// The authority's private key lives only during this call and is written nowhere. The server
// certificate therefore cannot be renewed alone: each call makes a new authority, which clients
// have to trust again.
void TestCertificates::make(int validDays) {
    const Pkey authorityKey = newKey();
    const Cert authority =
        newCertificate("Corvena Test CA", authorityKey.get(), nullptr, authorityKey.get(), validDays);
    const Pkey serverKey = newKey();
    const Cert server =
        newCertificate("localhost", serverKey.get(), authority.get(), authorityKey.get(), validDays);

    const QByteArray authorityPem = certificatePem(authority.get());
    const QByteArray serverPem = certificatePem(server.get());
    const QByteArray serverKeyPem = keyPem(serverKey.get());
    writeFile(authorityPemPath(), authorityPem);
    writeFile(serverCertificatePemPath(), serverPem);
    writeFile(serverKeyPemPath(), serverKeyPem);
    QFile::setPermissions(serverKeyPemPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Qt parses the same bytes that went to the files, so the members match what a later load()
    // would read.
    _authority = QSslCertificate(authorityPem, QSsl::Pem);
    _serverCertificate = QSslCertificate(serverPem, QSsl::Pem);
    _serverKey = QSslKey(serverKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    check(!_authority.isNull() && !_serverCertificate.isNull() && !_serverKey.isNull(),
          "Qt cannot read them");
}

QSslConfiguration TestCertificates::serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, followed by its issuer. The private key set
    // next belongs to that first certificate.
    configuration.setLocalCertificateChain({_serverCertificate, _authority});
    configuration.setPrivateKey(_serverKey);
    // The server asks clients for no certificate; clients still check the server's.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QString TestCertificates::filePath(const QString& name) const {
    return QDir(_folder).filePath(name);
}

QString TestCertificates::authorityPemPath() const {
    return filePath(QStringLiteral("ca.pem"));
}

QString TestCertificates::serverCertificatePemPath() const {
    return filePath(QStringLiteral("server.pem"));
}

QString TestCertificates::serverKeyPemPath() const {
    return filePath(QStringLiteral("server.key"));
}

}  // namespace corvena::testserver
