/*
 * Holds which section and chat the main window shows, wires the post, report, share, profile,
 * search and call pages to one another, and follows the account that the social scope currently
 * offers. The constructor builds the pages in dependency order, then starts watching the scope and
 * runs rebuild(), which rebinds calls and notifications and refreshes the badges, the open chat
 * and the account. Most selection changes pass through setSelection(), which stores the new state
 * before it emits. The coroutines here hold guarded pointers and check them again after a wait,
 * because the shell, the account or the selection may have changed meanwhile.
 */
#include "ui/shell/app_shell_state.h"

#include <QDebug>
#include <QTimer>

#include "core/api/api_exceptions.h"
#include "core/api/client_metadata.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"
#include "core/calls/call_controller.h"
#include "core/release/installed_version.h"
#include "core/release/windows_release.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/calls/meeting_entitlements_routes.h"
#include "ui/chat/chat_header.h"
#include "ui/coins/post_boost_pages.h"
#include "ui/groups/group_preview_opener.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/membership/payment_pages.h"
#include "ui/plaza/post_pages.h"
#include "ui/profile/profile_pages.h"
#include "ui/reports/report_pages.h"
#include "ui/search/search_pages.h"
#include "ui/share/share_pages.h"

namespace corvena::ui {

namespace {

// A placeholder selection left behind by closeChat(): it holds only the reserved id and the kind
// "direct". chatOpen() counts it as closed, while escape() still finds a selection to clear.
model::ChatPreview backSentinel() {
    model::ChatPreview::Fields fields;
    fields.id = QString::fromLatin1(AppShellState::kBackSentinelId);
    fields.kind = QStringLiteral("direct");
    return model::ChatPreview(std::move(fields));
}

// No selection at all gives false, so a caller that needs a real chat must test the optional as
// well.
bool isSentinel(const std::optional<model::ChatPreview>& chat) {
    return chat && chat->id() == QLatin1String(AppShellState::kBackSentinelId);
}

// The chat page's call menu starts calls through the shell's call binding.
class ShellCallStarter final : public CallStarter {
public:
    // The binding is kept by reference and has to outlive the calls made through this object; the
    // shell creates it first and hands it over.
    explicit ShellCallStarter(CallShellBinding& calls) : _calls(calls) {}
    void start(const QString& chatId, const QString& kind, CallOrigin origin) override {
        // Only a start from a call record is told apart; every other origin is passed on as the
        // menu.
        _calls.startCall(chatId, kind,
                         origin == CallOrigin::record ? CallShellBinding::StartFrom::record
                                                      : CallShellBinding::StartFrom::menu);
    }

private:
    CallShellBinding& _calls;
};

// The call signal is the call service's; its refusal leaves the shell as it is.
void signalCalls(calls::CallController* controller) {
    // A repository without call support leaves the controller null, so this is an ordinary case
    // and not an error.
    if (controller == nullptr || controller->isDisposed()) {
        return;
    }
    // Both callers run from the event loop, a timer and a lifecycle slot, and Qt does not support
    // exceptions passing through it. The failure therefore ends here, in the log.
    try {
        controller->signal();
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena shell: call signal skipped:" << failure.what();
    }
}

}  // namespace

// ---- sections ----

ShellSectionsModel::ShellSectionsModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat: a valid parent is a row, and rows have no children.
int ShellSectionsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_sections.size());
}

QVariant ShellSectionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Section& section = _sections[static_cast<std::size_t>(index.row())];
    switch (role) {
        case LabelRole:
            return section.label;
        case IconRole:
            return section.icon;
        case AvatarRole:
            return section.avatar;
        case BadgeRole:
            return section.badge;
        case BadgeTextRole:
            // Derived from the same count as BadgeRole, so one change notice for the row covers
            // both the number and its text.
            return badgeText(section.badge);
        default:
            return {};
    }
}

QHash<int, QByteArray> ShellSectionsModel::roleNames() const {
    return {{LabelRole, "label"},
            {IconRole, "iconName"},
            {AvatarRole, "avatar"},
            {BadgeRole, "badge"},
            {BadgeTextRole, "badgeText"}};
}

// Computes the rows afresh from the repository. Without one the same four sections come back with
// a zero badge and no avatar, so the row count does not depend on the account.
std::vector<ShellSectionsModel::Section> ShellSectionsModel::sectionsFor(
    const repository::SocialRepository* repository) {
    qint64 unread = 0;
    bool avatar = false;
    if (repository != nullptr) {
        // The badge is the sum over all chats: unread counts of 3, 0 and 5 give 8.
        for (const model::ChatPreview& chat : repository->chats()) {
            unread += chat.unreadCount();
        }
        const std::optional<QString> url = repository->avatarUrl();
        // A missing address and an empty one both mean that there is no avatar.
        avatar = url && !url->isEmpty();
    }
    // The order is a contract: a row's position is the section number that selectSection() takes,
    // and chatOpen() relies on the chats being 0.
    return {{QStringLiteral("聊天"), QStringLiteral("chat_bubble"), false, unread},
            {QStringLiteral("联系人"), QStringLiteral("contacts"), false, 0},
            {QStringLiteral("广场"), QStringLiteral("public"), false, 0},
            {QStringLiteral("我的"), QStringLiteral("person"), avatar, 0}};
}

