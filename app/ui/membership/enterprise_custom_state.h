#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/model/chat_models.h"
#include "core/payments/json_text.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::api {
class RuvexApiClient;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;

// The controller of EnterpriseCustomPage.qml ("企业定制化方案"): the custom plans granted to
// the account, its inquiries, the reference cards, the inquiry form and the way to the
// official support conversation. Reloads never fail: a failed list reads as empty.
class EnterpriseCustomState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its route")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
    Q_PROPERTY(bool needsExpanded READ needsExpanded NOTIFY changed)
    Q_PROPERTY(QString teamSize READ teamSize NOTIFY changed)
    Q_PROPERTY(QString needsCounter READ needsCounter NOTIFY changed)
    Q_PROPERTY(QString needsSummary READ needsSummary NOTIFY changed)
    Q_PROPERTY(QString organizationName READ organizationName WRITE setOrganizationName NOTIFY textsChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY textsChanged)
    // Rows: planCards {cardId, badge, scale, points, selected}; teamScales {code, label,
    // selected}; needs {code, label, selected}; plans {title, details}; inquiries {title,
    // details, status, statusColor}.
    Q_PROPERTY(QObject* planCards READ planCards CONSTANT)
    Q_PROPERTY(QObject* teamScales READ teamScales CONSTANT)
    Q_PROPERTY(QObject* needs READ needs CONSTANT)
    Q_PROPERTY(QObject* plans READ plans CONSTANT)
    Q_PROPERTY(QObject* inquiries READ inquiries CONSTANT)

public:
    struct Services {
        std::shared_ptr<api::RuvexApiClient> client;
        // The account whose official conversation the support entry opens.
        QPointer<repository::SocialRepository> repository;
        AppNotice* notices = nullptr;
        // Shows a chat of the account (the official direct chat); may be empty.
        std::function<void(const model::ChatPreview&)> showChat;
        // Opens an official group by its id; may be empty (then no group target works).
        std::function<QCoro::Task<void>(QString groupId)> openGroup;
    };

    static constexpr const char* kNameMissing = "请填写企业或团队名称";
    static constexpr const char* kSubmitted = "企业定制需求已提交，官方顾问将通过站内与您联系";
    static constexpr const char* kSubmitFailed = "提交失败，请检查网络或进入官方群联系";
    static constexpr const char* kNoTarget = "暂未配置官方群入口，请稍后再试";
    static constexpr const char* kOwnOfficial = "当前登录的正是官方客服账号";
    static constexpr const char* kOpenFailed = "无法打开官方群，请稍后重试";

    // `support`: the catalogue's enterprise support object as the opener has it (may be
    // empty). Starts the first reload.
    EnterpriseCustomState(Services services, payments::Json support, QObject* parent = nullptr);
    ~EnterpriseCustomState() override;

    bool dark() const { return _dark; }
    void setDark(bool dark);
    QColor accent() const;
    bool loading() const { return _loading; }
    bool submitting() const { return _submitting; }
    bool opening() const { return _opening; }
    bool needsExpanded() const { return _needsExpanded; }
    QString teamSize() const { return _teamSize; }
    QString needsCounter() const;
    QString needsSummary() const;
    QString organizationName() const { return _organizationName; }
    void setOrganizationName(const QString& text);
    QString notes() const { return _notes; }
    void setNotes(const QString& text);
    MapRowsModel* planCards() { return &_planCards; }
    MapRowsModel* teamScales() { return &_teamScales; }
    MapRowsModel* needs() { return &_needs; }
    MapRowsModel* plans() { return &_plans; }
    MapRowsModel* inquiries() { return &_inquiries; }
    const QStringList& selectedNeeds() const { return _selectedNeeds; }

    Q_INVOKABLE void selectTeamSize(const QString& code);
    Q_INVOKABLE void toggleNeed(const QString& code);
    Q_INVOKABLE void toggleNeedsPanel();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void openOfficial();
    Q_INVOKABLE void back();
    // Completes when the three reads have been applied.
    OwnedTask<void> reload();
    // What submit() and openOfficial() start, awaitable for tests.
    OwnedTask<void> runSubmit();
    OwnedTask<void> runOpenOfficial();

    // Labels of the fixed tables.
    static QString statusLabel(const QString& status);
    static QColor statusColor(const QString& status);
    static QString sizeLabel(const std::optional<QString>& code);
    static QString needLabel(const QString& code);
    // "2027/03/05" in local time, or "长期有效".
    static QString formatDate(const std::optional<QString>& value);

signals:
    void changed();
    void textsChanged();
    void closeRequested();

private:
    void rebuildForm();
    void rebuildCards();
    void rebuildLists();
    std::optional<payments::Json> resolvedTarget() const;
    void toast(const QString& text);

    Services _services;
    payments::Json _support;
    bool _dark = false;
    bool _loading = true;
    bool _submitting = false;
    bool _opening = false;
    bool _needsExpanded = false;
    QString _teamSize = QStringLiteral("500_1000");
    QStringList _selectedNeeds{QStringLiteral("large_meeting"), QStringLiteral("unlimited_screen")};
    QString _organizationName;
    QString _notes;
    payments::Json _plansJson = payments::Json::array();
    payments::Json _inquiriesJson = payments::Json::array();
    MapRowsModel _planCards;
    MapRowsModel _teamScales;
    MapRowsModel _needs;
    MapRowsModel _plans;
    MapRowsModel _inquiries;
    // Answers that arrive after the page closed touch nothing.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui
