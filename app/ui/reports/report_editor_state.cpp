/*
 * Holds the form behind one report: the form methods change reason, text and pictures, upload()
 * trades a picture for an evidence id, and submit() sends those ids with the rest. An edit that
 * alters what would be sent renews the report key, and publish() then rebuilds the picture rows
 * and signals the change. The coroutines run detached and can outlive the form, so after a server
 * answer they check a QPointer and the closed flag before touching members. Uploads must have
 * delivered their ids before submit() goes ahead.
 */
#include "ui/reports/report_editor_state.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QVariantMap>
#include <exception>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

struct Reason {
    const char* code;
    const char* label;
};

// The order here is the order reasons() returns. chooseReason() accepts only these codes, and
// "other" is the one that makes a description mandatory in submit().
constexpr Reason kReasons[] = {
    {"spam", "垃圾信息或广告"},     {"fraud", "诈骗或虚假信息"}, {"harassment", "骚扰、辱骂或仇恨"},
    {"sexual", "色情或不适宜内容"}, {"violence", "暴力或威胁"},  {"privacy", "侵犯隐私或冒用身份"},
    {"illegal", "违法违规内容"},    {"other", "其他问题"},
};

constexpr auto kStaleAfter = std::chrono::hours(23);
constexpr int kPreviewWidth = 280;

// The scaled size is set before reading, so a large picture is not kept at full size: 4000x3000
// becomes 280x210. Integer division would turn a 10000x20 strip into height 0, hence the minimum
// of 1. Narrower pictures keep their size, and a picture that cannot be decoded gives a null
// image.
QImage previewOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > kPreviewWidth) {
        reader.setScaledSize(QSize(kPreviewWidth, qMax(1, size.height() * kPreviewWidth / size.width())));
    }
    return reader.read();
}

// Looks at the content, not the file name, and only identifies the format. A file with a valid
// header but damaged pixels still passes.
bool isImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

// The text a failure shows: the server's own message, else the fallback.
QString failureText(const std::exception_ptr& failure, const char* fallback) {
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined. Both
        // callers in upload() and addFile() pass the current exception, and submit() calls this
        // only after a failure.
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        return refusal.message();
    } catch (...) {
        return QString::fromUtf8(fallback);
    }
}

}  // namespace

QVariant EvidenceImagesModel::data(const QModelIndex& index, int role) const {
    const EvidenceRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case KeyRole:
            return row->key;
        case ImageRole:
            return row->image;
        case UploadingRole:
            return row->uploading;
        case FailedRole:
            return row->failed;
        case ReadyRole:
            return row->ready;
        case LabelRole:
            return row->label;
        default:
            return {};
    }
}

QHash<int, QByteArray> EvidenceImagesModel::roleNames() const {
    // The key is exposed as "imageKey"; delegates hand that value back to retryImage() and
    // removeImage(), which look it up as the row key.
    return {{KeyRole, "imageKey"},  {ImageRole, "image"}, {UploadingRole, "uploading"},
            {FailedRole, "failed"}, {ReadyRole, "ready"}, {LabelRole, "label"}};
}

// A null clock falls back to the system clock, but the client is dereferenced without a check and
// must be set. The first report key is made in the body because newKey() reads the clock member.
ReportEditorState::ReportEditorState(std::shared_ptr<api::RuvexApiClient> client, Target target,
                                     std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _target(std::move(target)),
      _clock(clock ? std::move(clock) : Clock::system()),
      _model(new EvidenceImagesModel(this)) {
    _reportKey = newKey("report");
}

ReportEditorState::~ReportEditorState() {
    close();
}

void ReportEditorState::close() {
    // Running requests are not cancelled. They finish and find this flag, or a null QPointer once
    // the object is gone, and drop their answer.
    _closed = true;
}

void ReportEditorState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "report editor");
}

QString ReportEditorState::newKey(const char* prefix) const {
    return api::createIdempotencyKey(QString::fromLatin1(prefix), *_clock);
}

QString ReportEditorState::typeLabel(const QString& type) {
    if (type == u"user") {
        return QStringLiteral("用户");
    }
    if (type == u"group") {
        return QStringLiteral("群组");
    }
    if (type == u"post") {
        return QStringLiteral("动态");
    }
    if (type == u"message") {
        return QStringLiteral("消息");
    }
    return {};
}