// The text is capped but the number is not: 0 gives an empty text, 99 gives "99", and 100 or more
// gives "99+".
QString ShellSectionsModel::badgeText(qint64 badge) {
    if (badge < 1) {
        return {};
    }
    return badge >= 100 ? QStringLiteral("99+") : QString::number(badge);
}

void ShellSectionsModel::update(std::vector<Section> sections) {
    // A full reset happens only when the number of rows changes, as when an empty model is first
    // filled. Otherwise rows are updated in place, which lets views keep their delegates.
    if (sections.size() != _sections.size()) {
        beginResetModel();
        _sections = std::move(sections);
        endResetModel();
        return;
    }
    for (std::size_t row = 0; row < sections.size(); ++row) {
        // Unchanged rows emit nothing; rebuild() runs on every repository change, and most of the
        // row data may well be the same.
        if (!(sections[row] == _sections[row])) {
            _sections[row] = std::move(sections[row]);
            const QModelIndex at = index(static_cast<int>(row));
            emit dataChanged(at, at);
        }
    }
}

// ---- shell ----

AppShellState::AppShellState(AppShellServices services, QObject* parent)
    : QObject(parent),
      _services(std::move(services)),
      _sections(new ShellSectionsModel(this)),
      _navigation(new ChatNavigation({[this](const QString& chatId) {
                                          // Resolves the id at the moment of the call; an id that
                                          // is not in the list does nothing. The conditional
                                          // yields a list that the loop itself owns, so the chat
                                          // reference stays valid while searchChat() emits
                                          // signals.
                                          for (const model::ChatPreview& chat :
                                               currentRepository() ? currentRepository()->chats()
                                                                   : QList<model::ChatPreview>{}) {
                                              if (chat.id() == chatId) {
                                                  searchChat(chat);
                                                  return;
                                              }
                                          }
                                      },
                                      [this] { goHome(); }},
                                     this)) {
    // Checked before any page is built, since the pages and the watch below need the scope. The
    // two objects made in the initializer list are children, so QObject's destructor frees them
    // when this throws.
    if (_services.scope == nullptr) {
        throw StateException("The shell needs a social scope");
    }
    // The default has to be in place before the pages below are given the clock.
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
    // Comes first because the post actions are constructed with the steps it supplies.
    _postWindow = new PostWindowSteps(_services.panels, _services.navigator, this);
    _postActions =
        new PostActionServices(_services.scope, _services.notices, links::SocialLinks(_services.linkOrigins),
                               _services.clock, _postWindow->steps(), this);
    _postActions->setShell(this);
    installPostPages(*_postActions, _services.navigator);
    _reports = new ReportPages(_services.navigator, _services.notices, _services.clock, this);
    // The boost pages are a child of the shell; their openCoinRecharge signal is where the
    // coin recharge page hooks in (findChild<PostBoostPages*>()).
    auto* boosts = new PostBoostPages(_services.navigator, _services.notices, _services.clock,
                                      _services.preferences, this);
    connect(boosts, &PostBoostPages::openCoinRecharge, this,
            [](repository::SocialRepository* repo, const QString&, PostBoostPageState* page) {
                // The boost page can close while the recharge page is still open, so it is held by
                // a guarded pointer.
                const QPointer<PostBoostPageState> boost(page);
                PaymentPages* pages = PaymentPages::of(repo);
                QObject* recharge = pages != nullptr ? pages->openCoinRecharge() : nullptr;
                // With no payment pages or no recharge page to wait for, the boost page is told at
                // once; otherwise it would go on waiting for a page that never opened.
                if (recharge == nullptr) {
                    if (boost) {
                        boost->rechargeClosed();
                    }
                    return;
                }
                // Destruction of the recharge page is what counts as closing it, however it went
                // away. The boost page is the context object, so the connection ends with it.
                connect(recharge, &QObject::destroyed, boost, [boost] {
                    if (boost) {
                        boost->rechargeClosed();
                    }
                });
            });
    // The steps are filled in after the post actions exist, as each page they open is created.
    // This one completes as soon as openBoostPage() returns, whereas the share, report and profile
    // steps wait for their task.
    _postActions->steps().openBoostPage = [boosts = QPointer<PostBoostPages>(boosts)](
                                              repository::SocialRepository& repo,
                                              model::FeedPost post) -> QCoro::Task<void> {
        if (boosts) {
            boosts->openBoostPage(repo, std::move(post));
        }
        co_return;
    };
    _share = new SharePages(_services.panels, _services.notices, links::SocialLinks(_services.linkOrigins),
                            _services.navigator, this);
    // A lambda coroutine's captures live in the closure and not in its frame, so the guarded
    // pointer is read before the wait and not after it. Keep to this in the other steps too.
    _postActions->steps().showShareSheet = [share = QPointer<SharePages>(_share)](
                                               repository::SocialRepository& repo,
                                               SharePayload payload) -> QCoro::Task<void> {
        if (share) {
            auto showing = share->showShareSheet(repo, std::move(payload));
            co_await std::move(showing);
        }
    };
    // Opens the same sheet with the media flag set and with the extra action for adding a sticker.
    _postActions->steps().showMediaShareSheet =
        [share = QPointer<SharePages>(_share)](
            repository::SocialRepository& repo, SharePayload payload,
            std::function<QCoro::Task<void>()> onAddSticker) -> QCoro::Task<void> {
        if (share) {
            auto showing = share->showShareSheet(repo, std::move(payload), true, std::move(onAddSticker));
            co_await std::move(showing);
        }
    };
    _postActions->steps().openReportPage = [reports = QPointer<ReportPages>(_reports)](
                                               repository::SocialRepository& repo, QString id, QString label,
                                               QString type) -> QCoro::Task<void> {
        if (reports) {
            auto opening = reports->openReportPage(&repo, std::move(id), std::move(label), std::move(type));
            co_await std::move(opening);
        }
    };
    _postActions->steps().blockReportedUser = [reports = QPointer<ReportPages>(_reports)](
                                                  repository::SocialRepository& repo,
                                                  QString userId) -> QCoro::Task<void> {
        if (reports) {
            auto blocking = reports->blockReportedUser(&repo, std::move(userId));
            co_await std::move(blocking);
        }
    };
    // Built after the reports and the post actions, because it takes both. openReport asks for the
    // current repository when it is called, so a report made after an account switch goes through
    // the account now in use.
    _profiles =
        new ProfilePages({.navigator = _services.navigator,
                          .scope = _services.scope,
                          .notices = _services.notices,
                          .linkOrigins = _services.linkOrigins,
                          .postServices = _postActions,
                          .openReport = [reports = QPointer<ReportPages>(_reports), this](
                                            QString id, QString label, QString type) -> QCoro::Task<void> {
                              if (reports) {
                                  auto opening = reports->openReportPage(currentRepository(), std::move(id),
                                                                         std::move(label), std::move(type));
                                  co_await std::move(opening);
                              }
                          },
                          .showChat =
                              [this](const model::ChatPreview& chat) {
                                  // The chat is selected first and the pages above are popped
                                  // second, so the shell already holds the right chat when it
                                  // comes into view.
                                  selectChat(chat);
                                  popAboveShell();
                              }},
                         this);
    // Profiles need the post actions and posts need the profiles; setting this step afterwards
    // closes that circle. The repository argument is ignored because ProfilePages was given the
    // scope.
    _postActions->steps().openPublicProfile = [profiles = QPointer<ProfilePages>(_profiles)](
                                                  repository::SocialRepository&,
                                                  QString authorId) -> QCoro::Task<void> {
        if (profiles) {
            auto opening = profiles->openPublicProfile(std::move(authorId));
            co_await std::move(opening);
        }
    };
    // Without a gate there is no call binding and no call starter, which is why later uses of
    // _calls test it for null.
    if (_services.rtcGate != nullptr) {
        CallPageServices page;
        page.gate = _services.rtcGate;
        page.clock = _services.clock;
        page.alerts = _services.meetingAlerts;
        // Replaces any notice callback that came with the meeting alerts, so messages of the call
        // pages appear among the shell's own notices.
        page.alerts.notice = [notices = QPointer<AppNotice>(_services.notices)](const QString& text) {
            if (notices) {
                notices->show(text);
            }
        };
        // Names are looked up at the time of asking, so an account switch takes effect without
        // rebuilding the binding. With no account the fallback is used.
        page.userName = [this](const QString& userId, const QString& fallback) {
            const repository::SocialRepository* repo = currentRepository();
            return repo != nullptr ? repo->userName(userId, fallback) : fallback;
        };
        // The page services are moved in here, so every field has to be set above this line.
        _calls = std::make_unique<CallShellBinding>(std::move(page), _services.notices);
        _calls->setIncomingNotifier(_services.notifyIncomingCall);
        _calls->setEntitlementsOpener([this](calls::CallController& controller, const QString& callId) {
            if (_services.navigator != nullptr) {
                openMeetingEntitlements(*_services.navigator, currentRepository(), controller, callId,
                                        _services.notices);
            }
        });
        _callStarter = std::make_unique<ShellCallStarter>(*_calls);
    }
    _search = new SearchPages(
        {.navigator = _services.navigator,
         .scope = _services.scope,
         .notices = _services.notices,
         .preferences = _services.preferences,
         .clock = _services.clock,
         .openPost = [actions = QPointer<PostActionServices>(_postActions)](
                         repository::SocialRepository& repo, model::FeedPost post) -> QCoro::Task<void> {
             // The step is looked up when a post is opened, not when the search pages are built.
             // An empty step makes the tap do nothing.
             if (actions && actions->steps().openPostDetail) {
                 auto opening = actions->steps().openPostDetail(repo, std::move(post), {});
                 co_await std::move(opening);
             }
         },
         .openProfile = [profiles = QPointer<ProfilePages>(_profiles)](QString userId) -> QCoro::Task<void> {
             if (profiles) {
                 auto opening = profiles->openPublicProfile(std::move(userId));
                 co_await std::move(opening);
             }
         },
         .openGroupPreview = [self = QPointer<AppShellState>(this)](QString groupId) -> QCoro::Task<void> {
             if (self) {
                 auto opening =
                     openGroupPreview(self->previewWindow(), self->currentRepository(), std::move(groupId));
                 co_await std::move(opening);
             }
         }},
        this);
    // Watching begins only after everything that rebuild() touches has been created.
    repository::SocialScope::watch(_services.scope, this, &AppShellState::rebuild);
    if (_services.lifecycle != nullptr) {
        connect(_services.lifecycle, &AppLifecycle::stateChanged, this,
                &AppShellState::didChangeAppLifecycleState);
        if (_calls) {
            // The connection covers only changes emitted from now on, so the present state is
            // handed over directly.
            _calls->setWindowState(_services.lifecycle->state());
        }
    }
    // The first pass, for the account that the scope may already offer.
    rebuild();
}

