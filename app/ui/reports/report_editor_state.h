#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

struct EvidenceRow {
    QString key;  // the image's own idempotency key at the time it was added
    QImage image;
    bool uploading = false;
    bool failed = false;
    bool ready = false;
    QString label;
    bool operator==(const EvidenceRow&) const = default;
};

class EvidenceImagesModel : public KeyedRowsModel<EvidenceRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the report editor")

public:
    enum Role { KeyRole = Qt::UserRole + 1, ImageRole, UploadingRole, FailedRole, ReadyRole, LabelRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// One report of a user, group, post or message: a reason, a description and
// up to five evidence pictures, each uploaded under its own key. The report
// keeps one key while what it would send stays the same; a submission whose
// outcome is uncertain locks the form, so that its retry is the identical
// request under the same key and the server can tell it is a repeat.
class ReportEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through ReportPages")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString targetLabel READ targetLabel CONSTANT)
    Q_PROPERTY(QVariantList reasons READ reasons CONSTANT)
    Q_PROPERTY(QString reason READ reason NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString descriptionLabel READ descriptionLabel NOTIFY changed)
    Q_PROPERTY(QString imageCount READ imageCount NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(bool showAddTile READ showAddTile NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    Q_PROPERTY(bool reading READ reading NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool submitted READ submitted NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(corvena::ui::EvidenceImagesModel* images READ images CONSTANT)

public:
    static constexpr int kMaxImages = 5;
    static constexpr qint64 kMaxImageBytes = 10485760;
    static constexpr int kMaxDescription = 2000;
    static constexpr const char* kBadImage = "请选择10MB以内的图片";
    static constexpr const char* kReadFailed = "图片读取失败，请重新选择";
    static constexpr const char* kUploadFailed = "上传未完成";
    static constexpr const char* kNeedsDescription = "请补充具体问题，方便审核人员判断";
    static constexpr const char* kWaitForImages = "请等待图片上传完成；失败图片可点击重试";
    static constexpr const char* kRenewingImages = "正在更新图片凭据，请稍后提交";
    static constexpr const char* kUncertain = "提交结果待确认，点击重新提交可安全重试";

    struct Target {
        QString type;  // "user", "group", "post" or "message"
        QString id;
        QString label;
    };

    ReportEditorState(std::shared_ptr<api::RuvexApiClient> client, Target target,
                      std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~ReportEditorState() override;

    // "用户", "群组", "动态", "消息"; empty for any other type.
    static QString typeLabel(const QString& type);

    QString title() const;
    QString targetLabel() const { return _target.label; }
    QVariantList reasons() const;
    QString reason() const { return _reason; }
    QString description() const { return _description; }
    QString descriptionLabel() const;
    QString imageCount() const { return QString::number(_images.size()) + QStringLiteral("/5"); }
    bool canAdd() const { return editable() && !_reading && showAddTile(); }
    bool showAddTile() const { return _images.size() < static_cast<std::size_t>(kMaxImages); }
    bool editable() const { return !_submitting && !_locked; }
    bool reading() const { return _reading; }
    bool submitting() const { return _submitting; }
    bool submitted() const { return _submitted; }
    bool locked() const { return _locked; }
    bool canSubmit() const;
    QString actionLabel() const;
    EvidenceImagesModel* images() const { return _model; }
    const QString& reportKey() const { return _reportKey; }
    // The keys of the images, in list order.
    QStringList imageKeys() const;
    std::optional<QString> evidenceId(int index) const;
    // The local time an image's evidence id arrived; tests move it back.
    void setUploadTime(int index, QDateTime time);

    Q_INVOKABLE void chooseReason(const QString& code);
    Q_INVOKABLE void editDescription(const QString& text);
    // The add tile: true when the file dialog may open.
    Q_INVOKABLE bool beginPick();
    Q_INVOKABLE void picked(const QUrl& file);
    Q_INVOKABLE void cancelPick();
    // Files dragged onto the evidence area.
    Q_INVOKABLE void dropped(const QList<QUrl>& files) { detach(addFiles(files)); }
    Q_INVOKABLE void retryImage(const QString& key);
    Q_INVOKABLE void removeImage(const QString& key);
    Q_INVOKABLE void send() { detach(submit()); }
    Q_INVOKABLE void done() { emit closeRequested(); }

    // The awaitable forms, for tests. `addFile` is a picked file's path.
    QCoro::Task<void> addFile(QString path);
    // Each in order while there is room.
    OwnedTask<void> addFiles(QList<QUrl> files);
    OwnedTask<void> upload(QString key);
    OwnedTask<void> submit();

    // The page is closing: nothing pending touches the form.
    void close();

signals:
    void changed();
    void closeRequested();
    void notice(const QString& text);
    void focusDropped();

private:
    struct Evidence {
        QString rowKey;
        QString fileName;
        QByteArray bytes;
        QImage preview;
        QString key;
        std::optional<QString> evidenceId;
        std::optional<QString> failure;
        std::optional<QDateTime> uploadedAt;
        bool uploading = false;
        bool ready() const { return !uploading && evidenceId.has_value(); }
    };

    // What would be sent changed: the report gets a new key.
    void renewKey();
    Evidence* find(const QString& rowKey);
    void publish();
    void detach(QCoro::Task<void> task);
    QString newKey(const char* prefix) const;

    std::shared_ptr<api::RuvexApiClient> _client;
    const Target _target;
    std::shared_ptr<const Clock> _clock;
    QString _reason;
    QString _description;
    std::vector<Evidence> _images;
    QString _reportKey;
    bool _submitting = false;
    bool _submitted = false;
    bool _reading = false;
    bool _locked = false;
    bool _closed = false;
    EvidenceImagesModel* _model;
};

}  // namespace corvena::ui
