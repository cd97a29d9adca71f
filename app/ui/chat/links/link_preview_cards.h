#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/async_result.h"
#include "core/base/clock.h"
#include "core/links/social_text.h"
#include "core/model/repository_records.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// The links of a message text that become preview cards: the first three
// in-app links on the service's public web origin (external web addresses
// stay in the text); the same link written twice makes one card. None when
// cards are off (end-to-end encrypted messages fetch no previews).
std::vector<links::SocialTextPart> messageCardLinks(const std::vector<links::SocialTextPart>& parts,
                                                    const links::SocialLinks& links, bool linkCards);
// The text without its card links, trimmed.
QString textWithoutCards(const std::vector<links::SocialTextPart>& parts,
                         const std::vector<links::SocialTextPart>& cards);

// The in-memory previews of one account's link cards: every card of the
// account shares one entry per link and revision state, so a link quoted in
// many messages is resolved once. At most 128 entries (the oldest inserted
// goes first); an entry counts for 900 s, a failed one for 30 s. A resolved
// preview is also persisted through the repository, and links gone for this
// viewer (401, 403, 404, 410) lose their persisted preview. Lives as a child
// of the repository, so it goes with it. UI thread only.
class LinkPreviewCards : public QObject {
    Q_OBJECT

public:
    static constexpr int kCapacity = 128;
    static constexpr int kFreshSeconds = 900;
    static constexpr int kFailedSeconds = 30;
    static constexpr int kBodyLength = 512;

    // The repository's cache, made on first use.
    static LinkPreviewCards* of(repository::SocialRepository* repository,
                                std::shared_ptr<const Clock> clock = Clock::system());

    // The relationship and group revisions: entries of another state are not reused.
    QString revisionKey() const;
    // The persisted preview of a link, drawn while a new one loads.
    std::optional<repository::LinkPreviewSnapshot> initialSnapshot(const links::SocialTextPart& link) const;
    // The preview of a link: a fresh entry, a fresh persisted preview, or a new resolve.
    OwnedTask<repository::LinkPreviewSnapshot> preview(links::SocialTextPart link, bool force = false);
    // Group ids that a handle link turned out to name.
    bool isGroupFoundByHandle(const QString& id) const { return _groupsByHandle.contains(id); }

    int entryCount() const { return static_cast<int>(_order.size()); }
    bool hasEntry(const QString& linkText) const {
        return _entries.contains(revisionKey() + u':' + linkText);
    }

    // Whether a failure means the link is gone for this viewer.
    static bool isGone(const std::exception_ptr& failure);

private:
    struct Entry {
        std::shared_ptr<api::AsyncResult<repository::LinkPreviewSnapshot>> result;
        QDateTime created;
        std::optional<repository::LinkPreviewSnapshot> value;
        bool failed = false;
    };

    LinkPreviewCards(repository::SocialRepository* repository, std::shared_ptr<const Clock> clock);
    OwnedTask<repository::LinkPreviewSnapshot> resolve(links::SocialTextPart link);
    OwnedTask<repository::LinkPreviewSnapshot> resolveGroup(QString idOrHandle, bool byHandle);
    OwnedTask<void> run(QString key, QString revision, links::SocialTextPart link,
                        std::shared_ptr<api::AsyncResult<repository::LinkPreviewSnapshot>> result);
    IsoTime now() const;

    repository::SocialRepository* _repository;
    std::shared_ptr<const Clock> _clock;
    QHash<QString, Entry> _entries;
    std::list<QString> _order;  // oldest inserted first
    QSet<QString> _groupsByHandle;
};

}  // namespace corvena::ui
