/*
 * Turns links into previews, in two ways. LinkCardState resolves one link for a card: a new link,
 * repository or revision key calls resolve(), which starts run(), and the card's texts and tap
 * target are read from the snapshot run() leaves behind. LinkSheetOpener takes "corvena:"
 * addresses, the form a card's tap emits, and shows a panel preview or a sheet built by
 * loadLinkSheet(). Both wait in coroutines, so after a wait they check that the object still
 * exists, and the card also that no newer run has begun.
 */
#include "ui/chat/links/link_card_state.h"

#include <QUrl>
#include <array>

#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/chat/links/link_preview_cards.h"
#include "ui/chat/links/link_previews.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

using links::SocialLinkKind;
using links::SocialTextPart;
using repository::LinkPreviewSnapshot;

namespace {

// In the order of SocialLinkKind.
constexpr std::array<const char*, 9> kKindNames = {
    "user", "post", "group", "group-invite", "topic", "mention", "sticker", "security-devices", "web"};

constexpr int kSheetWidth = 380;

QString members(std::optional<std::int64_t> count, const QString& without) {
    return count ? QString::number(*count) + QStringLiteral(" 位成员") : without;
}

QVariantMap sheet(const char* kind, const QString& title, const QString& label, const QString& body,
                  const std::optional<QString>& avatar, const QString& targetId) {
    return {{QStringLiteral("kind"), QString::fromLatin1(kind)},
            {QStringLiteral("title"), title},
            {QStringLiteral("label"), label},
            {QStringLiteral("body"), body},
            {QStringLiteral("avatarUrl"), avatar.value_or(QString())},
            {QStringLiteral("targetId"), targetId},
            {QStringLiteral("width"), kSheetWidth}};
}

QCoro::Task<QVariantMap> groupSheet(repository::SocialRepository* repository, QString idOrHandle,
                                    bool byHandle) {
    // The repository is used only to start the loading; after the wait just the loaded summary is
    // read.
    QCoro::Task<model::GroupSummary> loading =
        byHandle ? repository->groupByHandle(idOrHandle) : repository->previewGroup(idOrHandle);
    const model::GroupSummary group = co_await std::move(loading);
    co_return sheet("group", group.name(), members(group.memberCount(), QStringLiteral("群组")),
                    group.description(), group.chat().avatarUrl(), group.id());
}

}  // namespace

QString linkKindName(SocialLinkKind kind) {
    // The enum value is the index, so value 3 gives "group-invite"; at() throws for a value past
    // the table.
    return QString::fromLatin1(kKindNames.at(static_cast<std::size_t>(kind)));
}

std::optional<SocialLinkKind> linkKindFromName(const QString& name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (name == QLatin1String(kKindNames[i])) {
            return static_cast<SocialLinkKind>(i);
        }
    }
    return std::nullopt;
}

