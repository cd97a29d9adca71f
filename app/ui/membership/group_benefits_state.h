#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/model/group_models.h"
#include "core/model/repository_records.h"
#include "core/payments/json_text.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;

// The controller of GroupBenefitsPage.qml ("群组权益"): what a group receives through its
// owner's membership. Managers buy more member places with coins; the owner manages the
// directory listing. Loads never overlap and a purchase runs once at a time.
class GroupBenefitsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its route")
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
    Q_PROPERTY(bool canManage READ canManage CONSTANT)
    Q_PROPERTY(bool owner READ owner CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loadInFlight READ loadInFlight NOTIFY changed)
    Q_PROPERTY(bool expanding READ expanding NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString limitValue READ limitValue NOTIFY changed)
    Q_PROPERTY(QString memberNote READ memberNote NOTIFY changed)
    Q_PROPERTY(bool listed READ listed NOTIFY changed)
    Q_PROPERTY(QString quotaLine READ quotaLine NOTIFY changed)
    Q_PROPERTY(QString limitLine READ limitLine NOTIFY changed)
    Q_PROPERTY(bool canBuy READ canBuy NOTIFY changed)
    // The question asked before coins are spent; empty while none is asked.
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    // Rows {size, label, price, selected}.
    Q_PROPERTY(QObject* options READ options CONSTANT)
    // Rows {icon, title, subtitle}.
    Q_PROPERTY(QObject* comingSoon READ comingSoon CONSTANT)

public:
    struct Services {
        QPointer<repository::SocialRepository> repository;
        AppNotice* notices = nullptr;
        // Opens the group's listing settings page (not awaited); may be empty.
        std::function<void()> openListing;
    };

    static constexpr const char* kReadFailed = "群组权益暂时无法读取";
    static constexpr const char* kExpandFailed = "群组扩容失败，请稍后重试";

    // Starts the first load.
    GroupBenefitsState(Services services, QString groupId, QString groupName, bool canManage, bool owner,
                       QObject* parent = nullptr);
    ~GroupBenefitsState() override;

    QString groupName() const { return _groupName; }
    bool canManage() const { return _canManage; }
    bool owner() const { return _owner; }
    bool loading() const { return _loading; }
    bool loadInFlight() const { return _loadInFlight; }
    bool expanding() const { return _expanding; }
    QString message() const { return _message.value_or(QString()); }
    QString limitValue() const;
    QString memberNote() const;
    bool listed() const;
    QString quotaLine() const;
    QString limitLine() const;
    bool canBuy() const;
    std::optional<std::int64_t> selectedSize() const { return _selectedSize; }
    MapRowsModel* options() { return &_optionRows; }
    MapRowsModel* comingSoon() { return &_comingRows; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void select(qint64 size);
    // Asks first; answerConfirmation(true) buys.
    Q_INVOKABLE void expand();
    Q_INVOKABLE void answerConfirmation(bool confirmed);
    QString confirmText() const { return _confirmText; }
    Q_INVOKABLE void openPublicListing();
    Q_INVOKABLE void comingSoonTapped(const QString& title);
    Q_INVOKABLE void back();
    // What reload() and expand() start, awaitable for tests.
    OwnedTask<void> load();
    OwnedTask<void> runExpand();

signals:
    void changed();
    void closeRequested();

private:
    std::optional<model::GroupSummary> group() const;
    void rebuildOptions();
    void toast(const QString& text);

    Services _services;
    QString _groupId;
    QString _groupName;
    bool _canManage;
    bool _owner;
    std::vector<repository::GroupExpansionOption> _options;
    std::optional<payments::Json> _listing;
    std::optional<QString> _message;
    bool _loading = true;
    bool _expanding = false;
    QString _confirmText;
    bool _loadInFlight = false;
    std::optional<std::int64_t> _selectedSize;
    MapRowsModel _optionRows;
    MapRowsModel _comingRows;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
