#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "core/repository/social_repository.h"
#include "ui/coins/advertising_banner_state.h"
#include "ui/kit/app_notice.h"

namespace corvena::ui {

// Where a screen puts a banner: its placement (and chat) and the repository in
// force. Only the server-backed repository gets a banner; a change of any of
// them starts over with a new one.
class AdvertisingBannerHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString placement READ placement WRITE setPlacement NOTIFY changed)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY changed)
    Q_PROPERTY(QObject* repository READ repository WRITE setRepository NOTIFY changed)
    Q_PROPERTY(corvena::ui::AppNotice* notices READ notices WRITE setNotices NOTIFY changed)
    Q_PROPERTY(corvena::ui::AdvertisingBannerState* banner READ banner NOTIFY bannerChanged)

public:
    explicit AdvertisingBannerHost(QObject* parent = nullptr);
    ~AdvertisingBannerHost() override;

    const QString& placement() const { return _placement; }
    void setPlacement(const QString& value);
    const QString& chatId() const { return _chatId; }
    void setChatId(const QString& value);
    bool compact() const { return _compact; }
    void setCompact(bool value);
    QObject* repository() const;
    void setRepository(QObject* value);
    AppNotice* notices() const { return _notices; }
    void setNotices(AppNotice* value);
    AdvertisingBannerState* banner() const { return _banner.get(); }

signals:
    void changed();
    void bannerChanged();

private:
    void _rebuild();

    QString _placement;
    QString _chatId;
    bool _compact = false;
    QPointer<repository::SocialRepository> _repository;
    QPointer<AppNotice> _notices;
    std::unique_ptr<AdvertisingBannerState> _banner;
    bool _scheduled = false;
};

}  // namespace corvena::ui
