/*
 * Builds in memory the archives and signatures that updater tests feed to the installer. buildZip
 * appends local headers and data to one buffer while it collects the central directory in another,
 * then joins the two. fileListOf turns such entries into text, and TestPublisher::sign wraps text
 * in a signature made with the key and certificate held in Keys. A caller lists and signs first,
 * then builds the zip with the signature as one more entry.
 */
#include "update_archive.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <QtEndian>
#include <stdexcept>

namespace corvena::testing {
namespace {

// Bitwise CRC-32 with the reflected polynomial zip uses. `0u - (crc & 1u)` is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch. Empty data
// gives 0.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put16(QByteArray& out, quint32 value) {
    char bytes[2];
    qToLittleEndian<quint16>(static_cast<quint16>(value), bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    out.append(bytes, 4);
}

void put64(QByteArray& out, quint64 value) {
    char bytes[8];
    qToLittleEndian<quint64>(value, bytes);
    out.append(bytes, 8);
}

}  // namespace

QByteArray buildZip(const std::vector<ZipEntry>& entries) {
    constexpr quint32 kUtf8Names = 0x0800;
    constexpr quint32 kDosTime = 0x6000;
    constexpr quint32 kDosDate = 0x5A21;
    QByteArray zip;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        // Taken before this entry appends anything, so it is where its local header starts; the
        // central record points back to it.
        const quint32 offset = static_cast<quint32>(zip.size());
        const quint32 crc = crc32(entry.data);
        const quint64 stored = static_cast<quint64>(entry.data.size());
        const quint64 declared = entry.declaredSize.value_or(stored);
        // Both sizes move to the zip64 field once one needs it.
        const bool zip64 = declared > 0xFFFFFFFFu;
        QByteArray extra;
        if (zip64) {
            // Field id, payload length of two 8-byte sizes, then the uncompressed size before the
            // stored one, as zip64 orders them.
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, declared);
            put64(extra, stored);
        }
        const quint32 version = zip64 ? 45u : 20u;
        put32(zip, 0x04034b50);
        for (const quint32 field : {version, kUtf8Names, 0u, kDosTime, kDosDate}) {
            put16(zip, field);
        }
        put32(zip, crc);
        // All ones in a 32-bit size tells the reader to take it from the zip64 field.
        put32(zip, zip64 ? 0xFFFFFFFFu : static_cast<quint32>(stored));
        put32(zip, zip64 ? 0xFFFFFFFFu : static_cast<quint32>(declared));
        put16(zip, static_cast<quint32>(entry.name.size()));
        put16(zip, static_cast<quint32>(extra.size()));
        zip.append(entry.name);
        zip.append(extra);
        zip.append(entry.data);

        const bool folder = (entry.mode & 0170000) == 0040000;
        put32(directory, 0x02014b50);
        // The high byte 3 says Unix made the entry, so a reader takes the upper half of the
        // attributes below as a mode.
        for (const quint32 field : {(3u << 8) | version, version, kUtf8Names, 0u, kDosTime, kDosDate}) {
            put16(directory, field);
        }
        put32(directory, crc);
        put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<quint32>(stored));
        put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<quint32>(declared));
        for (const quint32 field :
             {static_cast<quint32>(entry.name.size()), static_cast<quint32>(extra.size()), 0u, 0u, 0u}) {
            put16(directory, field);
        }
        // A folder of mode 0040755 becomes 0x41ED0010: the mode above, the DOS folder bit below.
        put32(directory, (entry.mode << 16) | (folder ? 0x10u : 0u));
        put32(directory, offset);
        directory.append(entry.name);
        directory.append(extra);
    }
    const quint32 directoryOffset = static_cast<quint32>(zip.size());
    zip.append(directory);
    put32(zip, 0x06054b50);
    for (const quint32 field :
         {0u, 0u, static_cast<quint32>(entries.size()), static_cast<quint32>(entries.size())}) {
        put16(zip, field);
    }
    put32(zip, static_cast<quint32>(directory.size()));
    put32(zip, directoryOffset);
    put16(zip, 0);
    return zip;
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray fileListOf(const std::vector<ZipEntry>& entries) {
    QByteArray list;
    for (const ZipEntry& entry : entries) {
        // Folders, links and devices are left out, and the size listed is that of the data,
        // whatever `declaredSize` claims.
        if ((entry.mode & 0170000) != 0100000) {
            continue;
        }
        list += sha256Hex(entry.data).toLatin1() + ' ' + QByteArray::number(entry.data.size()) + ' ' +
                entry.name + '\n';
    }
    return list;
}

// Owns both OpenSSL objects. Their free functions accept null, so a constructor that throws
// halfway still releases what it made.
struct TestPublisher::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Keys() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

TestPublisher::TestPublisher(const char* commonName) : _keys(std::make_unique<Keys>()) {
    _keys->key = EVP_EC_gen("P-256");
    _keys->certificate = X509_new();
    X509* certificate = _keys->certificate;
    if (_keys->key == nullptr || certificate == nullptr) {
        throw std::runtime_error("no test key");
    }
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // Issuer equals subject, which makes it self-signed; the name is copied, so its entry has to
    // be added first.
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, _keys->key);
    if (X509_sign(certificate, _keys->key, EVP_sha256()) <= 0) {
        throw std::runtime_error("the test certificate cannot be signed");
    }
}

// Defined here because unique_ptr needs the complete Keys to delete it.
TestPublisher::~TestPublisher() = default;

QString TestPublisher::certificateSha256() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(_keys->certificate, EVP_sha256(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

// CMS_BINARY keeps line ends as they are; without it each LF of the list would be signed as CRLF.
// Nothing is streamed, so `input` is used up when CMS_sign returns.
QByteArray TestPublisher::sign(const QByteArray& content) const {
    BIO* input = BIO_new_mem_buf(content.constData(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_sign(_keys->certificate, _keys->key, nullptr, input, CMS_BINARY);
    BIO_free(input);
    if (cms == nullptr) {
        throw std::runtime_error("the file list cannot be signed");
    }
    BIO* output = BIO_new(BIO_s_mem());
    i2d_CMS_bio(output, cms);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(output, &bytes);
    // Copies the bytes, which belong to `output`, before that is freed.
    QByteArray signature(bytes, static_cast<qsizetype>(length));
    BIO_free(output);
    CMS_ContentInfo_free(cms);
    return signature;
}

}  // namespace corvena::testing