QString ReportEditorState::title() const {
    return _submitted ? QStringLiteral("举报已提交") : QStringLiteral("举报") + typeLabel(_target.type);
}

QVariantList ReportEditorState::reasons() const {
    QVariantList list;
    for (const Reason& reason : kReasons) {
        // The codes are plain ASCII, while the labels are UTF-8 and would be garbled by the
        // Latin-1 conversion.
        list.append(QVariantMap{{QStringLiteral("code"), QString::fromLatin1(reason.code)},
                                {QStringLiteral("label"), QString::fromUtf8(reason.label)}});
    }
    return list;
}

QString ReportEditorState::descriptionLabel() const {
    return _reason == u"other" ? QStringLiteral("具体说明（必填）") : QStringLiteral("具体说明（选填）");
}

bool ReportEditorState::canSubmit() const {
    if (_reason.isEmpty() || _reading || _submitting) {
        return false;
    }
    // An empty list passes, so pictures are optional. A missing description for "other" does not
    // disable the button; submit() answers that case with a notice.
    return std::all_of(_images.begin(), _images.end(), [](const Evidence& image) { return image.ready(); });
}

QString ReportEditorState::actionLabel() const {
    // Tested before the lock, because a retry of an uncertain report is both locked and
    // submitting.
    if (_submitting) {
        return QStringLiteral("正在提交…");
    }
    return _locked ? QStringLiteral("重新提交确认结果") : QStringLiteral("提交举报");
}

QStringList ReportEditorState::imageKeys() const {
    QStringList keys;
    for (const Evidence& image : _images) {
        keys << image.key;
    }
    return keys;
}

std::optional<QString> ReportEditorState::evidenceId(int index) const {
    if (index < 0 || index >= static_cast<int>(_images.size())) {
        return std::nullopt;
    }
    return _images[static_cast<std::size_t>(index)].evidenceId;
}

void ReportEditorState::setUploadTime(int index, QDateTime time) {
    if (index >= 0 && index < static_cast<int>(_images.size())) {
        _images[static_cast<std::size_t>(index)].uploadedAt = std::move(time);
    }
}

void ReportEditorState::renewKey() {
    _reportKey = newKey("report");
}

// The pointer goes into the vector, so adding or removing a picture can invalidate it. Look the
// row up again after any suspension.
ReportEditorState::Evidence* ReportEditorState::find(const QString& rowKey) {
    for (Evidence& image : _images) {
        if (image.rowKey == rowKey) {
            return &image;
        }
    }
    return nullptr;
}

// ---- the form ----

void ReportEditorState::chooseReason(const QString& code) {
    if (!editable() || code == _reason) {
        return;
    }
    const bool known = std::any_of(std::begin(kReasons), std::end(kReasons), [&code](const Reason& reason) {
        return code == QLatin1String(reason.code);
    });
    if (!known) {
        return;
    }
    _reason = code;
    renewKey();
    publish();
}

void ReportEditorState::editDescription(const QString& text) {
    if (!editable()) {
        return;
    }
    // Cutting comes before comparing, so typing past the limit leaves the stored text and the
    // report key as they were.
    const QString limited = text.left(kMaxDescription);
    if (limited == _description) {
        return;
    }
    _description = limited;
    renewKey();
    publish();
}

bool ReportEditorState::beginPick() {
    if (!canAdd()) {
        return false;
    }
    // Stays set while the file dialog is open and blocks both adding and submitting. The caller
    // must follow up with picked() or cancelPick() to clear it.
    _reading = true;
    publish();
    return true;
}

void ReportEditorState::cancelPick() {
    _reading = false;
    publish();
}

