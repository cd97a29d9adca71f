#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "core/model/chat_models.h"

namespace corvena::ui {

// The message's single attachment first, then its list, each id once.
std::vector<model::MessageAttachment> pinnedAttachments(const model::Message& message);

// One line for a pinned message: its text with white space folded, behind
// the media prefix when it carries media, or a word for its media alone.
QString pinnedMessageLabel(const model::Message& message);

// "[图片]", "[3 张图片]", …; empty without attachments.
QString pinnedMediaPrefix(const std::vector<model::MessageAttachment>& attachments);

// The Material icon in front of the label ("mic", "description", "forum"),
// or empty.
QString pinnedMessageInlineIcon(const model::Message& message);

// "今天 09:05", "昨天 09:05", "3月7日 09:05" or "2023/12/1 18:30", in local time.
QString formatPinTime(const QDateTime& time, const QDateTime& now);

// Long enough to open the detail page instead of locating it.
bool isLongPinnedText(const QString& text);

}  // namespace corvena::ui