QCoro::Task<QVariantMap> loadLinkSheet(repository::SocialRepository* repository, SocialTextPart link,
                                       std::optional<QString> targetId, bool groupByHandle) {
    // Follows the repository across the waits below: it turns null when the object is deleted, and
    // where the repository is needed again StateException then ends the lookup.
    const QPointer<repository::SocialRepository> repo = repository;
    if (!repo) {
        throw StateException("账号已退出");
    }
    const QString target = link.value.value_or(QString());
    // A link without a kind is treated as external and ends at the throw below, like other kinds
    // without a sheet.
    switch (link.kind.value_or(SocialLinkKind::external)) {
        case SocialLinkKind::groupInvite: {
            auto loading = repo->previewGroupInvite(target);
            const model::GroupInvitePreview invite = co_await loading;
            QVariantMap shown = sheet(
                "group-invite", invite.name(), members(invite.memberCount(), QStringLiteral("群组")),
                invite.description().value_or(QString()), invite.avatarUrl(), invite.invite().groupId());
            co_return shown;
        }
        case SocialLinkKind::group: {
            auto loading = groupSheet(repo, target, false);
            co_return co_await loading;
        }
        case SocialLinkKind::post: {
            auto loading = repo->fetchPost(target);
            const model::FeedPost post = co_await loading;
            co_return sheet("post", post.displayName(), QStringLiteral("动态"), post.body(), post.avatarUrl(),
                            post.id());
        }
        case SocialLinkKind::mention:
        case SocialLinkKind::user: {
            // An id passed in beats the target written in the link.
            QString profile = targetId.value_or(target);
            // Here the flag says that this value already is a group's id, so the group is loaded
            // by id, not by handle.
            if (groupByHandle) {
                auto loading = groupSheet(repo, profile, false);
                co_return co_await loading;
            }
            if (link.kind == SocialLinkKind::mention && !targetId) {
                // A handle names a user or, failing that, a group.
                std::optional<model::DirectoryUser> user;
                // Handles shorter than three characters skip the user lookup: "ab" goes straight
                // to the group lookup.
                if (target.size() >= 3) {
                    auto finding = repo->resolveHandle(target);
                    user = co_await finding;
                }
                if (!repo) {
                    throw StateException("账号已退出");
                }
                if (!user) {
                    auto loading = groupSheet(repo, target, true);
                    co_return co_await loading;
                }
                profile = user->id();
            }
            auto loading = repo->publicProfile(profile);
            const model::PublicUserProfile user = co_await loading;
            // userName() is asked on the repository, which may have gone during the wait.
            if (!repo) {
                throw StateException("账号已退出");
            }
            co_return sheet("user", repo->userName(user.id(), user.displayName()), u'@' + user.handle(),
                            user.bio(), user.avatarUrl(), user.id());
        }
        default:
            break;
    }
    throw StateException("这个链接没有预览");
}

// --- LinkCardState ---------------------------------------------------------------------------

LinkCardState::LinkCardState(QObject* parent) : QObject(parent) {}

QObject* LinkCardState::repository() const {
    return _repository;
}

// The repository as it can be used right now: null when none is set, when the object is of another
// type or once it is disposed. Callers ask afresh because that can change between calls.
repository::SocialRepository* LinkCardState::repo() const {
    auto* repository = qobject_cast<repository::SocialRepository*>(_repository.data());
    return repository != nullptr && !repository->isDisposed() ? repository : nullptr;
}

void LinkCardState::setRepository(QObject* repository) {
    if (repository == _repository) {
        return;
    }
    _repository = repository;
    // Cleared first because watchRevisions() leaves the key alone when there is no usable
    // repository.
    _revision.clear();
    watchRevisions();
    resolve();
}

void LinkCardState::setLink(const QVariantMap& link) {
    const std::optional<SocialTextPart> part = partOf(link);
    _linkMap = link;
    // The parsed parts are compared, not the maps, so setting an equal link again starts no new
    // lookup.
    if (part == _link) {
        return;
    }
    _link = part;
    resolve();
}

std::optional<SocialTextPart> LinkCardState::partOf(const QVariantMap& link) {
    const std::optional<SocialLinkKind> kind =
        linkKindFromName(link.value(QStringLiteral("kind")).toString());
    const QString text = link.value(QStringLiteral("text")).toString();
    // An unknown kind or empty text makes no link at all; a missing target only leaves an empty
    // value.
    if (!kind || text.isEmpty()) {
        return std::nullopt;
    }
    return SocialTextPart{text, kind, link.value(QStringLiteral("target")).toString()};
}

void LinkCardState::watchRevisions() {
    // Without this the former repository would go on triggering lookups here.
    disconnect(_watch);
    repository::SocialRepository* repository = repo();
    if (repository == nullptr) {
        return;
    }
    _revision = LinkPreviewCards::of(repository)->revisionKey();
    // Following someone or joining a group starts fresh entries: resolve again.
    _watch = connect(repository, &repository::SocialRepository::changed, this, [this] {
        repository::SocialRepository* current = repo();
        if (current == nullptr) {
            return;
        }
        const QString revision = LinkPreviewCards::of(current)->revisionKey();
        // The signal does not say what changed, so the lookup is repeated only when the key
        // differs from the last one seen.
        if (revision != _revision) {
            _revision = revision;
            resolve();
        }
    });
}

void LinkCardState::resolve(bool force) {
    // Counts up even when nothing is loaded below, so a run still waiting finds itself outdated
    // and drops its result.
    ++_token;
    if (repo() == nullptr || !_link) {
        _loading = false;
        emit changed();
        return;
    }
    QCoro::connect(run(_token, force), this, [] {});
}

