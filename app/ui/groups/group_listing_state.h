#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/record_fields.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// Whether a group shows in the public directory. The server decides who may
// list: the page shows its last answer and sends every change at once.
class GroupListingState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the group's owner")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool hasListing READ hasListing NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool switchable READ switchable NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString lastReason READ lastReason NOTIFY changed)

public:
    static constexpr const char* kFailed = "无法更新公域展示，请重试";
    // Reads the group's listing, or sets "enabled"; answers the listing.
    using Listing = std::function<QCoro::Task<model::Json>(QString groupId, std::optional<bool> enabled)>;

    GroupListingState(Listing listing, QString groupId, QObject* parent = nullptr);
    ~GroupListingState() override;

    void start();
    Q_INVOKABLE void close();

    bool loading() const { return _loading; }
    QString error() const { return _error.value_or(QString()); }
    bool hasListing() const { return _listing.has_value(); }
    bool enabled() const;
    int limit() const;
    bool eligible() const;
    // Reacts when eligible, or while on so that a listed group can always be switched off.
    bool switchable() const { return !_loading && (eligible() || enabled()); }
    QString subtitle() const;
    QString status() const;
    QString lastReason() const;

    // The error button's read again; it never resends a change.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void setListed(bool enabled);
    OwnedTask<void> load(std::optional<bool> enabled = std::nullopt);

signals:
    void changed();
    // The page's back button.
    void closeRequested();

private:
    bool flag(const char* key) const;
    QString reason() const;

    Listing _request;
    const QString _groupId;
    std::optional<model::Json> _listing;
    std::optional<QString> _error;
    bool _loading = false;
    bool _open = true;
};

}  // namespace corvena::ui
