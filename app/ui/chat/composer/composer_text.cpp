/*
 * Finds the mention being typed just before the cursor, builds the text that results from
 * replacing a range, and holds a fixed emoji list. Both mention lookups run their own pattern
 * through one shared matcher, which reads only the text left of the cursor. Replacement returns a
 * new text and cursor.
 */
#include "ui/chat/composer/composer_text.h"

#include <QRegularExpression>
#include <algorithm>

namespace corvena::ui::composer {
namespace {

// The pattern must capture the leading white space as group 1 and the word as group 2. For "hi
// @bo" with cursor 6 the match begins at 2 with one space, so start is 3 and word is "bo".
std::optional<MentionAt> matchBefore(const QString& text, qsizetype cursor,
                                     const QRegularExpression& pattern) {
    if (cursor < 0 || cursor > text.size()) {
        return std::nullopt;
    }
    const QRegularExpressionMatch match = pattern.match(QStringView(text).left(cursor));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The "@" follows the leading white space, if any.
    return MentionAt{match.capturedStart(0) + match.capturedLength(1), match.captured(2)};
}

}  // namespace

const QStringList& emojiGrid() {
    // clang-format off
    static constexpr const char* kEmojis[] = {
        "😀", "😃", "😄", "😁", "😆", "😅", "😂", "🤣",
        "😊", "🥰", "😍", "😘", "😎", "🤔", "🤗", "🫡",
        "🙂", "🙃", "😉", "🥲", "😌", "😴", "😮", "😱",
        "😢", "😭", "😤", "😡", "🤯", "🥳", "🤩", "😇",
        "👍", "👎", "👏", "🙌", "🫶", "🙏", "🤝", "💪",
        "❤️", "🧡", "💛", "💚", "💙", "💜", "🖤", "🤍",
        "🔥", "✨", "🎉", "🎊", "💯", "✅", "🌟", "🌈",
        "☀️", "🌙", "🎁", "🍀", "☕", "🍻", "🐱", "🐶",
    };
    // clang-format on
    static const QStringList emojis = [] {
        // Filled on the first call; later calls return the same list.
        QStringList list;
        for (const char* emoji : kEmojis) {
            list.append(QString::fromUtf8(emoji));
        }
        return list;
    }();
    return emojis;
}

// "\s" takes every Unicode space (the full-width one of Chinese input too),
// and "\z" ends the word at the cursor: "$" would also match before a final
// line break.
std::optional<MentionAt> memberMentionAt(const QString& text, qsizetype cursor) {
    static const QRegularExpression pattern(QStringLiteral("(^|\\s)@([a-zA-Z0-9_]{0,32})\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return matchBefore(text, cursor, pattern);
}

std::optional<MentionAt> mentionAllAt(const QString& text, qsizetype cursor) {
    static const QRegularExpression pattern(QStringLiteral("(^|\\s)@([A-Za-z\\x{4e00}-\\x{9fff}]{0,12})\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    auto match = matchBefore(text, cursor, pattern);
    if (!match) {
        return std::nullopt;
    }
    static const QStringList targets{QStringLiteral("all"), QStringLiteral("everyone"),
                                     QStringLiteral("全体成员"), QStringLiteral("所有人")};
    const QString word = match->word.toLower();
    // A bare "@" has an empty word, which every target starts with, so it matches. "@EV" becomes
    // "ev" and matches "everyone"; "@bob" matches none.
    const bool prefix = std::any_of(targets.begin(), targets.end(),
                                    [&](const QString& target) { return target.startsWith(word); });
    return prefix ? match : std::nullopt;
}

Edit replaceRange(const QString& text, qsizetype from, qsizetype to, const QString& insertion) {
    // `from` is clamped first because it bounds `to` from below: a reversed range becomes a plain
    // insertion. Replacing 3 to 6 of "hi @bo" with "@bob " puts the cursor at 8.
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    Edit edit;
    edit.text = text.left(from) + insertion + text.mid(to);
    edit.cursor = from + insertion.size();
    return edit;
}

}  // namespace corvena::ui::composer