OwnedTask<void> LinkCardState::run(int token, bool force) {
    const QPointer<LinkCardState> self(this);
    LinkPreviewCards* cards = LinkPreviewCards::of(repo());
    const SocialTextPart link = *_link;
    _initial = cards->initialSnapshot(link);
    _value.reset();
    _failed = false;
    _gone = false;
    _loading = true;
    auto previewing = cards->preview(link, force);
    if (previewing.isReady()) {
        // A shared entry or a fresh persisted preview: no loading state to draw.
        _loading = false;
    }
    emit changed();
    try {
        const LinkPreviewSnapshot snapshot = co_await std::move(previewing);
        // self comes first, since _token may not be read once the object is deleted. If run 4 is
        // waiting and the link changes, _token is 5 and the result of run 4 is dropped.
        if (!self || token != _token) {
            co_return;
        }
        _value = snapshot;
    } catch (...) {
        if (!self || token != _token) {
            co_return;
        }
        _failed = true;
        // Other failures leave the initial snapshot on the card; a target that is gone must not
        // stay visible through it.
        if (LinkPreviewCards::isGone(std::current_exception())) {
            _gone = true;
            _initial.reset();
        }
    }
    _loading = false;
    emit changed();
}

std::optional<LinkPreviewSnapshot> LinkCardState::shown() const {
    if (_gone) {
        return std::nullopt;
    }
    return _value ? _value : _initial;
}

QString LinkCardState::kindLabel(const SocialTextPart& link) {
    switch (link.kind.value_or(SocialLinkKind::external)) {
        case SocialLinkKind::groupInvite:
            return QStringLiteral("群组邀请");
        case SocialLinkKind::group:
            return QStringLiteral("群组");
        case SocialLinkKind::post:
            return QStringLiteral("动态");
        default:
            return QStringLiteral("个人主页");
    }
}

QString LinkCardState::kindName() const {
    // partOf() makes no link without a kind, so the kind can be read directly.
    return _link ? linkKindName(*_link->kind) : QString();
}

QString LinkCardState::topLine() const {
    const auto snapshot = shown();
    if (snapshot && !snapshot->label.isEmpty()) {
        return snapshot->label;
    }
    return _link ? kindLabel(*_link) : QString();
}

QString LinkCardState::title() const {
    // An initial snapshot that survived a failed load still gives the title, ahead of the failure
    // text.
    if (const auto snapshot = shown(); snapshot && !snapshot->title.isEmpty()) {
        return snapshot->title;
    }
    if (_failed) {
        return QString::fromUtf8(kUnavailable);
    }
    return _link ? kindLabel(*_link) : QString();
}

QString LinkCardState::body() const {
    // A snapshot's body counts even when empty, so the retry hint appears only with nothing to
    // show.
    if (const auto snapshot = shown()) {
        return snapshot->body;
    }
    return _failed ? QString::fromUtf8(kTapToRetry) : QString();
}

bool LinkCardState::showBody() const {
    return !body().isEmpty();
}

QString LinkCardState::avatarUrl() const {
    const auto snapshot = shown();
    return snapshot ? snapshot->avatar.value_or(QString()) : QString();
}

QString LinkCardState::icon() const {
    switch (_link ? _link->kind.value_or(SocialLinkKind::external) : SocialLinkKind::external) {
        case SocialLinkKind::groupInvite:
        case SocialLinkKind::group:
            return QStringLiteral("group");
        case SocialLinkKind::post:
            return QStringLiteral("article");
        default:
            return QStringLiteral("person");
    }
}

QString LinkCardState::openHref() const {
    const auto snapshot = shown();
    repository::SocialRepository* repository = repo();
    if (!snapshot || !_link || repository == nullptr) {
        return {};
    }
    const auto href = [](SocialLinkKind kind, const QString& target) {
        // Encoding the target keeps colons as separators only: group "g:1" becomes
        // "corvena:group:g%3A1".
        return QStringLiteral("corvena:") + linkKindName(kind) + u':' +
               QString::fromUtf8(QUrl::toPercentEncoding(target));
    };
    const QString target = _link->value.value_or(QString());
    const SocialLinkKind kind = *_link->kind;
    // These kinds open by the link's own target; the snapshot only has to exist.
    if (kind == SocialLinkKind::groupInvite || kind == SocialLinkKind::group ||
        kind == SocialLinkKind::post) {
        return href(kind, target);
    }
    // A handle that turned out to name a group opens the group.
    if (LinkPreviewCards::of(repository)->isGroupFoundByHandle(snapshot->targetId) ||
        (kind == SocialLinkKind::mention && snapshot->label.endsWith(QStringLiteral("位成员")))) {
        return href(SocialLinkKind::group, snapshot->targetId);
    }
    return href(SocialLinkKind::user, snapshot->targetId.isEmpty() ? target : snapshot->targetId);
}