AppShellState::~AppShellState() {
    dispose();
}

// May be called ahead of the destructor, which calls it again; the flag makes the second call do
// nothing.
void AppShellState::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    // Disconnecting comes first, so that no rebuild can activate notifications again while they
    // are being closed.
    disconnect(_services.scope, nullptr, this, nullptr);
    if (_services.lifecycle != nullptr) {
        disconnect(_services.lifecycle, nullptr, this, nullptr);
    }
    if (_callController) {
        disconnect(_callController, nullptr, this, nullptr);
    }
    // From here on transient() answers false.
    _transientHandler = {};
    if (_notifiedRepository && _services.closeNotifications) {
        _services.closeNotifications(_notifiedRepository);
    }
    _notifiedRepository = nullptr;
}

// Reads the scope as it is now. _repository is the one seen by the last rebuild(), so comparing
// the two after a wait reveals a switch.
repository::SocialRepository* AppShellState::currentRepository() const {
    return repository::SocialScope::maybeRead(_services.scope);
}

void AppShellState::rebuild() {
    repository::SocialRepository* repository = currentRepository();
    // Payment pages are installed once per newly seen repository, not on every change. The test
    // needs the old value, so it has to come before _repository is overwritten.
    if (repository != nullptr && repository != _repository) {
        PaymentPages::install(
            *repository, {.navigator = _services.navigator,
                          .notices = _services.notices,
                          .lifecycle = _services.lifecycle,
                          .gatewayHost = _services.paymentGatewayHost,
                          .openUrl = _services.openUrl,
                          .showChat = [self = QPointer<AppShellState>(this)](const model::ChatPreview& chat) {
                              if (self) {
                                  self->selectChat(chat);
                                  self->popAboveShell();
                              }
                          }});
    }
    // Set before the bindings: a notification click compares its own repository with this field,
    // and loadAvatar() fetches through it.
    _repository = repository;
    bindCalls(repository);
    bindNotifications(repository);
    _sections->update(ShellSectionsModel::sectionsFor(repository));

    // The open chat's header follows the list (title, preview); a chat that
    // left the list stays open as it was.
    if (repository != nullptr && _selectedChat && !isSentinel(_selectedChat)) {
        for (const model::ChatPreview& chat : repository->chats()) {
            if (chat.id() == _selectedChat->id()) {
                // Without the comparison every change in the repository would emit chatChanged for
                // an open chat that is still the same.
                if (!(chat == *_selectedChat)) {
                    _selectedChat = chat;
                    emit chatChanged();
                }
                break;
            }
        }
    }

    // Joins name, handle and avatar address so that one comparison detects a change in any of
    // them: a name "Lin" with neither of the others gives "Lin" and two line breaks. No repository
    // gives an empty text, which differs even from an account whose fields are all empty, so
    // signing out is announced too.
    const QString signature = repository == nullptr ? QString()
                                                    : repository->accountName() + u'\n' +
                                                          repository->accountHandle().value_or(QString()) +
                                                          u'\n' + repository->avatarUrl().value_or(QString());
    if (signature != _accountSignature) {
        _accountSignature = signature;
        const QString url = repository ? repository->avatarUrl().value_or(QString()) : QString();
        // A change of name or handle alone keeps the loaded picture. A new address drops the old
        // picture at once, so it is not shown for the wrong account while the next one loads.
        if (url != _avatarUrl) {
            // Has to be stored before the load starts, because loadAvatar() compares its own
            // address with it.
            _avatarUrl = url;
            _avatar = {};
            if (!url.isEmpty()) {
                detachQuietly(this, loadAvatar(url), "account avatar");
            }
        }
        emit accountChanged();
    }
}

