#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/model/record_fields.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

struct FeedbackCardRow {
    QString key;  // the record's id
    QString title;
    QString status;
    QString body;
    QString time;
    bool canAppeal = false;
    bool operator==(const FeedbackCardRow&) const = default;
};

class FeedbackCardsModel : public KeyedRowsModel<FeedbackCardRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a feedback list")

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, StatusRole, BodyRole, TimeRole, CanAppealRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// "2025/3/7 09:05" in the local zone; "时间未知" for a value that does not parse.
QString feedbackDate(const model::Json& value);

// One tab of the moderation records: the media decisions ("媒体处理") or the
// filed reports ("举报记录"). Only the newest load may change the list.
class FeedbackListState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the content feedback page")
    Q_PROPERTY(bool media READ media CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool hasRecords READ hasRecords NOTIFY changed)
    Q_PROPERTY(corvena::ui::FeedbackCardsModel* cards READ cards CONSTANT)

public:
    static constexpr const char* kFailed = "暂时无法连接，请稍后重试";
    static constexpr const char* kNotConfigured = "媒体处理记录暂未启用";

    FeedbackListState(std::shared_ptr<api::RuvexApiClient> client, bool media, QObject* parent = nullptr);

    bool media() const { return _media; }
    bool loading() const { return _loading; }
    bool hasMore() const { return _hasMore; }
    QString error() const { return _error; }
    QString notice() const { return _notice; }
    bool empty() const { return !_loading && _records.empty() && _error.isEmpty() && _notice.isEmpty(); }
    bool hasRecords() const { return !_records.empty(); }
    FeedbackCardsModel* cards() const { return _model; }
    const std::vector<model::Json>& records() const { return _records; }
    int page() const { return _page; }

    Q_INVOKABLE void reload() { detach(load(false)); }
    Q_INVOKABLE void more() { detach(load(true)); }
    // "重试": the next page while records and more are shown, else the first page.
    Q_INVOKABLE void retry() { detach(load(!_records.empty() && _hasMore)); }
    // The detail dialog's fields of a media record.
    Q_INVOKABLE QVariantMap detail(const QString& id) const;

    OwnedTask<void> load(bool more);
    void close();

signals:
    void changed();

private:
    void publish();
    void detach(QCoro::Task<void> task);

    std::shared_ptr<api::RuvexApiClient> _client;
    const bool _media;
    std::vector<model::Json> _records;
    bool _loading = true;
    bool _hasMore = false;
    int _page = 0;
    qint64 _generation = 0;
    QString _error;
    QString _notice;
    bool _closed = false;
    FeedbackCardsModel* _model;
};

// The appeal of one media decision, with its draft kept on the device so
// that an appeal whose outcome is uncertain is confirmed later under the
// same key instead of being filed twice. The key is renewed after a definite
// refusal and whenever the text changes.
class AppealDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the content feedback page")
    Q_PROPERTY(QString reason READ reason WRITE setReason NOTIFY changed)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool restoring READ restoring NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool uncertain READ uncertain NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)

public:
    static constexpr const char* kUnreadable = "无法读取本机申诉草稿，请关闭后重试";
    static constexpr const char* kLength = "请填写10–1000字的申诉说明";
    static constexpr const char* kNotSaved = "暂时无法保存申诉草稿，请稍后重试";
    static constexpr const char* kFailed = "暂时无法连接，请稍后重试";

    // `draftKey` is the draft's preference key (origin, user and review in it).
    AppealDialogState(std::shared_ptr<api::RuvexApiClient> client, PreferencesStore* preferences,
                      QString draftKey, QString reviewId, std::shared_ptr<const Clock> clock,
                      QObject* parent = nullptr);

    static QString draftKeyFor(const QString& storageOrigin, const QString& userId, const QString& reviewId);

    QString reason() const { return _reason; }
    void setReason(const QString& text);
    QString counter() const;
    QString error() const { return _error; }
    bool restoring() const { return _restoring; }
    bool submitting() const { return _submitting; }
    bool uncertain() const { return _uncertain; }
    bool editable() const { return !_submitting && !_uncertain && _store != nullptr && !_restoring; }
    bool canSubmit() const { return !_submitting && !_restoring && _store != nullptr; }
    QString actionLabel() const;
    const QString& key() const { return _key; }

    Q_INVOKABLE void send() { detach(submit()); }
    Q_INVOKABLE void back();

    void restore();
    OwnedTask<void> submit();
    void close() { _closed = true; }

signals:
    void changed();
    // True when the server took the appeal, false when the user went back.
    void finished(bool accepted);

private:
    bool saveDraft(bool uncertain);
    void detach(QCoro::Task<void> task);

    std::shared_ptr<api::RuvexApiClient> _client;
    PreferencesStore* _preferences;
    PreferencesStore* _store = nullptr;  // usable once the draft was read
    const QString _draftKey;
    const QString _reviewId;
    std::shared_ptr<const Clock> _clock;
    QString _reason;
    QString _key;
    QString _error;
    bool _restoring = true;
    bool _submitting = false;
    bool _uncertain = false;
    bool _closed = false;
    bool _finished = false;
};

// "内容与反馈": the two tabs, the detail of a media decision and its appeal.
class ContentFeedbackState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the settings routes")
    Q_PROPERTY(int tab READ tab NOTIFY tabChanged)
    Q_PROPERTY(corvena::ui::FeedbackListState* mediaList READ mediaList CONSTANT)
    Q_PROPERTY(corvena::ui::FeedbackListState* reportList READ reportList CONSTANT)
    Q_PROPERTY(corvena::ui::AppealDialogState* appeal READ appeal NOTIFY appealChanged)

public:
    static constexpr const char* kAppealed = "申诉已提交，可在这里查看复核进度";

    // `draftKey` gives the draft key of a review id.
    ContentFeedbackState(std::shared_ptr<api::RuvexApiClient> client, PreferencesStore* preferences,
                         std::function<QString(const QString&)> draftKey, QObject* parent = nullptr);
    ~ContentFeedbackState() override;

    int tab() const { return _tab; }
    FeedbackListState* mediaList() const { return _mediaList; }
    FeedbackListState* reportList() const { return _reportList; }
    AppealDialogState* appeal() const { return _appeal; }

    // A tab loads when it is first shown.
    Q_INVOKABLE void selectTab(int tab);
    Q_INVOKABLE void showDetail(const QString& recordId);
    Q_INVOKABLE void openAppeal(const QString& reviewId);
    Q_INVOKABLE void leave() { emit closeRequested(); }
    void close();

signals:
    void tabChanged();
    void appealChanged();
    void detailRequested(const QString& recordId, const QVariantMap& detail);
    void notice(const QString& text);
    void closeRequested();

private:
    std::shared_ptr<api::RuvexApiClient> _client;
    PreferencesStore* _preferences;
    std::function<QString(const QString&)> _draftKey;
    int _tab = 0;
    bool _reportsLoaded = false;
    FeedbackListState* _mediaList;
    FeedbackListState* _reportList;
    QPointer<AppealDialogState> _appeal;
};

}  // namespace corvena::ui
