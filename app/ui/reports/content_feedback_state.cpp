/*
 * Shows moderation records in two tabs, media decisions and reports, and lets a media decision be
 * appealed. A list state fetches a JSON answer, keeps its records as they came, and turns them
 * into card rows; the detail view reads the same records again. The page loads the media list at
 * once and the reports on the first visit, and holds one appeal at a time. An appeal must be
 * restored from its draft before it can be submitted, and its end reloads the media list.
 */
#include "ui/reports/content_feedback_state.h"

#include <QDebug>
#include <QSet>
#include <exception>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "core/base/iso_time.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/date_text.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

namespace {

// Gives an empty string for a missing key, a null or another JSON type, so callers test only for
// emptiness. An id sent as the number 7 therefore reads as empty too.
QString text(const model::Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

// Only a JSON true counts: a missing key, the number 1 and the string "true" all give false.
bool isTrue(const model::Json& object, const char* key) {
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The pointer leads into the record itself, so it is good only while that record lives unchanged.
// An appeal that is null or not an object counts as none.
const model::Json* appealOf(const model::Json& record) {
    const auto found = record.find("appeal");
    return found != record.end() && found->is_object() ? &*found : nullptr;
}

// An appeal's status hides that of the decision: a rejected item with a pending appeal shows 待复核,
// not 审核未通过. Unknown values fall back to 处理中 within an appeal and to 待审核 without one.
QString mediaStatus(const model::Json& record) {
    if (const model::Json* appeal = appealOf(record)) {
        const QString status = text(*appeal, "status");
        if (status == u"pending")
            return QStringLiteral("待复核");
        if (status == u"approved")
            return QStringLiteral("申诉通过");
        if (status == u"rejected")
            return QStringLiteral("申诉未通过");
        if (status == u"superseded")
            return QStringLiteral("处理决定已更新");
        return QStringLiteral("处理中");
    }
    const QString status = text(record, "status");
    if (status == u"restricted")
        return QStringLiteral("限制展示");
    if (status == u"rejected")
        return QStringLiteral("审核未通过");
    if (status == u"approved")
        return QStringLiteral("审核通过");
    return QStringLiteral("待审核");
}

QString reportStatus(const QString& status) {
    if (status == u"pending")
        return QStringLiteral("待处理");
    if (status == u"resolved")
        return QStringLiteral("已处理");
    if (status == u"dismissed")
        return QStringLiteral("未成立");
    return QStringLiteral("处理中");
}

QString reportWord(const QString& type) {
    static const QHash<QString, QString> words = {{QStringLiteral("user"), QStringLiteral("用户")},
                                                  {QStringLiteral("group"), QStringLiteral("群组")},
                                                  {QStringLiteral("post"), QStringLiteral("动态")},
                                                  {QStringLiteral("comment"), QStringLiteral("评论")},
                                                  {QStringLiteral("media"), QStringLiteral("媒体")},
                                                  {QStringLiteral("message"), QStringLiteral("消息")}};
    // A type outside the table still gets a usable title: publish() appends 举报, so it becomes
    // 内容举报.
    return words.value(type, QStringLiteral("内容"));
}

}  // namespace

// Takes any JSON value, so callers can pass null for a missing field; that, another type or an
// unreadable time all give 时间未知. A readable time is shown in the local time zone.
QString feedbackDate(const model::Json& value) {
    if (!value.is_string()) {
        return QStringLiteral("时间未知");
    }
    const std::optional<IsoTime> time = IsoTime::parse(value.get<std::string>());
    if (!time) {
        return QStringLiteral("时间未知");
    }
    return slashedDateTime(time->toLocal());
}

QVariant FeedbackCardsModel::data(const QModelIndex& index, int role) const {
    const FeedbackCardRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case IdRole:
            return row->key;
        case TitleRole:
            return row->title;
        case StatusRole:
            return row->status;
        case BodyRole:
            return row->body;
        case TimeRole:
            return row->time;
        case CanAppealRole:
            return row->canAppeal;
        default:
            return {};
    }
}

QHash<int, QByteArray> FeedbackCardsModel::roleNames() const {
    return {{IdRole, "recordId"}, {TitleRole, "title"}, {StatusRole, "status"},
            {BodyRole, "body"},   {TimeRole, "time"},   {CanAppealRole, "canAppeal"}};
}

// ---- one tab ----

FeedbackListState::FeedbackListState(std::shared_ptr<api::RuvexApiClient> client, bool media, QObject* parent)
    : QObject(parent), _client(std::move(client)), _media(media), _model(new FeedbackCardsModel(this)) {}

void FeedbackListState::close() {
    _closed = true;
}

void FeedbackListState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "moderation records");
}