// Takes the picture from the cache if it is there and downloads it otherwise, then announces it
// through accountChanged.
OwnedTask<void> AppShellState::loadAvatar(QString url) {
    const QPointer<AppShellState> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    if (!repository) {
        co_return;
    }
    std::optional<QByteArray> bytes = repository->cachedAvatarImageBytes(url);
    if (!bytes) {
        bytes = co_await repository->avatarImageBytes(url);
    }
    // A rebuild during the download may have set another address; a picture that arrives late for
    // the old one is dropped.
    if (!self || self->_avatarUrl != url) {
        co_return;
    }
    QImage image;
    // Bytes that are no readable image leave the avatar empty, as rebuild() had set it.
    if (image.loadFromData(*bytes)) {
        self->_avatar = std::move(image);
        emit self->accountChanged();
    }
}

void AppShellState::bindCalls(repository::SocialRepository* repository) {
    // Only the server repository has a call controller; with any other, or with none, the cast
    // gives null and calls are unbound.
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    calls::CallController* controller = server != nullptr ? server->calls() : nullptr;
    // Repeated rebuilds of the same account stop here, so they neither bind again nor send another
    // call signal.
    if (controller == _callController) {
        return;
    }
    if (_callController) {
        disconnect(_callController, nullptr, this, nullptr);
    }
    _callController = controller;
    if (_calls) {
        _calls->bind(controller);
    }
    if (controller != nullptr) {
        // After the first frame, as the overlay it may show would be.
        const QPointer<calls::CallController> bound(controller);
        // The account may switch before the timer fires, so the signal goes out only if this
        // controller is still the bound one. Using the shell as context cancels the timer's call
        // when the shell is destroyed.
        QTimer::singleShot(0, this, [this, bound] {
            if (bound && bound == _callController) {
                signalCalls(bound);
            }
        });
    }
}

