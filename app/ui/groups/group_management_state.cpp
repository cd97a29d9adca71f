/*
 * Holds the life cycle of a group page, its loading and the values its profile view shows. start()
 * subscribes to the repository and runs the first load(); later loads come from repository
 * changes, searches, retries and finished actions. One load runs at a time, and requests made
 * meanwhile are remembered in _reloadPending. _generation marks which answer is still current:
 * each load raises it, as do close() and a change that arrives during work, and coroutines compare
 * it after waiting. Visible changes to the list go through tick(), which rebuilds the rows before
 * telling the page.
 */
#include "ui/groups/group_management_state.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <exception>

#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "ui/groups/group_qr_state.h"
#include "ui/kit/quiet_task.h"
#include "ui/shell/chat_navigation.h"

namespace corvena::ui {

// Only stores its inputs and fills defaults: an empty mode becomes "profile" and missing timers
// become the Qt ones. Nothing is requested until start().
GroupManagementState::GroupManagementState(repository::SocialRepository* repository, QString groupId,
                                           QString groupName, QString mode, Services services,
                                           QObject* parent)
    : QObject(parent),
      _repository(repository),
      _groupId(std::move(groupId)),
      _title(std::move(groupName)),
      _mode(mode.isEmpty() ? QStringLiteral("profile") : std::move(mode)),
      _services(std::move(services)),
      _model(std::make_unique<GroupMemberListModel>()) {
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
}

GroupManagementState::~GroupManagementState() {
    // A QPointer to this object is cleared in the QObject destructor, which runs after this body,
    // so until then _open is what tells callbacks that the page is finished.
    _open = false;
}

void GroupManagementState::start() {
    if (_repository == nullptr) {
        return;
    }
    // The revision is noted before subscribing, so a later change signal with the same number does
    // not cause a second load.
    _groupRevision = _repository->groupRevision();
    _showBanned = _mode == u"banned";
    connect(_repository, &repository::SocialRepository::changed, this,
            &GroupManagementState::repositoryChanged);
    runQuietly(load());
}

// Works once; a repeated call returns early. Raising _generation makes running requests discard
// their answers, and the timer and repository connection are dropped before closeRequested, whose
// handler may take the page away.
void GroupManagementState::close() {
    if (!_open) {
        return;
    }
    _open = false;
    ++_generation;
    _searchTimer.reset();
    if (_repository) {
        disconnect(_repository, nullptr, this, nullptr);
    }
    emit closeRequested();
}

// The inner task is handed over as a parameter, not captured: a parameter lives in the coroutine
// frame, while the temporary lambda is gone once this function returns.
void GroupManagementState::runQuietly(QCoro::Task<void> task) {
    // Each flow reports its own failures; this only keeps a stray one from the event loop.
    QCoro::connect(
        [](QCoro::Task<void> inner) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (const std::exception& failure) {
                qDebug().noquote() << "Corvena: group page step failed:" << failure.what();
            }
        }(std::move(task)),
        this, [] {});
}

void GroupManagementState::notify(const QString& text) {
    if (_services.notify) {
        _services.notify(text);
    }
}

// The model is rebuilt before the signals go out, so a handler that reads it already finds the new
// rows. The counter changes on each call, even when the rows come out the same.
void GroupManagementState::tick() {
    ++_memberTick;
    showRows();
    emit memberTickChanged();
    emit changed();
}

// Tells whether a reload has to wait. Each flow that causes a block must clear its own part first
// and then call flushReload() or test _reloadPending, otherwise a postponed reload stays waiting.
bool GroupManagementState::blocked() const {
    return !_open || _leaving || _busy || _loadInFlight || !_busyMembers.isEmpty();
}

// The mark is cleared before load() starts, so a change that arrives during that load can set it
// again and is not lost.
void GroupManagementState::flushReload() {
    if (!blocked() && _reloadPending) {
        _reloadPending = false;
        runQuietly(load(true));
    }
}

void GroupManagementState::reload() {
    runQuietly(load());
}

// With rows and a next cursor present, the step to repeat is fetching the next page, as a failed
// moreAsync() leaves both untouched. In other cases the list is loaded from the beginning.
void GroupManagementState::retry() {
    if (_nextCursor && !_members.empty()) {
        more();
    } else {
        reload();
    }
}