void LinkCardState::tap() {
    // With a snapshot on show a tap opens it even after a failed load; the forced retry is for a
    // failed card that has nothing to open and is not loading.
    if (const QString href = openHref(); !href.isEmpty()) {
        emit activated(href);
    } else if (_failed && !_loading) {
        resolve(true);
    }
}

// --- LinkSheetOpener -------------------------------------------------------------------------

void LinkSheetOpener::setShell(AppShellState* shell) {
    if (shell == _shell) {
        return;
    }
    if (_shell) {
        disconnect(_shell, nullptr, this, nullptr);
    }
    _shell = shell;
    if (_shell) {
        // repository() may read through to the shell, so a change of account has to reach its
        // readers too.
        connect(_shell, &AppShellState::accountChanged, this, &LinkSheetOpener::changed);
    }
    emit changed();
}

QObject* LinkSheetOpener::repository() const {
    if (_repository) {
        return _repository;
    }
    return _shell ? _shell->repository() : nullptr;
}

void LinkSheetOpener::setRepository(QObject* repository) {
    if (repository != _repository) {
        _repository = repository;
        emit changed();
    }
}

bool LinkSheetOpener::openHref(const QString& href) {
    if (!href.startsWith(QStringLiteral("corvena:"))) {
        return false;
    }
    // Searches from 8, the length of "corvena:". In "corvena:group:g%3A1" the next colon is at 13,
    // so the kind is "group" and the target decodes to "g:1".
    const qsizetype split = href.indexOf(u':', 8);
    if (split < 0) {
        return false;
    }
    const std::optional<SocialLinkKind> kind = linkKindFromName(href.mid(8, split - 8));
    const QString target = QUrl::fromPercentEncoding(href.mid(split + 1).toUtf8());
    // Only the five kinds that loadLinkSheet() can show get through; an empty target is turned
    // away too.
    if (!kind || target.isEmpty() ||
        !(kind == SocialLinkKind::post || kind == SocialLinkKind::group ||
          kind == SocialLinkKind::groupInvite || kind == SocialLinkKind::mention ||
          kind == SocialLinkKind::user)) {
        return false;
    }
    // One preview at a time: during a load another link is ignored but still reported as handled.
    if (!_busy) {
        QCoro::connect(run(SocialTextPart{href, kind, target}), this, [] {});
    }
    return true;
}

OwnedTask<void> LinkSheetOpener::run(SocialTextPart link) {
    auto* repository = qobject_cast<repository::SocialRepository*>(this->repository());
    // Leaves before _busy is set, so the next link is not blocked.
    if (repository == nullptr || repository->isDisposed()) {
        co_return;
    }
    const QPointer<LinkSheetOpener> self(this);
    _busy = true;
    emit changed();
    try {
        // In the app's window people and groups open in their own previews (a group's joins).
        bool previewed = false;
        if (_shell && _shell->panels() != nullptr) {
            auto previewing = openLinkPreview(_shell, repository, link);
            // False means the link was not previewed there, and the sheet below is loaded instead.
            previewed = co_await std::move(previewing);
        }
        if (!previewed && self) {
            auto loading = loadLinkSheet(repository, link, std::nullopt, false);
            const QVariantMap shown = co_await loading;
            if (self) {
                emit openPreview(shown);
            }
        }
    } catch (const std::exception&) {
        if (self) {
            emit notice(QString::fromUtf8(LinkCardState::kOpenFailed));
        }
    }
    // Reached after success and a caught failure alike; a _busy left set would block further
    // links.
    if (self) {
        _busy = false;
        emit changed();
    }
}

}  // namespace corvena::ui