// Fetches the first page, or the next one with `more`, and applies the answer only if no newer
// load has started and the list is still open. Rows already held stay visible while loading and
// after a failure.
OwnedTask<void> FeedbackListState::load(bool more) {
    const QPointer<FeedbackListState> self(this);
    // The local copy keeps the client alive across the await even if this object is destroyed
    // meanwhile.
    const auto client = _client;
    // A further page is refused while a load is running, but a plain reload is let through and
    // makes the running one stale. With the generation still at 0 no load has begun, so a set
    // _loading does not block.
    if (!client || _closed || (more && _loading && _generation > 0)) {
        co_return;
    }
    const qint64 generation = ++_generation;
    _loading = true;
    _error.clear();
    publish();
    // _page moves only on success, so a failed request for page 3 leaves it at 2 and the next
    // attempt asks for 3 again.
    const int page = more ? _page + 1 : 1;
    model::Json answer;
    std::exception_ptr failure;
    try {
        if (_media) {
            auto loading = client->myMediaReviews(page);
            answer = co_await std::move(loading);
        } else {
            auto loading = client->myReports();
            answer = co_await std::move(loading);
        }
        // An answer without an items array is turned into an exception here, so it takes the same
        // path as a failed request and replaces no records.
        const auto items = answer.is_object() ? answer.find("items") : answer.end();
        if (!answer.is_object() || items == answer.end() || !items->is_array()) {
            throw std::runtime_error("the list answer holds no items");
        }
    } catch (const std::exception&) {
        // The exception is kept rather than handled here, so that success and failure both pass
        // the check below before any member is touched.
        failure = std::current_exception();
    }
    // Testing self comes first, since the members cannot be read once the object is gone. A
    // superseded load leaves _loading alone, because it now belongs to the newer load.
    if (!self || self->_closed || self->_generation != generation) {
        co_return;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const api::ApiException& refusal) {
            // A refusal from the API shows its own message; other failures show the fixed text.
            self->_error = refusal.message();
        } catch (...) {
            self->_error = QString::fromUtf8(kFailed);
        }
    } else {
        if (!more) {
            self->_records.clear();
        }
        // Pages can overlap when records are added between two requests. With a and b held, a page
        // of b and c adds only c. Records without a text id share the empty id, so just the first
        // of them is kept.
        QSet<QString> seen;
        for (const model::Json& record : self->_records) {
            seen.insert(text(record, "id"));
        }
        for (const model::Json& item : answer.at("items")) {
            const QString id = text(item, "id");
            if (item.is_object() && !seen.contains(id)) {
                seen.insert(id);
                self->_records.push_back(item);
            }
        }
        self->_page = page;
        self->_hasMore = isTrue(answer, "hasMore");
        const auto configured = answer.find("configured");
        // Only an explicit false raises the notice; an answer without the field clears it.
        if (configured != answer.end() && configured->is_boolean() && !configured->get<bool>()) {
            const QString message = text(answer, "message");
            self->_notice = message.isEmpty() ? QString::fromUtf8(kNotConfigured) : message;
        } else {
            self->_notice.clear();
        }
    }
    self->_loading = false;
    self->publish();
}

