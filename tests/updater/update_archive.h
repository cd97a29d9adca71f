#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace corvena::testing {

// One entry of a zip written byte by byte, so that tests can write what no
// honest tool would: hostile names, links, devices, sizes that lie.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    // Unix file type and permission bits, as zip tools on Unix store them.
    quint32 mode = 0100644;
    // The uncompressed size the headers claim; the data's size when unset.
    // Above 32 bits it is written in a zip64 extra field.
    std::optional<quint64> declaredSize;
};

// A zip of stored (uncompressed) entries, made by Unix.
QByteArray buildZip(const std::vector<ZipEntry>& entries);

// The list of files a publisher signs: "<sha256> <size> <path>\n" for every
// regular file among `entries`, in their order.
QByteArray fileListOf(const std::vector<ZipEntry>& entries);

// A publisher made for the test: an EC key and a self-signed certificate.
class TestPublisher {
public:
    explicit TestPublisher(const char* commonName);
    ~TestPublisher();
    TestPublisher(const TestPublisher&) = delete;
    TestPublisher& operator=(const TestPublisher&) = delete;

    // The SHA-256 of the certificate's DER bytes, as lower-case hex.
    QString certificateSha256() const;
    // A CMS SignedData over `content`, content attached, as DER.
    QByteArray sign(const QByteArray& content) const;

private:
    struct Keys;
    std::unique_ptr<Keys> _keys;
};

QString sha256Hex(const QByteArray& bytes);

}  // namespace corvena::testing
