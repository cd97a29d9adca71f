/*
 * Chooses which links of a message become cards, and resolves each one to a snapshot through the
 * account's SocialRepository. preview() answers from an entry in memory, then from a fresh
 * persisted snapshot, and otherwise starts run(), which awaits resolve() and hands the outcome to
 * the waiting callers through a shared AsyncResult. Entry keys begin with the relationship and
 * group revisions, so once either moves, older entries are no longer found and only wait for
 * eviction. _entries and _order must change together, because eviction follows _order. A load may
 * finish after the cards object is gone, hence the QPointers and the copied clock.
 */
#include "ui/chat/links/link_preview_cards.h"

#include <QPointer>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

using links::SocialLinkKind;
using links::SocialTextPart;
using repository::LinkPreviewSnapshot;

namespace {

constexpr const char* kObjectName = "corvena-link-preview-cards";

// Counts UTF-16 units, as QString does; a text of 512 or fewer comes back whole.
QString cut(const QString& text) {
    return text.left(LinkPreviewCards::kBodyLength);
}

}  // namespace

std::vector<SocialTextPart> messageCardLinks(const std::vector<SocialTextPart>& parts,
                                             const links::SocialLinks& links, bool linkCards) {
    std::vector<SocialTextPart> cards;
    if (!linkCards) {
        return cards;
    }
    QSet<QString> seen;
    for (const SocialTextPart& part : parts) {
        // Tested before a part is looked at, so the links A, A, B, C, D give the cards A, B, C,
        // and D stays in the text.
        if (cards.size() == 3) {
            break;
        }
        // Parts without a kind are plain text. The origin test works on the written text, so a
        // part needs both an in-app kind and a public address.
        if (!part.kind || *part.kind == SocialLinkKind::external || !links.isCorvenaPublicLink(part.text)) {
            continue;
        }
        if (!seen.contains(part.text)) {
            seen.insert(part.text);
            cards.push_back(part);
        }
    }
    return cards;
}

// Matches by text, so a repeat of a carded link is dropped too, while a link beyond the third card
// is kept. Only the ends are trimmed: "see ", a carded link and " now" give "see  now" with both
// inner spaces.
QString textWithoutCards(const std::vector<SocialTextPart>& parts, const std::vector<SocialTextPart>& cards) {
    QSet<QString> carded;
    for (const SocialTextPart& card : cards) {
        carded.insert(card.text);
    }
    QString text;
    for (const SocialTextPart& part : parts) {
        if (!(part.kind && carded.contains(part.text))) {
            text += part.text;
        }
    }
    return text.trimmed();
}

LinkPreviewCards::LinkPreviewCards(repository::SocialRepository* repository,
                                   std::shared_ptr<const Clock> clock)
    : QObject(repository), _repository(repository), _clock(std::move(clock)) {
    // of() finds the existing cards by this name; without it each call would make another cache.
    setObjectName(QString::fromLatin1(kObjectName));
}

LinkPreviewCards* LinkPreviewCards::of(repository::SocialRepository* repository,
                                       std::shared_ptr<const Clock> clock) {
    if (repository == nullptr) {
        return nullptr;
    }
    // The clock argument counts only on the call that creates the cards; later calls get the
    // existing object with its first clock.
    if (auto* cards = repository->findChild<LinkPreviewCards*>(QString::fromLatin1(kObjectName),
                                                               Qt::FindDirectChildrenOnly)) {
        return cards;
    }
    return new LinkPreviewCards(repository, std::move(clock));
}

// Revisions 4 and 7 give "4:7". The colon keeps pairs such as 1, 23 and 12, 3 apart.
QString LinkPreviewCards::revisionKey() const {
    return QString::number(_repository->relationshipRevision()) + u':' +
           QString::number(_repository->groupRevision());
}

IsoTime LinkPreviewCards::now() const {
    return IsoTime::fromDateTime(_clock->now());
}

// Looked up by the link text alone, unlike the entries, whose keys also carry the revisions.
std::optional<LinkPreviewSnapshot> LinkPreviewCards::initialSnapshot(const SocialTextPart& link) const {
    return _repository->cachedLinkPreview(link.text);
}

