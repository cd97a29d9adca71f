/*
 * Prepares contacts for an alphabetical, searchable directory. The constructor derives a sort key,
 * an index letter and a set of search terms from the names and handle; compare and matches then
 * use only these stored values and the user id. Keys, terms and queries must share the normal form
 * of contactQuery, or searches stop matching.
 */
#include "core/chat/contact_index.h"

#include <QRegularExpression>

#include "core/base/text_length.h"

namespace corvena::chat {

QString contactQuery(const QString& text) {
    // The Unicode option makes \s cover spaces beyond ASCII, such as the ideographic space.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return text.trimmed().toLower().remove(whiteSpace);
}

std::pair<QString, QString> ContactIndexEntry::_keys(const QString& name) {
    // The two alternatives cover every character, so mixed names stay whole: if 王小明 reads as "wang
    // xiao ming", "王小明 Bob" gives wangxiaomingbob and wxmbob.
    static const QRegularExpression runs(QStringLiteral("(\\p{Han}+)|[^\\p{Han}]+"));
    QString full;
    QString initials;
    auto matches = runs.globalMatch(name.trimmed().toLower());
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.hasCaptured(1)) {
            // Skipping empty parts keeps front() below from being called on an empty string.
            const QStringList syllables = text::toPinyin(match.captured(1)).split(u' ', Qt::SkipEmptyParts);
            for (const QString& syllable : syllables) {
                full += syllable;
                initials += syllable.front();
            }
        } else {
            full += match.captured(0);
            initials += match.captured(0);
        }
    }
    return {contactQuery(full), contactQuery(initials)};
}

ContactIndexEntry::ContactIndexEntry(model::DirectoryUser user, QString name)
    : _user(std::move(user)), _name(std::move(name)) {
    // Uses the member, since the parameter has been moved from.
    const auto [full, initials] = _keys(_name);
    _order = full;
    const QChar first = _order.isEmpty() ? QChar() : _order.front();
    _letter = first >= u'a' && first <= u'z' ? QString(first.toUpper()) : QStringLiteral("#");

    // Being a set, the terms collapse where they agree: a plain "Bob" adds bob once.
    _terms = {contactQuery(_name), contactQuery(_user.displayName()), full, initials};
    if (_user.displayName() != _name) {
        const auto [displayFull, displayInitials] = _keys(_user.displayName());
        _terms << displayFull << displayInitials;
    }
    const QString handle = contactQuery(_user.handle());
    _terms << handle << u'@' + handle;
}

int ContactIndexEntry::compare(const ContactIndexEntry& a, const ContactIndexEntry& b) {
    if (a._letter == b._letter) {
        if (const int byOrder = QString::compare(a._order, b._order); byOrder != 0) {
            return byOrder;
        }
        return QString::compare(a._user.id(), b._user.id());
    }
    const bool aOther = a._letter == u"#";
    const bool bOther = b._letter == u"#";
    // "#" precedes "A" in character order, so it is put last explicitly.
    if (aOther != bOther) {
        return aOther ? 1 : -1;
    }
    return QString::compare(a._letter, b._letter);
}

// Pass the query through contactQuery first: "Li Wei" as typed does not match the term liwei.
bool ContactIndexEntry::matches(const QString& query) const {
    if (query.isEmpty()) {
        return true;
    }
    for (const QString& term : _terms) {
        if (term.contains(query)) {
            return true;
        }
    }
    return false;
}

}  // namespace corvena::chat