void AppShellState::bindNotifications(repository::SocialRepository* repository) {
    if (repository == _notifiedRepository) {
        return;
    }
    // Copied before the field is overwritten, since the closing branch below needs the old
    // repository.
    const QPointer<repository::SocialRepository> previous = _notifiedRepository;
    _notifiedRepository = repository;
    // Activation needs an account id. A direct switch between two accounts only activates the new
    // one; closing is for a change to no repository or to one without an id.
    if (repository != nullptr && repository->accountId()) {
        if (_services.activateNotifications) {
            const QPointer<AppShellState> self(this);
            const QPointer<repository::SocialRepository> activated(repository);
            _services.activateNotifications(
                repository, repository->cacheNamespace(), *repository->accountId(),
                repository->accountHandle(),
                [self, activated](QString chatId, std::optional<QString> messageId) -> QCoro::Task<void> {
                    // A notification can be clicked long after it was shown; one that belongs to
                    // an account no longer bound is ignored.
                    if (self && activated && self->_repository == activated) {
                        co_await self->openFromNotification(std::move(chatId), std::move(messageId));
                    }
                });
        }
    } else if (previous && _services.closeNotifications) {
        _services.closeNotifications(previous);
    }
}

// ---- selection ----

bool AppShellState::chatOpen() const {
    // A chat counts as open only in the chats section and only if it is a real one. The id, title,
    // subtitle and initials below all depend on this test and are empty when it fails.
    return _section == 0 && _selectedChat && !isSentinel(_selectedChat);
}

QString AppShellState::chatId() const {
    return chatOpen() ? _selectedChat->id() : QString();
}

QString AppShellState::chatTitle() const {
    return chatOpen() ? _selectedChat->title() : QString();
}

QString AppShellState::chatSubtitle() const {
    return chatOpen() ? _selectedChat->preview() : QString();
}

QString AppShellState::chatInitials() const {
    if (!chatOpen()) {
        return {};
    }
    const QString initials = _selectedChat->initials();
    // Without stored initials the title's first grapheme is used, so "anna" gives "A". Taking a
    // grapheme and not a single QChar keeps emoji and combined characters whole.
    return initials.isEmpty() ? text::leadingGraphemes(_selectedChat->title(), 1).toUpper() : initials;
}

void AppShellState::setChatQuery(const QString& query) {
    // An unchanged text emits nothing, which keeps a two-way binding from going round in circles.
    if (query == _chatQuery) {
        return;
    }
    _chatQuery = query;
    emit chatQueryChanged();
}