// Every repository change refreshes the bindings, but members are requested again only when the
// group revision moved. Going from 7 to 8 on an idle page loads quietly at once.
void GroupManagementState::repositoryChanged() {
    if (!_open || _leaving || _repository == nullptr) {
        emit changed();
        return;
    }
    const qint64 revision = _repository->groupRevision();
    if (revision == _groupRevision) {
        emit changed();  // the profile view reads the group and its chat afresh
        return;
    }
    _groupRevision = revision;
    if (!_loadInFlight && !_busy && _busyMembers.isEmpty()) {
        runQuietly(load(true));
    } else {
        // Work is in progress on older data. The raised generation makes a running load throw its
        // answer away, and the pending mark starts a new one when that work ends.
        ++_generation;
        _reloadPending = true;
    }
}

// Fetches access and the first member page and applies them together. With preserve set and access
// already known, the loading state is not raised, so the present rows stay on screen until the
// answer arrives.
OwnedTask<void> GroupManagementState::load(bool preserve) {
    if (!_open || _leaving || _repository == nullptr) {
        co_return;
    }
    // A second load does not run beside the first. It leaves a mark, and the end of the running
    // one picks it up.
    if (_loadInFlight) {
        _reloadPending = true;
        co_return;
    }
    const QPointer<GroupManagementState> self(this);
    _loadInFlight = true;
    ++_loadCount;
    // Raising the number also retires a moreAsync() still waiting for its page, which is why
    // _loadingMore is reset here on its behalf.
    const int generation = ++_generation;
    const QString query = _query;
    const bool hadAccess = _access.has_value();
    _loadingMore = false;
    _error.reset();
    if (!(preserve && hadAccess)) {
        _loading = true;
    }
    tick();
    // Tests self first, since the members named after it may be read only while the page exists.
    // It has to be asked again after each co_await.
    const auto dropped = [&] { return !self || !_open || _leaving || _generation != generation; };
    try {
        const QString groupId = _groupId;
        model::GroupAccess access = co_await _repository->groupAccess(groupId);
        if (!dropped()) {
            // Access is requested before the members because it decides which list may be asked
            // for: someone who cannot manage the group falls back from the banned list to the
            // normal one.
            if (!access.canManage()) {
                _showBanned = false;
            }
            const bool banned = _showBanned;
            const std::optional<QString> sentQuery =
                query.isEmpty() ? std::nullopt : std::optional<QString>(query);
            const std::optional<QString> firstPage;
            auto page = co_await _repository->groupMembers(groupId, sentQuery, banned, firstPage);
            if (!dropped()) {
                // The search text changed while waiting. The answer is for the old text, so
                // nothing is applied and another load is marked.
                if (_query != query) {
                    _reloadPending = true;
                } else {
                    _access = access;
                    _members = std::move(page.items);
                    _nextCursor = page.nextCursor;
                    // The first page begins a new chain of cursors; keeping the old ones would
                    // make moreAsync() take a valid cursor for a repeated one.
                    _usedCursors.clear();
                    _loading = false;
                    if (!_permissionsDirty) {
                        _permissions = access.memberPermissions();
                        _slowModeSeconds = access.slowModeSeconds();
                    }
                    tick();
                }
            }
        }
    } catch (...) {
        const auto failure = std::current_exception();
        if (self && !dropped()) {
            if (_query != query) {
                _reloadPending = true;
            } else {
                _loading = false;
                const auto status = api::failureStatus(failure);
                qDebug().noquote() << "Corvena: group page load failed:"
                                   << failureText(failure, describe(failure));
                // On these statuses the viewer may no longer see the group, so the rows already
                // loaded are removed too. For other failures they stay, with the error beside
                // them.
                if (status == 403 || status == 404) {
                    _members.clear();
                    _nextCursor.reset();
                    _error = QStringLiteral("你已不具备查看此群的权限。成员信息已隐藏。");
                } else {
                    _error = QStringLiteral("群组成员暂时无法更新，请稍后重试。");
                }
                tick();
            }
        }
    }
    if (!self) {
        co_return;
    }
    // Must be cleared before the test below, because blocked() counts a load in flight. Outdated
    // answers and failures also arrive here, so a change from revision 7 to 8 during the load is
    // followed by a new request.
    _loadInFlight = false;
    if (_reloadPending && !blocked()) {
        _reloadPending = false;
        runQuietly(load(true));
    }
    emit changed();
}