// Rethrows to get at the exception's type, so `failure` must hold one: a null exception_ptr is
// undefined here. Anything but an ApiException, such as a StateException, answers false, and the
// persisted preview stays.
bool LinkPreviewCards::isGone(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        const int status = refused.statusCode();
        return status == 401 || status == 403 || status == 404 || status == 410;
    } catch (...) {
        return false;
    }
}

OwnedTask<LinkPreviewSnapshot> LinkPreviewCards::preview(SocialTextPart link, bool force) {
    // Taken once, before any waiting, so run() can compare it with the revisions at the time the
    // answer arrives.
    const QString revision = revisionKey();
    const QString key = revision + u':' + link.text;
    const std::optional<LinkPreviewSnapshot> initial = initialSnapshot(link);
    const QDateTime now = _clock->now();
    if (!force) {
        if (const auto found = _entries.constFind(key); found != _entries.cend()) {
            // Age runs from the start of the load, not its end. An entry created at 12:00:00 that
            // failed is reused through 12:00:29 and asked again from 12:00:30.
            const int lifetime = found->failed ? kFailedSeconds : kFreshSeconds;
            if (found->created.secsTo(now) < lifetime) {
                if (found->value) {
                    co_return *found->value;
                }
                // Without a value the load is still running or has failed within its 30 s. Either
                // way this caller shares the first one's result instead of sending another
                // request.
                auto waiting = api::AsyncResult<LinkPreviewSnapshot>::wait(found->result);
                co_return co_await waiting;
            }
        }
        // This path adds no entry, so later calls come back here until the snapshot is no longer
        // fresh.
        if (initial && initial->isFresh(*_clock)) {
            co_return *initial;
        }
    }
    // At most 128 entries after this one is added: the oldest inserted goes.
    if (_entries.contains(key)) {
        // Keeps the key from standing twice in _order, where the older copy would later evict the
        // newer entry. It also frees the place: refreshing one of 128 entries leaves 127, so the
        // loop below evicts nothing.
        _order.remove(key);
        _entries.remove(key);
    }
    while (static_cast<int>(_order.size()) >= kCapacity) {
        _entries.remove(_order.front());
        _order.pop_front();
    }
    auto result = std::make_shared<api::AsyncResult<LinkPreviewSnapshot>>();
    // Entered before the load starts, so that a second card asking meanwhile joins it, and run()
    // finds its entry even if the answer comes at once.
    _entries.insert(key, Entry{result, now, std::nullopt, false});
    _order.push_back(key);
    QCoro::connect(run(key, revision, link, result), this, [] {});
    auto waiting = api::AsyncResult<LinkPreviewSnapshot>::wait(result);
    co_return co_await waiting;
}

OwnedTask<void> LinkPreviewCards::run(QString key, QString revision, SocialTextPart link,
                                      std::shared_ptr<api::AsyncResult<LinkPreviewSnapshot>> result) {
    // After a wait, members may be touched only while `self` is set; `result` and the arguments
    // belong to the coroutine and stay valid.
    const QPointer<LinkPreviewCards> self(this);
    try {
        auto resolving = resolve(link);
        const LinkPreviewSnapshot snapshot = co_await resolving;
        // A value that arrives after the revisions moved is shown but not kept.
        if (self && revisionKey() == revision) {
            // A forced refresh may have replaced the entry under the same key. Comparing the
            // result pointers keeps the older load from writing into the newer entry.
            if (auto entry = _entries.find(key); entry != _entries.end() && entry->result == result) {
                entry->value = snapshot;
            }
            if (!_repository->isDisposed()) {
                _repository->cacheLinkPreview(link.text, snapshot);
            }
        }
        // Outside the checks above, so that the waiting callers get their answer even when the
        // cards are gone or the revisions have moved.
        result->setValue(snapshot);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            if (auto entry = _entries.find(key); entry != _entries.end() && entry->result == result) {
                // Shortens the entry's life from 900 s to 30 s, counted from the same creation
                // time.
                entry->failed = true;
            }
            if (isGone(failure) && !_repository->isDisposed()) {
                _repository->removeLinkPreview(link.text);
            }
        }
        result->setError(failure);
    }
}