bool AppShellState::localMode() const {
    return _repository && _repository->isLocalMode();
}

QString AppShellState::accountName() const {
    return _repository ? _repository->accountName() : QString();
}

QString AppShellState::accountHandle() const {
    return _repository ? _repository->accountHandle().value_or(QString()) : QString();
}

QString AppShellState::accountInitial() const {
    const QString first = text::leadingGraphemes(text::trimmed(accountName()), 1);
    // A missing account or a blank name gives "?". Spaces in front are skipped, so "  lin" gives
    // "L".
    return first.isEmpty() ? QStringLiteral("?") : first.toUpper();
}

// Every field is stored before the first signal, so a slot that reads the shell sees the complete
// new state.
void AppShellState::setSelection(int section, std::optional<model::ChatPreview> chat,
                                 std::optional<QString> focus, bool clearSearch) {
    const bool sectionChange = section != _section;
    _section = section;
    _selectedChat = std::move(chat);
    _focusMessageId = std::move(focus);
    if (clearSearch) {
        // Clears the searched chat but keeps the request number, so that closing a search is not
        // taken for a new one; searchChat() is what raises the number.
        _navigation->publish(std::nullopt, _navigation->searchRequest());
    }
    // sectionChanged is sent only for a real change, chatChanged on every call, even when the same
    // chat is selected again.
    if (sectionChange) {
        emit sectionChanged();
    }
    emit chatChanged();
}

// Shares its signal with setActivePlazaMode(); both stay silent when the value is unchanged.
void AppShellState::setPlazaChromeCollapsed(bool collapsed) {
    if (_plazaChromeCollapsed != collapsed) {
        _plazaChromeCollapsed = collapsed;
        emit plazaChromeChanged();
    }
}

void AppShellState::setActivePlazaMode(int mode) {
    if (_activePlazaMode != mode) {
        _activePlazaMode = mode;
        emit plazaChromeChanged();
    }
}

void AppShellState::selectSection(int index) {
    // Matches the four rows of sectionsFor(); a fifth section would need this limit raised.
    if (index < 0 || index > 3) {
        return;
    }
    // A collapsed plaza bar would otherwise carry over to the next section.
    setPlazaChromeCollapsed(false);
    if (index == 0) {
        // Coming back to the chats keeps the open chat.
        setSelection(0, _selectedChat, _focusMessageId, true);
    } else {
        // Any other section clears the selected chat and the focused message.
        setSelection(index, std::nullopt, std::nullopt, true);
    }
}

// For callers that hold only an id. An id missing from the current list leaves the selection
// alone; openChatById() is the way to reach such a chat.
void AppShellState::selectChatById(const QString& chatId) {
    repository::SocialRepository* repository = currentRepository();
    if (repository == nullptr) {
        return;
    }
    for (const model::ChatPreview& chat : repository->chats()) {
        if (chat.id() == chatId) {
            selectChat(chat);
            return;
        }
    }
}

// Shows the chat at once from what is known locally and checks it with the repository afterwards,
// so opening does not wait for the network.
void AppShellState::selectChat(const model::ChatPreview& chat) {
    setSelection(0, chat, std::nullopt, true);
    // The placeholder stands for no chat, so there is nothing to resolve.
    if (isSentinel(_selectedChat)) {
        return;
    }
    repository::SocialRepository* repository = currentRepository();
    if (repository != nullptr && !repository->isChatValidated(chat.id()) &&
        !repository->isChatReadOnlyCached(chat.id())) {
        // Restored from the local snapshot and not yet confirmed by the server.
        QCoro::connect(resolveRestoredChat(chat.id()), this, [] {});
    }
}

void AppShellState::closeChat() {
    // Selecting the placeholder instead of nothing makes the next escape() count as handled once
    // more.
    selectChat(backSentinel());
}

// Confirms a restored chat in the background. Success replaces the selected preview; failure
// leaves the chat open and at most shows a notice.
OwnedTask<void> AppShellState::resolveRestoredChat(QString chatId) {
    const QPointer<AppShellState> self(this);
    const QPointer<repository::SocialRepository> repository(currentRepository());
    if (!repository) {
        co_return;
    }
    // Both handlers only pick the text, so the checks on whether it still matters are written
    // once, below.
    std::optional<QString> failure;
    try {
        model::ChatPreview resolved = co_await repository->resolveChatForNavigation(chatId);
        // The answer belongs to the account that asked; after a switch it is discarded.
        if (!self || !repository || self->currentRepository() != repository) {
            co_return;
        }
        // The user may have opened another chat during the wait, and a late answer must not pull
        // them back.
        if (self->_selectedChat && self->_selectedChat->id() == chatId) {
            self->_selectedChat = std::move(resolved);
            emit self->chatChanged();
        }
        co_return;
    } catch (const api::ApiException& error) {
        // 403 and 404 mean that this user cannot reach the chat, so they get the expired text. A
        // 500, for instance, shows the exception's own message.
        failure = error.statusCode() == 403 || error.statusCode() == 404 ? QString::fromUtf8(kChatExpired)
                                                                         : error.message();
    } catch (const std::exception&) {
        // Other failures say nothing about the chat itself, so the text only speaks of a pending
        // sync.
        failure = QString::fromUtf8(kChatSyncPending);
    }
    if (!self || !self->_selectedChat || self->_selectedChat->id() != chatId) {
        co_return;
    }
    // The chat may have been confirmed another way during the wait, and then the failure no longer
    // matters.
    if (repository && repository->isChatValidated(chatId)) {
        co_return;
    }
    emit self->notice(*failure);
}