// Rebuilds the rows from the records and announces the change. It also runs at the start of a
// load, so that the loading flag and the cleared error reach the view.
void FeedbackListState::publish() {
    std::vector<FeedbackCardRow> rows;
    for (const model::Json& record : _records) {
        FeedbackCardRow row;
        row.key = text(record, "id");
        if (_media) {
            row.title = text(record, "name").isEmpty() ? QStringLiteral("媒体资源") : text(record, "name");
            row.status = mediaStatus(record);
            row.body = text(record, "publicReason");
            // A legacy record has no usable decision time, so decidedAt is not consulted for it.
            row.time = isTrue(record, "legacy") ? QStringLiteral("历史处理时间未保存")
                                                : feedbackDate(record.value("decidedAt", model::Json()));
            row.canAppeal = isTrue(record, "canAppeal");
        } else {
            row.title = reportWord(text(record, "type")) + QStringLiteral("举报");
            row.status = reportStatus(text(record, "status"));
            row.body = text(record, "publicNote");
            row.time = feedbackDate(record.value("createdAt", model::Json()));
        }
        rows.push_back(std::move(row));
    }
    _model->update(std::move(rows));
    emit changed();
}

// Builds the detail from the held record without a request. An unknown id gives an empty map,
// which showDetail() takes as nothing to show.
QVariantMap FeedbackListState::detail(const QString& id) const {
    for (const model::Json& record : _records) {
        if (text(record, "id") != id) {
            continue;
        }
        QVariantMap detail;
        const QString name = text(record, "name");
        detail[QStringLiteral("title")] = name.isEmpty() ? QStringLiteral("媒体处理详情") : name;
        const QString reason = text(record, "publicReason");
        detail[QStringLiteral("reason")] = reason.isEmpty() ? QStringLiteral("暂无说明") : reason;
        detail[QStringLiteral("time")] =
            isTrue(record, "legacy")
                ? QStringLiteral("历史处理时间未保存")
                : QStringLiteral("处理时间：") + feedbackDate(record.value("decidedAt", model::Json()));
        // A record counts as historical unless it says it is current, so a missing field means
        // historical.
        detail[QStringLiteral("historical")] = !isTrue(record, "current");
        detail[QStringLiteral("canAppeal")] = isTrue(record, "canAppeal");
        // The appeal entry holds the lines of an existing appeal, or else the deadline for making
        // one. With neither, the key is absent from the map.
        if (const model::Json* appeal = appealOf(record)) {
            QStringList lines;
            lines << mediaStatus(record) << text(*appeal, "reason")
                  << QStringLiteral("提交时间：") + feedbackDate(appeal->value("createdAt", model::Json()));
            if (!text(*appeal, "publicResult").isEmpty()) {
                lines << QStringLiteral("复核结果：") + text(*appeal, "publicResult");
            }
            if (appeal->contains("handledAt")) {
                lines << QStringLiteral("复核时间：") +
                             feedbackDate(appeal->value("handledAt", model::Json()));
            }
            detail[QStringLiteral("appeal")] = lines;
        } else if (isTrue(record, "canAppeal")) {
            detail[QStringLiteral("appeal")] = QStringList{
                QStringLiteral("可于 ") + feedbackDate(record.value("appealUntil", model::Json())) +
                    QStringLiteral(" 前提交一次复核申请。"),
                QStringLiteral("审核结果会通过官方通知助手告知你。")};
        }
        return detail;
    }
    return {};
}

// ---- the appeal ----

AppealDialogState::AppealDialogState(std::shared_ptr<api::RuvexApiClient> client,
                                     PreferencesStore* preferences, QString draftKey, QString reviewId,
                                     std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _preferences(preferences),
      _draftKey(std::move(draftKey)),
      _reviewId(std::move(reviewId)),
      _clock(clock ? std::move(clock) : Clock::system()) {
    // A starting key for a new appeal; restore() replaces it when the draft holds one.
    _key = api::createIdempotencyKey(QStringLiteral("media-appeal"), *_clock);
}

QString AppealDialogState::draftKeyFor(const QString& storageOrigin, const QString& userId,
                                       const QString& reviewId) {
    // Origin, user and review are all part of the key, so drafts of different servers or accounts
    // do not overwrite each other.
    return QStringLiteral("media_appeal_draft_v1:") + storageOrigin + u':' + userId + u':' + reviewId;
}

void AppealDialogState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "media appeal");
}

