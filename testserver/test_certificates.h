#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace corvena::testserver {

// A throw-away certificate authority and one server certificate for
// "localhost", "127.0.0.1" and "::1", made with OpenSSL when constructed and
// written as PEM files to a temporary folder that goes away with the object.
// Nothing of it is ever kept in the source tree.
class TestCertificates {
public:
    TestCertificates();
    // Keeps the files in `folder` instead: reads them when all are there,
    // else makes and writes new ones. Lets a person trust the authority once
    // for several runs of the test server program.
    explicit TestCertificates(const QString& folder);
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const QSslCertificate& authority() const { return _authority; }
    const QSslCertificate& serverCertificate() const { return _serverCertificate; }
    const QSslKey& serverKey() const { return _serverKey; }

    // The configuration a TLS listener of the test server uses.
    QSslConfiguration serverConfiguration() const;

    QString authorityPemPath() const;
    QString serverCertificatePemPath() const;
    QString serverKeyPemPath() const;

private:
    void make(int validDays);
    void load();
    QString filePath(const QString& name) const;

    std::optional<QTemporaryDir> _temporary;
    QString _folder;
    QSslCertificate _authority;
    QSslCertificate _serverCertificate;
    QSslKey _serverKey;
};

}  // namespace corvena::testserver