namespace {

QString pathOf(const QUrl& file) {
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

}  // namespace

void ReportEditorState::picked(const QUrl& file) {
    detach(addFile(pathOf(file)));
}

OwnedTask<void> ReportEditorState::addFiles(QList<QUrl> files) {
    const QPointer<ReportEditorState> self(this);
    for (const QUrl& file : files) {
        // Room is checked anew for each file: with three pictures present, a drop of four valid
        // files adds two. A rejected file takes no place.
        if (self.isNull() || !self->canAdd()) {
            co_return;
        }
        co_await self->addFile(pathOf(file));
    }
}

QCoro::Task<void> ReportEditorState::addFile(QString path) {
    // canAdd() cannot be used here, because beginPick() has already set the reading flag and it
    // would refuse the very file just picked. The flag is cleared on refusal too, or the add tile
    // would stay blocked.
    if (_closed || _submitting || _submitted || _locked || !showAddTile()) {
        _reading = false;
        publish();
        co_return;
    }
    _reading = true;
    publish();
    try {
        QFile file(path);
        // A missing file reports size 0 and so gets the bad-image notice, not the read-failed one.
        const qint64 size = QFileInfo(path).size();
        if (size < 1 || size > kMaxImageBytes) {
            emit notice(QString::fromUtf8(kBadImage));
        } else if (!file.open(QIODevice::ReadOnly)) {
            emit notice(QString::fromUtf8(kReadFailed));
        } else {
            // Reading one byte past the limit exposes a file that grew after its size was taken;
            // the length then differs from the size, as it does for a file that shrank.
            QByteArray bytes = file.read(kMaxImageBytes + 1);
            if (bytes.size() != size) {
                emit notice(QString::fromUtf8(kReadFailed));
            } else if (!isImage(bytes)) {
                emit notice(QString::fromUtf8(kBadImage));
            } else {
                Evidence image;
                image.key = newKey("report-image");
                image.rowKey = image.key;
                image.fileName = QFileInfo(path).fileName();
                image.preview = previewOf(bytes);
                image.bytes = std::move(bytes);
                // Copied before the move below. The picture must be in the list before upload()
                // starts, since upload() finds it by this key.
                const QString rowKey = image.rowKey;
                _images.push_back(std::move(image));
                renewKey();
                detach(upload(rowKey));
            }
        }
    } catch (const std::exception&) {
        emit notice(failureText(std::current_exception(), kReadFailed));
    }
    _reading = false;
    publish();
}

void ReportEditorState::removeImage(const QString& key) {
    if (!editable()) {
        return;
    }
    const auto before = _images.size();
    // An upload still running for this picture goes on, but finds no row afterwards and its result
    // is discarded. An unknown key removes nothing and keeps the report key.
    std::erase_if(_images, [&key](const Evidence& image) { return image.rowKey == key; });
    if (_images.size() != before) {
        renewKey();
        publish();
    }
}

void ReportEditorState::retryImage(const QString& key) {
    const Evidence* image = find(key);
    if (image != nullptr && image->failure && editable()) {
        // The upload key is unchanged, so the retry repeats the same request under the same key.
        detach(upload(key));
    }
}

OwnedTask<void> ReportEditorState::upload(QString rowKey) {
    const QPointer<ReportEditorState> self(this);
    Evidence* image = find(rowKey);
    if (_closed || image == nullptr || image->uploading) {
        co_return;
    }
    image->uploading = true;
    image->failure.reset();
    publish();
    // Copies are taken because the picture may be removed, or the vector reallocated, while the
    // request is pending. The shared client pointer likewise keeps the client alive if the form
    // goes away.
    const QByteArray bytes = image->bytes;
    const QString fileName = image->fileName;
    const QString key = image->key;
    const auto client = _client;
    std::optional<QString> evidence;
    std::optional<QString> failure;
    try {
        auto uploading = client->uploadReportEvidence(bytes, fileName, key);
        const model::Json answer = co_await std::move(uploading);
        static const QRegularExpression uuidLike(QStringLiteral("^[0-9a-f-]{36}$"));
        const auto id = answer.is_object() ? answer.find("id") : answer.end();
        const QString text = answer.is_object() && id != answer.end() && id->is_string()
                                 ? QString::fromStdString(id->get<std::string>())
                                 : QString();
        // Accepts 36 lower-case hex digits or dashes without checking where the dashes stand. The
        // exception thrown for anything else is caught just below, so a malformed answer becomes
        // an ordinary upload failure with its own text.
        if (!uuidLike.match(text).hasMatch()) {
            throw api::ApiException(502, QStringLiteral("图片上传响应无效"));
        }
        evidence = text;
    } catch (const std::exception&) {
        failure = failureText(std::current_exception(), kUploadFailed);
    }
    // A removed image or a closed page takes no answer.
    if (!self || self->_closed) {
        co_return;
    }
    // Searched again, as the earlier pointer may be stale. The key comparison ties the answer to
    // the upload it was requested for.
    Evidence* still = self->find(rowKey);
    if (still == nullptr || still->key != key) {
        co_return;
    }
    if (evidence) {
        still->evidenceId = evidence;
        still->uploadedAt = self->_clock->now();
    } else {
        still->failure = failure;
        emit self->notice(*failure);
    }
    still->uploading = false;
    self->publish();
}

OwnedTask<void> ReportEditorState::submit() {
    const QPointer<ReportEditorState> self(this);
    if (_closed || _submitting || _reading || _reason.isEmpty()) {
        co_return;
    }
    if (_reason == u"other" && _description.trimmed().isEmpty()) {
        emit notice(QString::fromUtf8(kNeedsDescription));
        co_return;
    }
    if (!std::all_of(_images.begin(), _images.end(), [](const Evidence& image) { return image.ready(); })) {
        emit notice(QString::fromUtf8(kWaitForImages));
        co_return;
    }
    // A locked form skips this renewal: fresh ids would change the request whose outcome is being
    // confirmed.
    if (!_locked) {
        // The server keeps an evidence id for a day: an old one is uploaded again first.
        const QDateTime now = _clock->now();
        bool renewed = false;
        for (Evidence& image : _images) {
            // Renewal starts at 23 hours, an hour before the day is over: an id received at 09:00
            // is replaced from 08:00 the next day. The row key stays, so the list row keeps its
            // identity while the upload key changes.
            if (image.uploadedAt &&
                image.uploadedAt->msecsTo(now) >=
                    std::chrono::duration_cast<std::chrono::milliseconds>(kStaleAfter).count()) {
                image.evidenceId.reset();
                image.uploadedAt.reset();
                image.key = newKey("report-image");
                detach(upload(image.rowKey));
                renewed = true;
            }
        }
        if (renewed) {
            renewKey();
        }
        // Sending does not resume by itself once the new ids arrive; the user has to submit again.
        if (std::any_of(_images.begin(), _images.end(),
                        [](const Evidence& image) { return !image.evidenceId.has_value(); })) {
            publish();
            emit notice(QString::fromUtf8(kRenewingImages));
            co_return;
        }
    }
    // Emitted before the submitting flag is set, so on an unlocked form an edit made in response
    // is still accepted. Description and key are read afterwards and include it.
    emit focusDropped();
    _submitting = true;
    publish();
    std::vector<QString> evidenceIds;
    for (const Evidence& image : _images) {
        // The ready check above guarantees an id here, and the renewal branch returns if it has
        // cleared one.
        evidenceIds.push_back(*image.evidenceId);
    }
    const auto client = _client;
    const QString type = _target.type;
    const QString targetId = _target.id;
    const QString reason = _reason;
    const QString description = _description.trimmed();
    const QString key = _reportKey;
    std::exception_ptr failure;
    try {
        auto submitting = client->submitReport(type, targetId, reason, description, evidenceIds, key);
        co_await std::move(submitting);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!self || self->_closed) {
        co_return;
    }
    if (!failure) {
        self->_submitted = true;
        self->_locked = false;
    } else {
        // Anything that is not an ApiException, such as a lost connection, counts as uncertain
        // because the report may have arrived. A 503 locks the form as well, while a 422 is a
        // definite refusal and opens it for editing, even after an earlier lock.
        bool uncertain = true;
        try {
            std::rethrow_exception(failure);
        } catch (const api::ApiException& refusal) {
            uncertain = refusal.statusCode() >= 500;
        } catch (...) {
        }
        self->_locked = uncertain;
        emit self->notice(failureText(failure, kUncertain));
    }
    self->_submitting = false;
    self->publish();
}

void ReportEditorState::publish() {
    std::vector<EvidenceRow> rows;
    int position = 0;
    for (const Evidence& image : _images) {
        ++position;
        // Numbers follow the current position, so after the first picture is removed the second is
        // relabelled as 1, while its row key stays.
        QString label = QStringLiteral("第%1张证据图").arg(position);
        if (image.failure) {
            label += QStringLiteral("，上传失败，点击重试");
        }
        rows.push_back(
            {image.rowKey, image.preview, image.uploading, image.failure.has_value(), image.ready(), label});
    }
    // The model is updated before the signal, so handlers of changed() already see the new rows.
    _model->update(std::move(rows));
    emit changed();
}

}  // namespace corvena::ui
