#pragma once

#include <QSet>
#include <QString>
#include <utility>

#include "core/model/social_models.h"

namespace corvena::chat {

// Search text as the directory compares it: trimmed, lower case, no white space.
QString contactQuery(const QString& text);

// A contact of the directory with its sort key, index letter and search
// terms, computed once. Chinese names sort and match by their pinyin and
// its initials.
class ContactIndexEntry {
public:
    // `name` is the name the directory shows for the user.
    ContactIndexEntry(model::DirectoryUser user, QString name);

    const model::DirectoryUser& user() const { return _user; }
    const QString& name() const { return _name; }
    const QString& order() const { return _order; }
    // "A" to "Z", or "#" for anything else.
    const QString& letter() const { return _letter; }
    const QSet<QString>& terms() const { return _terms; }

    // Negative, zero or positive: by letter ("#" last), then order, then user id.
    static int compare(const ContactIndexEntry& a, const ContactIndexEntry& b);
    // Some term contains the (normalised) query; an empty query matches all.
    bool matches(const QString& query) const;

private:
    // (full pinyin key, initials key) of a name.
    static std::pair<QString, QString> _keys(const QString& name);

    model::DirectoryUser _user;
    QString _name;
    QString _order;
    QString _letter;
    QSet<QString> _terms;
};

}  // namespace corvena::chat