bool AppShellState::transient(bool apply) const {
    return _transientHandler ? _transientHandler(apply) : false;
}

// There is one handler at a time: a later registration replaces the earlier one along with its
// owner.
void AppShellState::setTransientHandler(const QObject* owner, TransientHandler handler) {
    _transientOwner = owner;
    _transientHandler = std::move(handler);
}

void AppShellState::removeTransientHandler(const QObject* owner) {
    // When one page replaces another, the old one may be torn down after the new one has
    // registered. The owner test keeps it from removing its successor's handler.
    if (owner == _transientOwner) {
        _transientOwner = nullptr;
        _transientHandler = {};
    }
}

// Closes one layer per call: first whatever the transient handler takes, then the selected chat.
// After closeChat() with no transient, the first call clears the placeholder and returns true, and
// the second returns false.
bool AppShellState::escape() {
    if (transient(true)) {
        return true;
    }
    if (_section == 0 && _selectedChat) {
        setSelection(0, std::nullopt, std::nullopt, true);
        return true;
    }
    return false;
}

void AppShellState::observeChat(QObject* page, const QString& chatId, std::function<bool()> seen) {
    // The chat id is passed along with the account's cache namespace, so observing needs a
    // repository. Unobserving needs only the page and also works after the account is gone.
    if (_services.observeChat && _repository) {
        _services.observeChat(page, _repository->cacheNamespace(), chatId, std::move(seen));
    }
}

void AppShellState::unobserveChat(QObject* page) {
    if (_services.unobserveChat) {
        _services.unobserveChat(page);
    }
}

// Resolves the chat through the repository, so it need not be in the list yet. Failures to resolve
// reach the caller as exceptions.
OwnedTask<void> AppShellState::openChatById(QString chatId, std::optional<QString> messageId) {
    const QPointer<AppShellState> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    if (!repository) {
        co_return;
    }
    model::ChatPreview chat = co_await repository->resolveChatForNavigation(chatId);
    // Unlike resolveRestoredChat(), this throws after a switch, so the caller learns that the chat
    // was not opened.
    if (!self || !repository || self->currentRepository() != repository) {
        throw StateException(kAccountSwitched);
    }
    self->setSelection(0, std::move(chat), std::move(messageId), true);
}

OwnedTask<void> AppShellState::openFromNotification(QString chatId, std::optional<QString> messageId) {
    const QPointer<AppShellState> self(this);
    try {
        co_await openChatById(std::move(chatId), std::move(messageId));
    } catch (const std::exception& failure) {
        // A click that cannot open its chat is dropped.
        qDebug().noquote() << "Corvena shell: notification click dropped:" << failure.what();
        // Returning here skips the pop below, so a failed click leaves the pages the user has
        // open.
        co_return;
    }
    if (self) {
        self->popAboveShell();
    }
}

void AppShellState::searchChat(const model::ChatPreview& chat) {
    _section = 0;
    _selectedChat = chat;
    _focusMessageId.reset();
    emit sectionChanged();
    emit chatChanged();
    // The raised number marks a new request even for the same chat: searching it twice publishes,
    // say, 4 and then 5.
    _navigation->publish(chat.id(), _navigation->searchRequest() + 1);
    popAboveShell();
}

void AppShellState::goHome() {
    setSelection(0, std::nullopt, std::nullopt, true);
    popAboveShell();
}

// Pages lie above the shell in the navigator, so a new selection stays hidden until they are
// popped. Without a navigator there is nothing to pop.
void AppShellState::popAboveShell() {
    if (_services.navigator != nullptr) {
        _services.navigator->popToHome();
    }
}

// ---- lifecycle ----

bool AppShellState::realtimeDown() const {
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(_repository.data());
    // A repository that is not the server's has no realtime connection to lose, so it does not
    // count as down.
    if (server == nullptr) {
        return false;
    }
    const api::RealtimeTransport* transport = server->realtimeTransport();
    // A missing transport counts as down, and so does every status other than connected.
    return transport == nullptr || transport->status() != api::RealtimeStatus::connected;
}

