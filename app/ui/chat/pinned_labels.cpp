/*
 * Turns pinned messages into the short texts and icon names shown for them. The label, the prefix
 * and the icon all start from the deduplicated list of pinnedAttachments, and the label puts the
 * prefix before any text. The functions keep no state; the current time comes in as an argument.
 */
#include "ui/chat/pinned_labels.h"

#include <QSet>

namespace corvena::ui {

std::vector<model::MessageAttachment> pinnedAttachments(const model::Message& message) {
    std::vector<model::MessageAttachment> list;
    QSet<QString> seen;
    const auto add = [&](const model::MessageAttachment& attachment) {
        // The first attachment with an id wins, so a message whose single attachment is also in
        // its list still counts as one.
        if (!seen.contains(attachment.id())) {
            seen.insert(attachment.id());
            list.push_back(attachment);
        }
    };
    if (message.attachment()) {
        add(*message.attachment());
    }
    for (const model::MessageAttachment& attachment : message.attachments()) {
        add(attachment);
    }
    return list;
}

QString pinnedMediaPrefix(const std::vector<model::MessageAttachment>& attachments) {
    if (attachments.empty()) {
        return {};
    }
    // From two attachments on, the count replaces the test for a kind.
    if (attachments.size() > 1) {
        return QStringLiteral("[%1 张图片]").arg(attachments.size());
    }
    const model::MessageAttachment& one = attachments.front();
    if (one.isVideo()) {
        return QStringLiteral("[视频]");
    }
    if (one.kind() == u"image") {
        return QStringLiteral("[图片]");
    }
    if (one.isAudio()) {
        return QStringLiteral("[语音]");
    }
    if (one.kind() == u"sticker") {
        return QStringLiteral("[贴纸]");
    }
    return QStringLiteral("[文件]");
}

QString pinnedMessageLabel(const model::Message& message) {
    // A text of white space alone becomes empty here and falls through to the wording for media.
    const QString text = message.text().simplified();
    const std::vector<model::MessageAttachment> attachments = pinnedAttachments(message);
    if (!text.isEmpty()) {
        // An image with the text "你好" gives "[图片] 你好".
        return attachments.empty() ? text : pinnedMediaPrefix(attachments) + u' ' + text;
    }
    if (attachments.size() > 1) {
        return QStringLiteral("%1 张图片").arg(attachments.size());
    }
    if (attachments.empty()) {
        return message.forwardBundle() ? QStringLiteral("聊天记录") : QStringLiteral("消息");
    }
    const model::MessageAttachment& one = attachments.front();
    if (one.kind() == u"sticker") {
        return QStringLiteral("贴纸");
    }
    if (one.isVideo()) {
        return QStringLiteral("视频");
    }
    if (one.kind() == u"image") {
        return QStringLiteral("图片");
    }
    // Whatever is neither sticker, video, image nor audio shows its own name.
    if (!one.isAudio()) {
        return one.name();
    }
    // An unknown duration counts as 0 and gives the plain wording. 65 seconds give "语音 1:05": the
    // seconds are padded to two digits, the minutes are not.
    const std::int64_t seconds = one.durationSeconds().value_or(0);
    if (seconds < 1) {
        return QStringLiteral("语音消息");
    }
    return QStringLiteral("语音 %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString pinnedMessageInlineIcon(const model::Message& message) {
    const std::vector<model::MessageAttachment> attachments = pinnedAttachments(message);
    if (!attachments.empty()) {
        // The first attachment alone decides the icon, also when the message has text.
        const model::MessageAttachment& first = attachments.front();
        if (first.isAudio()) {
            return QStringLiteral("mic");
        }
        if (first.kind() == u"file" && !first.isVideo()) {
            return QStringLiteral("description");
        }
        return {};
    }
    return message.forwardBundle() ? QStringLiteral("forum") : QString();
}

QString formatPinTime(const QDateTime& time, const QDateTime& now) {
    // Both times are converted first, so that days and years are compared in the local zone and
    // not in UTC.
    const QDateTime local = time.toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == localNow.date()) {
        return QStringLiteral("今天 ") + clock;
    }
    // Tested before the year, so a pin of 31 December seen on 1 January still reads "昨天".
    if (local.date() == localNow.addSecs(-24 * 3600).date()) {
        return QStringLiteral("昨天 ") + clock;
    }
    if (local.date().year() == localNow.date().year()) {
        return QStringLiteral("%1月%2日 ").arg(local.date().month()).arg(local.date().day()) + clock;
    }
    return QStringLiteral("%1/%2/%3 ")
               .arg(local.date().year())
               .arg(local.date().month())
               .arg(local.date().day()) +
           clock;
}

bool isLongPinnedText(const QString& text) {
    // Either limit is enough: 111 characters after trimming, or four line breaks, that is five
    // lines. The breaks are counted in the untrimmed text.
    return text.trimmed().size() > 110 || text.count(u'\n') >= 4;
}

}  // namespace corvena::ui
