/*
 * Presents the campaign form to QML as properties over private fields, all refreshed through the
 * single changed() signal; code that alters a field behind a property has to emit it. The four
 * input texts are bound straight to their members, so QML edits them without a setter, while
 * setFields() writes them together from C++. The class does not close its own page: closed()
 * reports the outcome to whoever shows the form, and submitTask() returns it to a caller that
 * awaits.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/model/attachment_draft.h"
#include "core/payments/advertising_forms.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

class AppNotice;

// The controller of AdvertisingCampaignForm.qml: loads the open placements,
// checks the form, uploads the picture once and submits the campaign for
// review. A retry of an unchanged form sends the same campaign key, so a lost
// answer never makes a second campaign.
class AdvertisingCampaignFormState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the advertising routes")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString configError READ configError NOTIFY changed)
    Q_PROPERTY(bool noPlacements READ noPlacements NOTIFY changed)
    Q_PROPERTY(QVariantList placements READ placementChoices NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(QString title MEMBER _title NOTIFY changed)
    Q_PROPERTY(QString body MEMBER _body NOTIFY changed)
    Q_PROPERTY(QString target MEMBER _target NOTIFY changed)
    Q_PROPERTY(QString budget MEMBER _budget NOTIFY changed)
    Q_PROPERTY(QString titleError READ titleError NOTIFY changed)
    Q_PROPERTY(QString targetError READ targetError NOTIFY changed)
    Q_PROPERTY(QString placementError READ placementError NOTIFY changed)
    Q_PROPERTY(QString budgetError READ budgetError NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    // -1 before the first progress report.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY changed)

public:
    struct Services {
        // Must be set: loadConfiguration(), started by the constructor, calls through it
        // unchecked.
        std::shared_ptr<api::RuvexApiClient> client;
        // Not owned. When it is null, a success shows no message, but closed(true) is still
        // emitted.
        AppNotice* notices = nullptr;
        std::shared_ptr<const Clock> clock = Clock::system();
    };

    explicit AdvertisingCampaignFormState(Services services, QObject* parent = nullptr);
    ~AdvertisingCampaignFormState() override;

    bool loading() const { return _loading; }
    QString configError() const { return _configError; }
    // Tells a loaded but empty list from one that is still awaited or failed to load, since
    // _placements can be empty in those cases too.
    bool noPlacements() const { return !_loading && _configError.isEmpty() && _placements.empty(); }
    QVariantList placementChoices() const;
    int selectedIndex() const;
    QString titleError() const { return _titleError; }
    QString targetError() const { return _targetError; }
    QString placementError() const { return _placementError; }
    QString budgetError() const { return _budgetError; }
    bool hasImage() const { return _image.has_value(); }
    QUrl imageUrl() const;
    bool submitting() const { return _submitting; }
    double progress() const { return _progress.value_or(-1); }
    QString notice() const { return _notice; }
    QString submitLabel() const;
    bool submitEnabled() const;
    QString campaignKey() const { return _campaignKey; }
    QString assetKey() const { return _assetKey; }
    const std::optional<QString>& coverUrl() const { return _coverUrl; }

    void setFields(const QString& title, const QString& body, const QString& target, const QString& budget);
    Q_INVOKABLE void selectPlacement(int index);
    Q_INVOKABLE void reloadConfiguration();
    // A file the user chose in the file dialog.
    Q_INVOKABLE void pickFile(const QUrl& file);
    // Files dragged onto the picture: the first local one is taken; false when none was.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& files);
    void pick(repository::AttachmentDraft draft);
    Q_INVOKABLE void submit();
    Q_INVOKABLE void leave() { emit closed(false); }

    OwnedTask<void> loadConfiguration();
    // True once the server has returned a campaign id and the form is still there to report it;
    // false for refused input as well as for a failed request.
    OwnedTask<bool> submitTask();

signals:
    void changed();
    // true after a successful submission.
    void closed(bool submitted);

private:
    bool checkFields();
    QString newKey(const QString& prefix) const;

    Services _services;
    bool _closing = false;
    QString _title;
    QString _body;
    QString _target;
    QString _budget;
    QString _titleError;
    QString _targetError;
    QString _placementError;
    QString _budgetError;
    QString _campaignKey;
    // Empty until a campaign request is first prepared; the next request is compared with it to
    // decide whether _campaignKey still fits.
    std::optional<QString> _lastSignature;
    // Belongs to _image: pick() renews it, and a repeated upload of the same picture reuses it.
    QString _assetKey;
    std::vector<payments::AdvertisingPlacement> _placements;
    bool _loading = true;
    QString _configError;
    QString _stage = QStringLiteral("准备提交");
    std::optional<repository::AttachmentDraft> _image;
    // When set, _image is already uploaded; pick() empties it.
    std::optional<QString> _coverUrl;
    // The placement's name, not its index, which a reload may shift.
    std::optional<QString> _selected;
    bool _submitting = false;
    // Share of the upload sent. It keeps its last value while the campaign request runs, and the
    // next submission empties it.
    std::optional<double> _progress;
    QString _notice;
};

}  // namespace corvena::ui
