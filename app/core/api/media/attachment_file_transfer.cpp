/*
 * Sends attachment files to presigned storage targets, either whole or one part at a time. Both
 * uploads first check the target against the length to be sent, then the local file, then
 * cancellation, and only then hand the range to putFileRange. That coroutine streams the bytes
 * from disk and turns transport failures and short files into the exceptions callers expect,
 * leaving the HTTP status to the upload that called it. The header list should come from
 * targetHeaders, because the lookups here rely on its lower-case names.
 */
#include "core/api/media/attachment_file_transfer.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/media/storage_transfer.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

using namespace std::chrono_literals;

// Limits the answer storage sends back, not the file going out.
constexpr qint64 kMaximumAnswerBytes = 65536;

// The comparison is case-sensitive. A missing header and an empty one both give an empty string,
// which checkedTarget refuses alike.
QString headerValue(const TargetHeaders& headers, const QString& name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// Matches the path in its encoded form, so an escape such as "%2F" remains visible and fails, "%"
// not being in the pattern. A path that passes has 36 characters of lower-case hex or dashes, then
// 32 hex digits and a short extension such as ".jpg".
bool hasTargetPath(const QUrl& url) {
    static const QRegularExpression path(QRegularExpression::anchoredPattern(
        QStringLiteral("/incoming/[a-f0-9-]{36}/[a-f0-9]{32}\\.[a-z0-9]{1,8}")));
    return path.match(url.path(QUrl::FullyEncoded)).hasMatch();
}

// The checks both PUTs share; the query is the caller's.
QUrl checkedTarget(const StorageHosts& hosts, const QString& uploadUrl, const TargetHeaders& headers,
                   std::int64_t length) {
    // StrictMode makes a malformed address invalid instead of letting Qt repair it into something
    // else.
    const QUrl url(uploadUrl, QUrl::StrictMode);
    // The length is compared as text: for 1024 bytes only "1024" passes, while "01024" or a
    // missing header does not.
    if (!hosts.isUploadTarget(url) || !hasTargetPath(url) ||
        headerValue(headers, QStringLiteral("authorization")).isEmpty() ||
        headerValue(headers, QStringLiteral("x-cos-security-token")).isEmpty() ||
        headerValue(headers, QStringLiteral("content-length")) != QString::number(length)) {
        throw StateException("上传凭证无效");
    }
    return url;
}

HttpRequest putRequest(const QUrl& url, const TargetHeaders& headers) {
    HttpRequest request{"PUT", url, {}, std::nullopt};
    for (const auto& [name, value] : headers) {
        if (name.compare(u"content-length", Qt::CaseInsensitive) !=
            0) {  // the transfer sets the length itself
            request.headers.append({name.toUtf8(), value.toUtf8()});
        }
    }
    return request;
}

// After a timeout storage may still have taken the bytes, so that message calls the result
// unknown. The connection case leaves the switch for the last throw, so no listed kind lets this
// function return.
[[noreturn]] void throwTransferFailure(const StorageTransferException& failure) {
    switch (failure.kind()) {
        case StorageTransferException::Kind::timeout:
            throw ApiTransportException(QStringLiteral("请求超时；写入结果未知，请保留内容并重试。"));
        case StorageTransferException::Kind::tooLarge:
            throw ApiException(502, QStringLiteral("对象存储响应过大"));
        case StorageTransferException::Kind::connection:
            break;
    }
    throw ApiTransportException(QStringLiteral("无法连接服务，请检查网络和服务地址。"));
}

// PUTs a range of a file to a presigned target; `incomplete` is the text for a
// file that ended before the range did. The answer's status is the caller's.
QCoro::Task<HttpResponse> putFileRange(StorageTransfer& transfer, QUrl url, TargetHeaders headers,
                                       QString path, std::int64_t offset, std::int64_t length,
                                       StorageExchangeOptions options, TransferProgress onProgress,
                                       QString incomplete) {
    // The device is shared with the exchange because it is asked afterwards how far reading got.
    // The path, address and headers are taken by value to survive suspension; `transfer` and the
    // control are not copied and must outlive the task.
    const auto body = std::make_shared<FileRangeDevice>(path, offset, length);
    // Has to happen before `options` is moved into the exchange below.
    body->control = options.control;
    if (onProgress) {
        body->onTaken = std::move(onProgress);
    }
    if (!body->openRange()) {
        throw StateException(incomplete.toStdString());
    }
    HttpResponse response;
    try {
        auto putting = transfer.exchange(putRequest(url, headers), StorageBody{body}, std::move(options));
        response = co_await std::move(putting);
    } catch (const StorageTransferException& failure) {
        // A file that runs out can make the exchange itself fail, so this is asked first;
        // otherwise the user would be told of a network problem instead of an incomplete file.
        if (body->endedEarly()) {
            throw StateException(incomplete.toStdString());
        }
        throwTransferFailure(failure);
    }
    // An answer does not prove that the whole range was read, so the device is checked before the
    // callers get to judge the status.
    if (body->endedEarly() || !body->complete()) {
        throw StateException(incomplete.toStdString());
    }
    co_return response;
}

}  // namespace