// Rethrows to reach the real exception type, so the pointer must not be null. The text goes to the
// log when failureText() has no server message.
QString GroupManagementState::describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// The message of an ApiException is shown to the user as it is; any other failure gives the
// caller's fallback, so internal texts do not reach the page.
QString GroupManagementState::failureText(const std::exception_ptr& failure, const QString& fallback) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& api) {
        return api.message();
    } catch (...) {
        return fallback;
    }
}

QString GroupManagementState::mutedNote() const {
    if (!_access || !_access->muted()) {
        return {};
    }
    // A mute for the whole group is named first, even if the viewer is also muted personally.
    return _access->allMuted() ? QStringLiteral("群组已开启全员禁言，仅群主和管理员可以发言。")
                               : QStringLiteral("你已被禁言，仍可阅读消息，暂不能发送文字或附件。");
}

QString GroupManagementState::emptyText() const {
    // Counts the rows of the model and not _members, since the "admins" filter can leave no rows
    // although members are loaded.
    if (_loading || _model->count() > 0) {
        return {};
    }
    if (!_query.isEmpty()) {
        return QStringLiteral("未找到匹配成员");
    }
    if (_showBanned) {
        return QStringLiteral("暂无封禁成员");
    }
    if (_mode == u"admins") {
        return QStringLiteral("本页暂无管理员，请继续加载");
    }
    return QStringLiteral("暂无成员");
}

// --- Profile view --------------------------------------------------------------

std::optional<model::GroupSummary> GroupManagementState::group() const {
    if (_repository == nullptr) {
        return std::nullopt;
    }
    // Searches the repository's list on each call and keeps no copy, so the profile values below
    // follow the repository as soon as changed() makes the page read them again.
    for (const model::GroupSummary& group : _repository->groups()) {
        if (group.id() == _groupId) {
            return group;
        }
    }
    return std::nullopt;
}

// The loaded access is preferred; the group list fills in until then. With neither, the id is
// empty.
QString GroupManagementState::chatId() const {
    if (_access && !_access->chatId().isEmpty()) {
        return _access->chatId();
    }
    const auto known = group();
    return known ? known->chat().id() : QString();
}

QString GroupManagementState::groupName() const {
    const auto known = group();
    return known && !known->name().isEmpty() ? known->name() : _title;
}

QString GroupManagementState::groupInitial() const {
    const QString name = groupName().trimmed();
    return name.isEmpty() ? QStringLiteral("群") : name.left(1);
}

QString GroupManagementState::groupAvatarUrl() const {
    const auto known = group();
    return known ? known->chat().avatarUrl().value_or(QString()) : QString();
}

QString GroupManagementState::countLine() const {
    const auto known = group();
    // For a group missing from the repository's list this counts the members loaded so far, which
    // grows with paging. A known group with 12 members and 3 online reads "12 位成员，3 在线".
    const qint64 count = known ? known->memberCount() : qint64(_members.size());
    QString line = QString::number(count) + QStringLiteral(" 位成员");
    if (known && _repository) {
        if (const auto online = _repository->groupOnlineCount(known->chat().id())) {
            line += QStringLiteral("，") + QString::number(*online) + QStringLiteral(" 在线");
        }
    }
    return line;
}

QString GroupManagementState::publicLink() const {
    const auto known = group();
    if (!known || !_services.groupLink) {
        return {};
    }
    try {
        // A group without a handle passes an empty one, and the id goes along for the link builder
        // to use.
        return _services.groupLink(known->handle().value_or(QString()), known->id());
    } catch (const std::exception&) {
        return {};
    }
}

QString GroupManagementState::description() const {
    const auto known = group();
    const QString text = known ? known->description().trimmed() : QString();
    return text.isEmpty() ? QStringLiteral("暂无简介") : text;
}

