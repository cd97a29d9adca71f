/*
 * Rejects malformed or looping server pages before a caller uses them, and keeps the cursor
 * history that makes loops detectable. The validators return silently on a good page and throw the
 * same 502 at the first broken rule. A page must be validated against its progress before advance
 * is called, because advance makes the page's next cursor the current one and the check would then
 * refuse it.
 */
#include "core/api/guards/page_rules.h"

#include <QRegularExpression>

#include "core/api/api_exceptions.h"

namespace corvena::repository::server {

namespace {

[[noreturn]] void refuse() {
    throw api::ApiException(502, QString::fromUtf8(kInvalidPageMessage));
}

}  // namespace

void PageProgress::reset(std::optional<QString> next) {
    cursor = std::move(next);
    error.reset();
    usedCursors.clear();
}

void PageProgress::advance(std::optional<QString> next, const QString& used) {
    usedCursors.insert(used);
    cursor = std::move(next);
    error.reset();
}

bool isWellFormedCursor(const QString& cursor) {
    // \z matches only at the very end, whereas $ would also let a trailing newline through.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,1000}\\z"));
    return pattern.match(cursor).hasMatch();
}

void _validatePage(const api::ApiPage<api::Json>& page, const PageProgress* progress, bool skipItemIdentity) {
    if (page.items.size() > 100) {
        refuse();
    }
    if (!skipItemIdentity) {
        std::set<std::string> seen;
        for (const auto& item : page.items) {
            const auto id = item.is_object() ? item.find("id") : item.end();
            if (!item.is_object() || id == item.end() || !id->is_string()) {
                refuse();
            }
            const auto& text = id->get_ref<const std::string&>();
            if (text.empty() || !seen.insert(text).second) {
                refuse();
            }
        }
    }
    if (!page.nextCursor) {
        return;
    }
    const QString& next = *page.nextCursor;
    if (!isWellFormedCursor(next) || page.items.empty()) {
        refuse();
    }
    // On a first page progress->cursor is empty and compares unequal to any cursor.
    if (progress != nullptr && (progress->cursor == next || progress->usedCursors.contains(next))) {
        refuse();
    }
}

void _validatePublicPage(const QStringList& ids, const std::optional<QString>& nextCursor,
                         const std::optional<QString>& requestCursor) {
    if (ids.size() > 30) {
        refuse();
    }
    // Duplicates collapse in the set: a, b, a gives 2 entries against 3 ids.
    if (QSet<QString>(ids.begin(), ids.end()).size() != ids.size()) {
        refuse();
    }
    if (!nextCursor) {
        return;
    }
    if (ids.isEmpty() || !isWellFormedCursor(*nextCursor) || nextCursor == requestCursor) {
        refuse();
    }
}

}  // namespace corvena::repository::server