OwnedTask<LinkPreviewSnapshot> LinkPreviewCards::resolveGroup(QString idOrHandle, bool byHandle) {
    const QPointer<LinkPreviewCards> self(this);
    // Copied because the time is read after the wait, when `this` may no longer exist.
    const std::shared_ptr<const Clock> clock = _clock;
    QCoro::Task<model::GroupSummary> loading =
        byHandle ? _repository->groupByHandle(idOrHandle) : _repository->previewGroup(idOrHandle);
    const model::GroupSummary group = co_await std::move(loading);
    if (byHandle && self) {
        // Remembered for isGroupFoundByHandle(); ids are added only here, after a lookup by handle
        // succeeds.
        self->_groupsByHandle.insert(group.id());
    }
    co_return LinkPreviewSnapshot{group.name(),
                                  cut(group.description()),
                                  QString::number(group.memberCount()) + QStringLiteral(" 位成员"),
                                  group.chat().avatarUrl(),
                                  group.id(),
                                  IsoTime::fromDateTime(clock->now())};
}

OwnedTask<LinkPreviewSnapshot> LinkPreviewCards::resolve(SocialTextPart link) {
    const QPointer<repository::SocialRepository> repo = _repository;
    const std::shared_ptr<const Clock> clock = _clock;
    // Captures the clock rather than `this`, so a snapshot can still be stamped after the cards
    // are gone.
    const auto now = [clock] { return IsoTime::fromDateTime(clock->now()); };
    const QString target = link.value.value_or(QString());
    switch (link.kind.value_or(SocialLinkKind::external)) {
        case SocialLinkKind::groupInvite: {
            auto loading = repo->previewGroupInvite(target);
            const model::GroupInvitePreview invite = co_await loading;
            // The member count is optional: 12 gives "12 位成员", and a missing one gives "群组".
            co_return LinkPreviewSnapshot{
                invite.name(),
                cut(invite.description().value_or(QString())),
                invite.memberCount() ? QString::number(*invite.memberCount()) + QStringLiteral(" 位成员")
                                     : QStringLiteral("群组"),
                invite.avatarUrl(),
                invite.invite().groupId(),
                now()};
        }
        case SocialLinkKind::group: {
            auto loading = resolveGroup(target, false);
            co_return co_await loading;
        }
        case SocialLinkKind::post: {
            auto loading = repo->fetchPost(target);
            const model::FeedPost post = co_await loading;
            co_return LinkPreviewSnapshot{post.displayName(), cut(post.body()), QStringLiteral("动态"),
                                          post.avatarUrl(),   post.id(),        now()};
        }
        case SocialLinkKind::mention:
        case SocialLinkKind::user: {
            QString profile = target;
            if (link.kind == SocialLinkKind::mention) {
                std::optional<model::DirectoryUser> user;
                // A handle under three characters is not looked up as a person; "ab" goes straight
                // to the group lookup below.
                if (target.size() >= 3) {
                    auto finding = repo->resolveHandle(target);
                    user = co_await finding;
                }
                // The cards are a child of the repository, so a live `repo` also means `this` is
                // there for resolveGroup().
                if (!repo) {
                    throw StateException("账号已退出");
                }
                if (!user) {
                    auto loading = resolveGroup(target, true);
                    co_return co_await loading;
                }
            }
            // The viewer's own handle loads the viewer's own profile.
            const auto handle = repo->accountHandle();
            // Ignores case: for the account handle "Mei", a link to "mei" loads by account id. For
            // others the link's own target is passed on, as the lookup above only tells a person
            // from a group.
            if (repo->accountId() && handle && handle->compare(target, Qt::CaseInsensitive) == 0) {
                profile = *repo->accountId();
            }
            auto loading = repo->publicProfile(profile);
            const model::PublicUserProfile user = co_await loading;
            // Checked again since userName() is called on the repository after the wait; the
            // invitation and post cases need only the loaded data.
            if (!repo) {
                throw StateException("账号已退出");
            }
            co_return LinkPreviewSnapshot{repo->userName(user.id(), user.displayName()),
                                          cut(user.bio()),
                                          u'@' + user.handle(),
                                          user.avatarUrl(),
                                          user.id(),
                                          now()};
        }
        default:
            break;
    }
    // Reached by web links, links without a kind and kinds that have no case above.
    throw StateException("这个链接没有预览");
}

}  // namespace corvena::ui