bool GroupManagementState::notificationsMuted() const {
    const auto known = group();
    return known && _repository && _repository->isChatMuted(known->chat().id());
}

void GroupManagementState::toggleNotifications() {
    const auto known = group();
    if (!known || _repository == nullptr) {
        return;
    }
    const QPointer<GroupManagementState> self(this);
    const QString id = known->chat().id();
    const bool muted = !_repository->isChatMuted(id);
    // The lambda captures nothing and takes everything as parameters, which are kept in the
    // coroutine frame. It can then finish after the page has closed and touches the page only
    // through its QPointer.
    runQuietly([](QPointer<GroupManagementState> page, QPointer<repository::SocialRepository> repo,
                  QString chat, bool mute) -> QCoro::Task<void> {
        try {
            co_await repo->setChatMuted(chat, mute);
        } catch (const std::exception&) {
            if (page) {
                page->notify(QStringLiteral("通知设置失败，请重试"));
            }
        }
        // Sent after success and failure alike, so the switch reads the repository's real value
        // again and does not keep a change that failed.
        if (page) {
            emit page->changed();
        }
    }(self, _repository, id, muted));
}

void GroupManagementState::searchGroup() {
    const auto known = group();
    if (!known) {
        return;
    }
    if (_services.chatNavigation != nullptr) {
        _services.chatNavigation->searchChat(known->chat().id());
    }
}

// Reporting needs the group in the repository's list, a report service and a server-backed
// repository. report() asks the same question again before it calls the service.
bool GroupManagementState::canReport() const {
    return groupKnown() && _services.openReport &&
           qobject_cast<repository::server::ApiSocialRepository*>(_repository.data()) != nullptr;
}

void GroupManagementState::report() {
    if (canReport()) {
        detachQuietly(this, _services.openReport(_groupId, groupName()), "group report");
    }
}

void GroupManagementState::copyLink() {
    const QString link = publicLink();
    if (link.isEmpty()) {
        return;
    }
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(link);
    }
    notify(QStringLiteral("链接已复制"));
}

namespace {

// A free coroutine with its arguments by value: the pointer and the url live in its own frame and
// do not depend on the fetch lambda that started it. A repository that is gone gives empty bytes.
QCoro::Task<QByteArray> avatarBytes(QPointer<repository::SocialRepository> repository, QString url) {
    if (!repository) {
        co_return QByteArray();
    }
    auto loading = repository->avatarImageBytes(std::move(url));
    co_return co_await std::move(loading);
}

}  // namespace

// Answers nullptr when the group has no public link. The card is a child of this page and is
// destroyed with it at the latest; the avatar is fetched after creation, so the card can be shown
// without waiting for it.
GroupQrState* GroupManagementState::openQrCard() {
    const QString link = publicLink();
    if (link.isEmpty()) {
        return nullptr;
    }
    const QPointer<GroupManagementState> self(this);
    auto* card = new GroupQrState(
        groupName(), link,
        [self](const QString& text) {
            if (self) {
                self->notify(text);
            }
        },
        this);
    const QString avatar = groupAvatarUrl();
    if (_repository && !avatar.trimmed().isEmpty()) {
        const QPointer<repository::SocialRepository> repository = _repository;
        GroupQrState::AvatarFetch fetch = [repository](QString url) {
            return avatarBytes(repository, std::move(url));
        };
        detachQuietly(card, card->loadAvatar(std::move(fetch), avatar), "group QR card avatar");
    }
    return card;
}

void GroupManagementState::editProfile() {
    if (!canManage() || !groupKnown() || _leaving || !_services.editProfile) {
        return;
    }
    const QPointer<GroupManagementState> self(this);
    _services.editProfile([self] {
        // The editor may close long after this page did, so the callback checks both the object
        // and its open state before it reloads. This is a full load without preserve, so the
        // loading state is shown.
        if (self && self->_open && !self->_leaving) {
            QCoro::connect(self->load(), self.data(), [] {});
        }
    });
}

QObject* GroupManagementState::repositoryObject() const {
    return _repository.data();
}

}  // namespace corvena::ui