void AppealDialogState::setReason(const QString& text) {
    if (editable() && text != _reason) {
        _reason = text;
        // Another text is another appeal.
        _key = api::createIdempotencyKey(QStringLiteral("media-appeal"), *_clock);
        emit changed();
    }
}

QString AppealDialogState::counter() const {
    // Counts code points of the trimmed text, the same measure submit() checks. An emoji that
    // takes two UTF-16 units counts as 1, and outer spaces do not count.
    return QString::number(_reason.trimmed().toUcs4().size()) + QStringLiteral("/1000字");
}

QString AppealDialogState::actionLabel() const {
    if (_submitting) {
        return QStringLiteral("提交中…");
    }
    return _uncertain ? QStringLiteral("确认原申请") : QStringLiteral("提交申请");
}

// Reads the saved draft and, if that works, enables saving and submitting by setting _store.
// Having no draft is a normal start; missing preferences or an unreadable draft leave _store null,
// and submit() then returns at once. That way an unreadable draft, which may belong to a request
// already sent, is not overwritten.
void AppealDialogState::restore() {
    _restoring = true;
    try {
        if (_preferences == nullptr) {
            throw std::runtime_error("no preferences");
        }
        const std::optional<model::Json> stored = _preferences->value(_draftKey.toStdString());
        if (stored) {
            // The draft is stored as text holding a JSON object.
            const model::Json draft =
                stored->is_string() ? model::Json::parse(stored->get<std::string>()) : *stored;
            if (!draft.is_object()) {
                throw std::runtime_error("the draft is not an object");
            }
            _store = _preferences;
            if (draft.contains("reason") && draft["reason"].is_string()) {
                _reason = QString::fromStdString(draft["reason"].get<std::string>());
            }
            if (draft.contains("key") && draft["key"].is_string()) {
                // The stored key must come back with its text, so that repeating an uncertain
                // request is recognisable as the same one.
                _key = QString::fromStdString(draft["key"].get<std::string>());
            }
            _uncertain = draft.value("uncertain", model::Json(false)) == model::Json(true);
        } else {
            _store = _preferences;
        }
    } catch (const std::exception&) {
        _store = nullptr;
        _error = QString::fromUtf8(kUnreadable);
    }
    _restoring = false;
    emit changed();
}

// Writes text, key and the uncertain flag together as one JSON string, the form restore() parses.
// False means that nothing could be stored.
bool AppealDialogState::saveDraft(bool uncertain) {
    if (_store == nullptr) {
        return false;
    }
    const model::Json draft{
        {"reason", _reason.trimmed().toStdString()}, {"key", _key.toStdString()}, {"uncertain", uncertain}};
    return _store->set(_draftKey.toStdString(), draft.dump());
}

void AppealDialogState::back() {
    // Leaving is ignored while a request is running, and after the end, so finished is not emitted
    // twice.
    if (!_submitting && !_finished) {
        _finished = true;
        emit finished(false);
    }
}

