#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QDate>
#include <QString>
#include <QTimeZone>
#include <vector>

#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "ui/kit/keyed_rows.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What a card shows for each kind of notification.
struct NotificationKindLook {
    QString action;  // "关注了你"
    QString icon;    // a Material Icons ligature
    quint32 accent;  // 0xAARRGGBB; 0: the theme's primary colour
};
NotificationKindLook notificationKindLook(model::SocialNotificationKind kind);

// "今天", "昨天", "3 月 5 日" or "2024 年 12 月 31 日": calendar days between
// the two local dates, so a day of 23 or 25 hours still counts as one.
QString notificationDayLabel(const QDate& day, const QDate& today);

// One row of the inbox list: a day caption, or a notification card.
struct NotificationEntry {
    QString key;
    bool isDay = false;
    QString dayLabel;
    QString id;
    QString kind;  // the wire name: "follow", "post_like", ...
    QString actorName;
    QString action;
    QString body;  // trimmed; empty: no body line
    QString time;
    QString icon;
    quint32 accent = 0;
    bool unread = false;

    bool operator==(const NotificationEntry&) const = default;
};

// The loaded notifications, newest first, with a day caption before the
// first notification of each local date.
std::vector<NotificationEntry> notificationEntries(const repository::SocialRepository& repository,
                                                   const std::vector<model::SocialNotification>& items,
                                                   const Clock& clock, const QTimeZone& zone);

class NotificationEntriesModel : public KeyedRowsModel<NotificationEntry> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the inbox")

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        IsDayRole,
        DayLabelRole,
        NotificationIdRole,
        KindRole,
        ActorNameRole,
        ActionRole,
        BodyRole,
        TimeRole,
        IconRole,
        AccentRole,
        HasAccentRole,
        UnreadRole,
    };

    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

}  // namespace corvena::ui