// Adding a name that is already present replaces its value in place, so names differing only in
// case, such as "Host" and "host", end up as one entry. Anything but an object gives an empty
// list.
TargetHeaders targetHeaders(const json::Json& target) {
    TargetHeaders headers;
    const auto add = [&headers](const QString& name, const QString& value) {
        for (auto& entry : headers) {
            if (entry.first == name) {
                entry.second = value;
                return;
            }
        }
        headers.append({name, value});
    };
    if (target.is_object() && target.contains("headers") && target["headers"].is_object()) {
        for (const auto& [name, value] : target["headers"].items()) {
            // Values that are not strings are written as JSON text: a numeric content-length of
            // 1048576 becomes "1048576", the form checkedTarget compares with.
            const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                   : QString::fromStdString(value.dump());
            add(QString::fromStdString(name).toLower(), text);
        }
    }
    // Added last, so it wins over an "authorization" inside "headers".
    if (target.is_object() && target.contains("authorization") && target["authorization"].is_string()) {
        add(QStringLiteral("authorization"),
            QString::fromStdString(target["authorization"].get<std::string>()));
    }
    return headers;
}

QCoro::Task<> uploadAttachmentFile(StorageTransfer& transfer, StorageHosts hosts, QString path,
                                   std::int64_t byteSize, QString uploadUrl, TargetHeaders headers,
                                   UploadControl* control, TransferProgress onProgress) {
    const QUrl url = checkedTarget(hosts, uploadUrl, headers, byteSize);
    // A query belongs to part uploads only, so an address meant for a part is refused here.
    if (url.hasQuery()) {
        throw StateException("上传分块地址无效");
    }
    // Catches a file that changed since its size was recorded, before anything is sent; a change
    // during the upload is left to putFileRange.
    if (QFileInfo(path).size() != byteSize) {
        throw StateException("附件文件大小已变化");
    }
    throwIfCancelled(control);
    StorageExchangeOptions options;
    options.connectLimit = 30s;
    options.wholeLimit = 7200s;
    options.maximumBytes = kMaximumAnswerBytes;
    options.control = control;
    auto putting = putFileRange(transfer, url, headers, path, 0, byteSize, std::move(options),
                                std::move(onProgress), QStringLiteral("附件文件不完整"));
    const HttpResponse response = co_await std::move(putting);
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw ApiException(response.statusCode,
                           QStringLiteral("对象存储未接受文件（%1），请重试").arg(response.statusCode));
    }
}

QCoro::Task<QString> uploadAttachmentPart(StorageTransfer& transfer, StorageHosts hosts, QString path,
                                          std::int64_t offset, std::int64_t length, QString uploadUrl,
                                          TargetHeaders headers, UploadControl* control,
                                          TransferProgress onProgress) {
    // The target is checked before the file is touched.
    const QUrl url = checkedTarget(hosts, uploadUrl, headers, length);
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // Parts count from 1: offset 33554432 is 2 * 16777216, hence part 3. A negative offset is
    // treated as 0 here and refused by the range check below.
    const QString partNumber = QString::number(std::max<std::int64_t>(offset, 0) / kUploadPartBytes + 1);
    // Exactly two items, with one matching partNumber and one uploadId, leave no room for
    // duplicates or extra parameters.
    if (items.size() != 2 ||
        query.allQueryItemValues(QStringLiteral("partNumber")) != QStringList{partNumber} ||
        query.allQueryItemValues(QStringLiteral("uploadId")).size() != 1 ||
        query.queryItemValue(QStringLiteral("uploadId")).isEmpty()) {
        throw StateException("上传分块地址无效");
    }
    // In a file of 40000000 bytes the third part starts at 33554432 and can hold at most 6445568
    // bytes; one more would reach past the end.
    if (offset < 0 || offset % kUploadPartBytes != 0 || length < 1 || length > kUploadPartBytes ||
        offset + length > QFileInfo(path).size()) {
        throw StateException("附件分块范围无效");
    }
    throwIfCancelled(control);
    StorageExchangeOptions options;
    // A part is at most 16 MiB, so it gets a shorter overall limit than a whole file, plus
    // separate limits for the headers and for each chunk.
    options.connectLimit = 30s;
    options.wholeLimit = 900s;
    options.headersLimit = 120s;
    options.chunkLimit = 60s;
    options.maximumBytes = kMaximumAnswerBytes;
    options.control = control;
    auto putting = putFileRange(transfer, url, headers, path, offset, length, std::move(options),
                                std::move(onProgress), QStringLiteral("附件分块不完整"));
    const HttpResponse response = co_await std::move(putting);
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw ApiException(response.statusCode,
                           QStringLiteral("对象存储分块未接受（%1）").arg(response.statusCode));
    }
    // Accepts the tag bare or in a full pair of quotes and returns it unchanged, quotes included.
    // A missing header becomes an empty string and fails the match, so a 2xx answer without a
    // usable tag still counts as a failed part.
    static const QRegularExpression etagPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-fA-F0-9-]{8,128}|\"[a-fA-F0-9-]{8,128}\"")));
    const QString etag = QString::fromLatin1(response.header("etag").value_or(QByteArray()));
    if (!etagPattern.match(etag).hasMatch()) {
        throw ApiException(502, QStringLiteral("COS 未返回有效分块校验值"));
    }
    co_return QString(etag);
}

}  // namespace corvena::api