// Sends the appeal in a fixed order: check the length, save the draft as uncertain, send, then
// settle the draft by the outcome. After the await, members are reached only through self.
OwnedTask<void> AppealDialogState::submit() {
    const QPointer<AppealDialogState> self(this);
    const auto client = _client;
    if (_submitting || _store == nullptr || _closed || !client) {
        co_return;
    }
    const QString reason = _reason.trimmed();
    const qsizetype length = reason.toUcs4().size();
    // Both bounds are allowed: 10 and 1000 code points pass, 9 and 1001 do not.
    if (length < 10 || length > 1000) {
        _error = QString::fromUtf8(kLength);
        emit changed();
        co_return;
    }
    _submitting = true;
    _error.clear();
    emit changed();
    // The draft goes first, so that an interruption leaves an uncertain draft behind.
    if (!saveDraft(true)) {
        _error = QString::fromUtf8(kNotSaved);
        _submitting = false;
        saveDraft(false);
        emit changed();
        co_return;
    }
    _uncertain = true;
    emit changed();
    std::exception_ptr failure;
    try {
        auto appealing = client->appealMediaReview(_reviewId, _key, reason);
        co_await std::move(appealing);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!self || self->_closed) {
        co_return;
    }
    if (!failure) {
        // The appeal has been accepted by now, so a draft that cannot be removed is only logged
        // and does not turn success into an error.
        if (self->_store != nullptr && !self->_store->remove(self->_draftKey.toStdString())) {
            qDebug() << "Corvena appeal draft not removed";
        }
        self->_submitting = false;
        self->_finished = true;
        emit self->changed();
        emit self->finished(true);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refusal) {
        const int status = refusal.statusCode();
        // A 422 means the request was turned down, so the text can be sent anew under a new key. A
        // 409, a 503 or a lost connection leaves open whether the appeal was taken: the key and
        // the uncertain state stay, and the next attempt repeats the same request.
        if (status >= 400 && status <= 499 && status != 409) {
            // A definite refusal: the next attempt is a new request.
            self->_uncertain = false;
            self->_key = api::createIdempotencyKey(QStringLiteral("media-appeal"), *self->_clock);
        }
        self->_error = refusal.message();
    } catch (...) {
        self->_error = QString::fromUtf8(kFailed);
    }
    // The new key is saved with the flag cleared. In the uncertain case the draft written before
    // sending already matches.
    if (!self->_uncertain) {
        self->saveDraft(false);
    }
    self->_submitting = false;
    emit self->changed();
}

// ---- the page ----

ContentFeedbackState::ContentFeedbackState(std::shared_ptr<api::RuvexApiClient> client,
                                           PreferencesStore* preferences,
                                           std::function<QString(const QString&)> draftKey, QObject* parent)
    : QObject(parent),
      _client(client),
      _preferences(preferences),
      _draftKey(std::move(draftKey)),
      _mediaList(new FeedbackListState(client, true, this)),
      _reportList(new FeedbackListState(client, false, this)) {
    _mediaList->reload();
}

ContentFeedbackState::~ContentFeedbackState() {
    // The lists and the appeal are children, which QObject deletes only after this body, so they
    // can still be closed here.
    close();
}

void ContentFeedbackState::close() {
    _mediaList->close();
    _reportList->close();
    if (_appeal) {
        _appeal->close();
    }
}

void ContentFeedbackState::selectTab(int tab) {
    if (tab < 0 || tab > 1 || tab == _tab) {
        return;
    }
    _tab = tab;
    if (tab == 1 && !_reportsLoaded) {
        // Set before the answer arrives, so returning to the tab does not load again, even after a
        // failure.
        _reportsLoaded = true;
        _reportList->reload();
    }
    emit tabChanged();
}

void ContentFeedbackState::showDetail(const QString& recordId) {
    const QVariantMap detail = _mediaList->detail(recordId);
    if (!detail.isEmpty()) {
        emit detailRequested(recordId, detail);
    }
}

void ContentFeedbackState::openAppeal(const QString& reviewId) {
    // A second appeal is ignored until the first has finished.
    if (_appeal || reviewId.isEmpty()) {
        return;
    }
    auto* appeal = new AppealDialogState(_client, _preferences, _draftKey ? _draftKey(reviewId) : reviewId,
                                         reviewId, Clock::system(), this);
    _appeal = appeal;
    // Runs after success and after going back alike; only success gives the notice. The pointer is
    // cleared before appealChanged so that the view lets go of the dialog state, and deletion is
    // deferred because this runs inside that object's own signal.
    connect(appeal, &AppealDialogState::finished, this, [this, appeal](bool accepted) {
        if (accepted) {
            emit notice(QString::fromUtf8(kAppealed));
        }
        _appeal = nullptr;
        emit appealChanged();
        appeal->deleteLater();
        _mediaList->reload();
    });
    emit appealChanged();
    // Restoring comes after the announcement; its own changed signal then brings the draft into
    // the view.
    appeal->restore();
}

}  // namespace corvena::ui
