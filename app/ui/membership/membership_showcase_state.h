/*
 * Holds what a tier showcase needs in one QObject: inputs enter through setters and selectTier,
 * and results leave as computed properties and two row models. The properties that can vary share
 * the single signal changed, so one emission makes bindings re-read them together. Account data
 * and the model pointers are fixed after construction and therefore constant. _tier and _offer are
 * caches derived from the tier list, the selected id and the picked periods, and refresh brings
 * them up to date.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <map>
#include <optional>

#include "core/payments/json_text.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

// A declaration is enough for the guarded pointer below; the source file includes the full type to
// create the sheet.
class MembershipPeriodSheetState;

// The controller of MembershipShowcasePage.qml: the identity card, the tier selector, the
// perks preview and the purchase bar for the tier the user looks at. Every text and rule
// of the four blocks is here; the page lays them out. Buying itself belongs to the
// purchase flow, which listens to `purchaseRequested`.
class MembershipShowcaseState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Inputs the page binds.
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(bool largeText READ largeText WRITE setLargeText NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    // Identity card.
    Q_PROPERTY(QString tierId READ tierId NOTIFY changed)
    Q_PROPERTY(bool free READ isFree NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString cardDescription READ cardDescription NOTIFY changed)
    Q_PROPERTY(QColor gradientStart READ gradientStart NOTIFY changed)
    Q_PROPERTY(QColor gradientEnd READ gradientEnd NOTIFY changed)
    Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
    Q_PROPERTY(QColor descriptionColor READ descriptionColor NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QString paletteLabel READ paletteLabel NOTIFY changed)
    // 0: neither the shield nor the emblem beside the headline.
    Q_PROPERTY(qreal cardMarkSize READ cardMarkSize NOTIFY changed)
    Q_PROPERTY(bool showPill READ showPill NOTIFY changed)
    Q_PROPERTY(QString accountName READ accountName CONSTANT)
    Q_PROPERTY(QString accountId READ accountId CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl CONSTANT)
    Q_PROPERTY(QString avatarLabel READ avatarLabel CONSTANT)
    Q_PROPERTY(QString statusLine READ statusLine CONSTANT)
    Q_PROPERTY(QString cardAccessibleName READ cardAccessibleName NOTIFY changed)
    // Tier selector.
    Q_PROPERTY(QObject* tierButtons READ tierButtons CONSTANT)
    // Feature grid of the membership page: rows {featureId, title, available, statusWord,
    // icon, accessibleLabel}, available ones first.
    Q_PROPERTY(QObject* featureCards READ featureCards CONSTANT)
    // Perks preview.
    Q_PROPERTY(QString perksHeading READ perksHeading NOTIFY changed)
    Q_PROPERTY(QString perksPill READ perksPill NOTIFY changed)
    Q_PROPERTY(QColor perksPillBackground READ perksPillBackground NOTIFY changed)
    Q_PROPERTY(QString uploadValue READ uploadValue NOTIFY changed)
    Q_PROPERTY(QString identityIcon READ identityIcon NOTIFY changed)
    Q_PROPERTY(QString identityValue READ identityValue NOTIFY changed)
    Q_PROPERTY(QString identityCaption READ identityCaption NOTIFY changed)
    Q_PROPERTY(QString meetingValue READ meetingValue NOTIFY changed)
    Q_PROPERTY(QString publicGroupValue READ publicGroupValue NOTIFY changed)
    Q_PROPERTY(QString adValue READ adValue NOTIFY changed)
    Q_PROPERTY(QStringList benefits READ benefits NOTIFY changed)
    // Purchase bar.
    Q_PROPERTY(QString periodLine READ periodLine NOTIFY changed)
    Q_PROPERTY(QString price READ price NOTIFY changed)
    Q_PROPERTY(QString priceAccessible READ priceAccessible NOTIFY changed)
    Q_PROPERTY(bool hasPeriodButton READ hasPeriodButton NOTIFY changed)
    Q_PROPERTY(QString mainLabel READ mainLabel NOTIFY changed)
    Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)

public:
    // QML needs a constructor without arguments to create the type. It yields the free tier with
    // no tier buttons.
    explicit MembershipShowcaseState(QObject* parent = nullptr);
    // A snapshot taken at construction and not changed afterwards, which is what lets the account
    // properties be CONSTANT.
    struct Account {
        QString name;
        QString id;
        QString avatarUrl;
        QString statusLine;
        // Decides between the renew and the open wording of the main button. With the default,
        // paid tiers read as not yet owned, since the free tier gets its label before the
        // comparison.
        QString currentTierId = QStringLiteral("free");
    };
    MembershipShowcaseState(const payments::Json& tiers, Account account, const QString& selectedId,
                            QObject* parent = nullptr);

    qreal windowWidth() const { return _windowWidth; }
    // Emits just on a real change. The width matters at 340 and 400, where the card's mark and
    // pill switch.
    void setWindowWidth(qreal width);
    bool largeText() const { return _largeText; }
    void setLargeText(bool large);
    bool dark() const { return _dark; }
    void setDark(bool dark);
    bool busy() const { return _busy; }
    // While busy, the main button is disabled and selectTier ignores calls.
    void setBusy(bool busy);
    // The id last asked for. tierId instead reports the id carried by the tier found for it.
    QString selectedId() const { return _selectedId; }

    QString tierId() const;
    // Many texts and the purchase rules branch on this, so a tier that falls back to the id "free"
    // cannot be bought.
    bool isFree() const { return tierId() == QLatin1String("free"); }
    QString cardTitle() const;
    QString headline() const;
    QString cardDescription() const;
    QColor gradientStart() const;
    QColor gradientEnd() const;
    QColor highlight() const;
    QColor descriptionColor() const;
    QColor accent() const;
    QString paletteLabel() const;
    qreal cardMarkSize() const;
    bool showPill() const;
    QString accountName() const { return _account.name; }
    QString accountId() const { return _account.id; }
    QString avatarUrl() const { return _account.avatarUrl; }
    QString avatarLabel() const;
    QString statusLine() const { return _account.statusLine; }
    QString cardAccessibleName() const;

    // Points to a member, so the controller keeps ownership. refresh replaces the rows and not the
    // model, hence the CONSTANT property.
    MapRowsModel* tierButtons() { return &_buttons; }
    MapRowsModel* featureCards() { return &_features; }
    // Columns of the selector for its available width.
    Q_INVOKABLE int selectorColumns(qreal availableWidth) const;

    QString perksHeading() const;
    QString perksPill() const;
    QColor perksPillBackground() const;
    QString uploadValue() const;
    QString identityIcon() const;
    QString identityValue() const;
    QString identityCaption() const;
    QString meetingValue() const;
    QString publicGroupValue() const;
    QString adValue() const;
    QStringList benefits() const;

    QString periodLine() const;
    QString price() const;
    QString priceAccessible() const;
    bool hasPeriodButton() const;
    QString mainLabel() const;
    bool mainEnabled() const;
    // The bar's layout from the measured texts: whether "切换周期" fits the row, and the
    // main button's width.
    Q_INVOKABLE bool periodButtonInRow(qreal barWidth, qreal priceWidth, qreal periodLineWidth,
                                       qreal periodButtonTextWidth, qreal mainLabelWidth) const;
    Q_INVOKABLE qreal mainButtonWidth(qreal barWidth, qreal mainLabelWidth) const;

    // An id missing from the tier list is accepted and shown as a bare tier with no offer data of
    // its own.
    Q_INVOKABLE void selectTier(const QString& id);
    // The period sheet of the selected tier; owned by this controller until it ends.
    Q_INVOKABLE QObject* periodSheet();
    // Checks mainEnabled itself, so a call while the button is disabled emits nothing.
    Q_INVOKABLE void purchase();
    // Just asks to be closed; whoever opened the page listens and removes it.
    Q_INVOKABLE void leave() { emit closeRequested(); }
    // Empty when no period can be offered. The reference stays bound to the member, whose content
    // the next refresh replaces, so copy it to keep a value.
    const std::optional<payments::Json>& offer() const { return _offer; }

signals:
    void changed();
    // periodCode is empty when the offered period has no code.
    void purchaseRequested(const QString& tierId, const QString& periodCode);
    void closeRequested();

private:
    const payments::Json& tier() const { return _tier; }
    // Must follow a change to _selectedId or _chosenPeriods; without it the offer and the button
    // rows still describe the old state.
    void refresh();

    // Kept as an array by the constructor, though its entries may be something other than objects
    // and are then skipped.
    payments::Json _tiers;
    // An object once construction ends: either the matching entry or one holding just the selected
    // id.
    payments::Json _tier;
    std::optional<payments::Json> _offer;
    Account _account;
    QString _selectedId;
    // Tier id to picked period code. Entries are added or overwritten and last as long as the
    // controller.
    std::map<QString, QString> _chosenPeriods;
    MapRowsModel _buttons;
    // These names have to match the keys that refresh puts into the feature rows.
    MapRowsModel _features{{"featureId", "title", "available", "statusWord", "icon", "accessibleLabel"}};
    // Turns null when the sheet is destroyed, so periodSheet does not touch a sheet that has
    // already gone.
    QPointer<MembershipPeriodSheetState> _sheet;
    // Until the page binds its real width, the layout is that of a wide window: a large mark and
    // the pill.
    qreal _windowWidth = 800;
    bool _largeText = false;
    bool _dark = false;
    bool _busy = false;
};

}  // namespace corvena::ui
