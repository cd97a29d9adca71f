/*
 * Turns a signed CMS message into a lookup of the files an archive may hold. verify picks the
 * pinned certificate from those the message carries, checks the signature against it alone and
 * hands the signed content to parse. parse takes the list whole or throws UpdateRejected at the
 * first bad line, filling a map of files and a set of all folders above them. find and holdsFolder
 * answer from these two.
 */
#include "updater/signed_file_list.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "updater/entry_names.h"
#include "updater/update_options.h"
#include "updater/update_rejected.h"

namespace corvena::updater {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* pointer) const { Free(pointer); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;

struct CertificateStackFree {
    // Releases one reference on each certificate as well as the stack, so whatever is pushed onto
    // such a stack must bring a reference of its own.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertificateStack = std::unique_ptr<STACK_OF(X509), CertificateStackFree>;

QString certificateSha256(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives a null string, which cannot equal the pinned digest that verify has
    // already checked. toHex writes lower case, so the comparison there is exact.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

}  // namespace

SignedFileList SignedFileList::verify(const QByteArray& signature, const QString& pinnedCertificateSha256) {
    // The size limit also keeps the cast to int below in range: 100000 * 1103 + 262144 = 110562144
    // bytes.
    if (signature.isEmpty() || signature.size() > kMaxBytes || !isLowerHexDigest(pinnedCertificateSha256)) {
        throw UpdateRejected("no usable file list signature");
    }
    const BioPtr input(BIO_new_mem_buf(signature.constData(), static_cast<int>(signature.size())));
    const CmsPtr cms(input ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 0) {
        throw UpdateRejected("the file list signature is not signed data with its content");
    }
    // Only the pinned certificate may verify: the one of the carried
    // certificates whose digest matches, and no certificate chain is
    // trusted instead.
    const CertificateStack carried(CMS_get1_certs(cms.get()));
    const CertificateStack pinned(sk_X509_new_null());
    if (!pinned) {
        throw UpdateRejected("out of memory");
    }
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        X509* certificate = sk_X509_value(carried.get(), i);
        if (certificateSha256(certificate) == pinnedCertificateSha256) {
            // sk_X509_value only lends the certificate. Both stacks free what they hold, so the
            // second one needs this extra reference.
            X509_up_ref(certificate);
            sk_X509_push(pinned.get(), certificate);
            break;
        }
    }
    if (sk_X509_num(pinned.get()) != 1) {
        throw UpdateRejected("the file list is not signed by the pinned publisher");
    }
    const BioPtr content(BIO_new(BIO_s_mem()));
    // CMS_NOINTERN keeps the signer lookup away from the message's own certificates, leaving only
    // the pinned one. CMS_NO_SIGNER_CERT_VERIFY skips the chain check, so no certificate store is
    // passed.
    if (!content || CMS_verify(cms.get(), pinned.get(), nullptr, nullptr, content.get(),
                               CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        throw UpdateRejected("the file list signature does not verify");
    }
    char* bytes = nullptr;
    // The bytes still belong to the memory BIO; the QByteArray copies them before `content` is
    // freed.
    const long length = BIO_get_mem_data(content.get(), &bytes);
    return parse(QByteArray(bytes, static_cast<qsizetype>(length)));
}

SignedFileList SignedFileList::parse(const QByteArray& text) {
    // The final line feed is required, so a list cut off inside a line is refused. chopped(1)
    // removes it so that split yields no empty last line.
    if (text.isEmpty() || !text.endsWith('\n')) {
        throw UpdateRejected("the file list is empty or unterminated");
    }
    SignedFileList list;
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.size() > kMaxFiles) {
        throw UpdateRejected("the file list is too long");
    }
    for (const QByteArray& line : lines) {
        const qsizetype firstBlank = line.indexOf(' ');
        const qsizetype secondBlank = firstBlank < 0 ? -1 : line.indexOf(' ', firstBlank + 1);
        // Only the first two blanks separate fields, so a path may contain blanks. With the size
        // "1024" the blanks are at 64 and 69, and the path starts at 70.
        if (firstBlank != 64 || secondBlank < 0 || line.size() - secondBlank - 1 > kMaxPathBytes) {
            throw UpdateRejected("malformed file list line");
        }
        File file;
        file.sha256 = QString::fromLatin1(line.left(64));
        const QByteArray size = line.mid(65, secondBlank - 65);
        // Only digits pass, so signs are refused, and 12 of them always fit a qint64. Two blanks
        // in a row leave the size empty, which is refused too.
        bool sizeOk = !size.isEmpty() && size.size() <= 12;
        for (const char c : size) {
            sizeOk = sizeOk && c >= '0' && c <= '9';
        }
        file.size = sizeOk ? size.toLongLong() : -1;
        const QString path = QString::fromUtf8(line.mid(secondBlank + 1));
        const EntryNames::Checked name = EntryNames::check(path);
        // Invalid UTF-8 decodes to replacement characters and no longer matches the original
        // bytes. A path that EntryNames would spell differently is refused rather than adjusted,
        // so lookups can compare exactly.
        if (!isLowerHexDigest(file.sha256) || file.size < 0 || path.toUtf8() != line.mid(secondBlank + 1) ||
            name.verdict != EntryNames::Verdict::ok || name.path() != path ||
            path == QLatin1String(kEntryName)) {
            throw UpdateRejected("malformed file list line");
        }
        // emplace leaves an existing entry alone and reports false, so a repeated path cannot
        // override the first.
        if (!list._files.emplace(path, file).second) {
            throw UpdateRejected("a file is listed twice");
        }
        // Records every folder above the file: "a/b/c.txt" adds "a" and "a/b".
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            list._folders.insert(path.left(slash));
        }
    }
    return list;
}

// Null when the path is not listed. The result points into this list and must not outlive it.
const SignedFileList::File* SignedFileList::find(const QString& path) const {
    const auto found = _files.find(path);
    return found == _files.end() ? nullptr : &found->second;
}

// Folders are stored without a trailing slash, so "a/b" matches and "a/b/" does not.
bool SignedFileList::holdsFolder(const QString& path) const {
    return _folders.contains(path);
}

}  // namespace corvena::updater