void AppShellState::didChangeAppLifecycleState(AppLifecycle::State state) {
    // The calls hear of every state, including inactive, which does nothing further below.
    if (_calls) {
        _calls->setWindowState(state);
    }
    switch (state) {
        case AppLifecycle::State::resumed: {
            const std::chrono::milliseconds now = _services.clock->elapsed();
            // The controller holds no ringing or accepted call yet, which would be
            // signalled on every resume.
            if (!_lastCallSignal || now - *_lastCallSignal >= kCallSignalGap) {
                // Stamped before the call, so a signal that is refused or has no controller also
                // uses up the gap.
                _lastCallSignal = now;
                signalCalls(_callController);
            }
            // While realtime is down, each resume refreshes, as updates may have been missed.
            // While it is up, the first resume only sets the mark, and a later one refreshes once
            // kRefreshGap has passed since then.
            if (_repository && (realtimeDown() || (_lastRefresh && now - *_lastRefresh >= kRefreshGap))) {
                _lastRefresh = now;
                detachQuietly(this, _repository->refresh(), "refresh on resume");
            } else if (!_lastRefresh) {
                _lastRefresh = now;
            }
            break;
        }
        case AppLifecycle::State::paused:
        case AppLifecycle::State::hidden:
        case AppLifecycle::State::detached:
            // The window may not come back from these states, so pending work is flushed on the
            // way out.
            if (_repository) {
                detachQuietly(this, _repository->flush(), "flush on pause");
            }
            break;
        case AppLifecycle::State::inactive:
            break;
    }
}

// ---- update prompt ----

void AppShellState::scheduleWindowsUpdateCheck() {
    // The check runs once per shell, however often it is asked for; the flag is not cleared here.
    if (_updateCheckScheduled) {
        return;
    }
    _updateCheckScheduled = true;
    detachQuietly(this, checkWindowsUpdate(), "update check");
}

// Reads the installed version, asks the repository for an offer, and sets the prompt only if this
// Windows build can run it and it is an update.
OwnedTask<void> AppShellState::checkWindowsUpdate() {
    const QPointer<AppShellState> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    if (!repository || _services.messenger == nullptr) {
        co_return;
    }
    const release::InstalledVersion installed =
        co_await release::InstalledVersion::load(*_services.messenger);
    // The repository is tested because the next step calls it. After the second wait it is no
    // longer used, so only the shell is tested there.
    if (!self || !repository) {
        co_return;
    }
    const std::optional<release::WindowsRelease> offered = co_await repository->checkWindowsUpdate();
    if (!self || !offered) {
        co_return;
    }
    const QString osVersion =
        _services.osVersion ? _services.osVersion() : api::loadPlatformDeviceMetadata().osVersion;
    // An unreadable system version counts as build 0, which fails any positive minimum. With a
    // minimum of 19045, both build 19044 and an unreadable version get no prompt.
    const std::int64_t deviceBuild = release::WindowsRelease::parseWindowsBuild(osVersion).value_or(0);
    if (deviceBuild < offered->minimumWindowsBuild() || !offered->offersUpdate(installed.versionCode())) {
        co_return;
    }
    // The trimmed copy only decides whether there are notes; the prompt shows them as they were
    // delivered.
    const QString notes = text::trimmed(offered->notes());
    self->_updatePrompt =
        UpdatePrompt{QStringLiteral("Corvena ") + offered->versionName() + QStringLiteral(" 可用"),
                     notes.isEmpty() ? QString::fromUtf8(kUpdateFallbackText) : offered->notes(),
                     offered->requiresUpdate(installed.versionCode())};
    emit self->updatePromptChanged();
}

bool AppShellState::openSettingsPage(const QString& key) {
    // False means that no callback was set or that it did not take the key, so the caller can tell
    // that nothing opened.
    return _services.openSettingsPage && _services.openSettingsPage(key);
}

bool AppShellState::offersSettingsPage(const QString& key) const {
    return _services.offersSettingsPage && _services.offersSettingsPage(key);
}

void AppShellState::openSettings() {
    if (_services.openSettings) {
        _services.openSettings();
    }
}

void AppShellState::answerUpdatePrompt(bool update) {
    // A required update cannot be declined: the prompt stays until the answer is yes.
    if (!_updatePrompt || (_updatePrompt->required && !update)) {
        return;
    }
    // The prompt is cleared and announced before the update opens, so it is already gone if
    // opening takes a while.
    _updatePrompt.reset();
    emit updatePromptChanged();
    if (update && _services.openWindowsUpdate) {
        _services.openWindowsUpdate();
    }
}

// Hands the page out as a plain QObject, so callers need not know its class. It remains the
// shell's child and must not be deleted by them.
QObject* AppShellState::sharePageObject() const {
    return _share;
}

}  // namespace corvena::ui
