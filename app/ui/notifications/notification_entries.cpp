/*
 * Turns loaded notifications into one flat list in which day captions and cards share a row type,
 * and serves it to the view by role. A single pass compares each item's local date with the one
 * before and inserts a caption wherever it changes. Nothing here sorts or groups, so the captions
 * are right only if the items arrive ordered by time.
 */
#include "ui/notifications/notification_entries.h"

#include "core/model/formatters.h"
#include "core/repository/social_repository.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

using model::SocialNotificationKind;

NotificationKindLook notificationKindLook(SocialNotificationKind kind) {
    switch (kind) {
        case SocialNotificationKind::follow:
            return {QStringLiteral("关注了你"), QStringLiteral("person_add"), 0xFF2F9E6D};
        case SocialNotificationKind::system:
            return {QStringLiteral("发来系统通知"), QStringLiteral("campaign"), 0};
        case SocialNotificationKind::postLike:
            return {QStringLiteral("赞了你的动态"), QStringLiteral("favorite"), 0xFFE0557A};
        case SocialNotificationKind::postComment:
            return {QStringLiteral("评论了你的动态"), QStringLiteral("chat_bubble"), 0xFF3A8FD6};
        case SocialNotificationKind::messageReply:
            return {QStringLiteral("回复了你的消息"), QStringLiteral("reply"), 0xFF5B7FE0};
        case SocialNotificationKind::mention:
            return {QStringLiteral("在群里提到了你"), QStringLiteral("alternate_email"), 0xFFC98A1E};
    }
    // Reached by a value outside the cases: empty action and icon, and accent 0.
    return {};
}

QString notificationDayLabel(const QDate& day, const QDate& today) {
    // Positive for past days: from 4 March to 5 March it is 1. A day after today gives a negative
    // number and is written as a date.
    const qint64 days = day.daysTo(today);
    if (days == 0) {
        return QStringLiteral("今天");
    }
    if (days == 1) {
        return QStringLiteral("昨天");
    }
    // Yesterday is decided before the year is compared. On 1 January 2025, 31 December 2024 is
    // still "昨天", while 30 December 2024 is written with its year.
    if (day.year() == today.year()) {
        return QStringLiteral("%1 月 %2 日").arg(day.month()).arg(day.day());
    }
    return QStringLiteral("%1 年 %2 月 %3 日").arg(day.year()).arg(day.month()).arg(day.day());
}

std::vector<NotificationEntry> notificationEntries(const repository::SocialRepository& repository,
                                                   const std::vector<model::SocialNotification>& items,
                                                   const Clock& clock, const QTimeZone& zone) {
    // Today and the items' days must be taken in the same zone: 17:00 UTC on 4 March is already 5
    // March at UTC+8.
    const QDate today = clock.now().toTimeZone(zone).date();
    std::vector<NotificationEntry> entries;
    // The extra 8 leaves room for captions; with more of them the vector simply grows.
    entries.reserve(items.size() + 8);
    std::optional<QDate> previous;
    for (const model::SocialNotification& item : items) {
        const QDate day = item.createdAt().toUtc().toTimeZone(zone).date();
        // Items dated 5, 5 and 4 March give caption, card, card, caption, card. A date that
        // returned after another one would get a second caption with the same key.
        if (!previous || *previous != day) {
            NotificationEntry caption;
            caption.key = QStringLiteral("day:") + day.toString(Qt::ISODate);
            caption.isDay = true;
            caption.dayLabel = notificationDayLabel(day, today);
            entries.push_back(std::move(caption));
            previous = day;
        }
        const NotificationKindLook look = notificationKindLook(item.kind());
        NotificationEntry entry;
        // The prefix keeps a card's key apart from the "day:" keys, as both share one list.
        entry.key = QStringLiteral("notification-") + item.id();
        entry.id = item.id();
        entry.kind = model::jsonName(item.kind());
        entry.actorName = displayUserName(&repository, item.actor().id(), item.actor().displayName());
        entry.action = look.action;
        // A missing body and one of blanks alone both end up empty.
        entry.body = item.body().value_or(QString()).trimmed();
        entry.time = model::relativeTime(item.createdAt(), clock, zone);
        entry.icon = look.icon;
        entry.accent = look.accent;
        entry.unread = !item.readAt().has_value();
        entries.push_back(std::move(entry));
    }
    return entries;
}

QVariant NotificationEntriesModel::data(const QModelIndex& index, int role) const {
    const NotificationEntry* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case KeyRole:
            return row->key;
        case IsDayRole:
            return row->isDay;
        case DayLabelRole:
            return row->dayLabel;
        case NotificationIdRole:
            return row->id;
        case KindRole:
            return row->kind;
        case ActorNameRole:
            return row->actorName;
        case ActionRole:
            return row->action;
        case BodyRole:
            return row->body;
        case TimeRole:
            return row->time;
        case IconRole:
            return row->icon;
        case AccentRole:
            // Accent 0 becomes a fully transparent colour here, so the view has to look at
            // hasAccent before using it. Captions also carry 0.
            return QColor::fromRgba(row->accent);
        case HasAccentRole:
            return row->accent != 0;
        case UnreadRole:
            return row->unread;
        default:
            return {};
    }
}

QHash<int, QByteArray> NotificationEntriesModel::roleNames() const {
    return {{KeyRole, "entryKey"},      {IsDayRole, "isDay"},
            {DayLabelRole, "dayLabel"}, {NotificationIdRole, "notificationId"},
            {KindRole, "kind"},         {ActorNameRole, "actorName"},
            {ActionRole, "action"},     {BodyRole, "body"},
            {TimeRole, "timeText"},     {IconRole, "iconName"},
            {AccentRole, "accent"},     {HasAccentRole, "hasAccent"},
            {UnreadRole, "unread"}};
}

}  // namespace corvena::ui
