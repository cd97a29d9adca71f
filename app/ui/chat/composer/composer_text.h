#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvena::ui::composer {

// The 64 emoji of the composer's grid, in their order.
const QStringList& emojiGrid();

// A mention being typed: the "@" at `start` up to the cursor, and the word
// after it.
struct MentionAt {
    qsizetype start = 0;
    QString word;
};

// "@" and up to 32 of [A-Za-z0-9_] at the start or after white space, up to the cursor.
std::optional<MentionAt> memberMentionAt(const QString& text, qsizetype cursor);
// "@" and up to 12 letters or Han characters whose lower case is empty or a
// prefix of "all", "everyone", "全体成员" or "所有人".
std::optional<MentionAt> mentionAllAt(const QString& text, qsizetype cursor);

// The text with [from, to) replaced, and the cursor after the insertion.
struct Edit {
    QString text;
    qsizetype cursor = 0;
};
Edit replaceRange(const QString& text, qsizetype from, qsizetype to, const QString& insertion);

}  // namespace corvena::ui::composer
