/*
 * Runs the session from start-up through account changes. The constructor puts a signed-out
 * repository in place; start then runs bootstrap, which loads the vault and hands the active
 * account to switchAccount, and home turns the flags and the repository into what is shown. An app
 * resume leads to recheckAccount, which may hold the account for the user's answer and then
 * replace the repository. The coroutines test a QPointer to the root after a wait, since it can be
 * gone by then.
 */
#include "core/session/root_state.h"

#include <QTimer>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/local/local_social_repository.h"
#include "core/repository/server/api_social_repository.h"
#include "core/session/guard_decision.h"
#include "core/session/session_vault.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"

namespace corvena::session {

using repository::server::ApiSocialRepository;

RootState::RootState(RootServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    if (!_services.theme || !_services.vault || !_services.createApiClient ||
        !_services.createServerRepository) {
        throw StateException("The root needs the theme, the vault and both factories");
    }
    // home() and repository() dereference _repository without a check, so one is in place before
    // the constructor returns.
    _repository = signedOutRepository();
    bindSession(*_repository);
    _linkInbox.start();
}

RootState::~RootState() {
    if (_guardDecision) {
        _guardDecision->complete(false);
    }
    _linkInbox.dispose();
    // Nothing of the root resumes any more, so the repositories can go at once.
    for (RepositoryPointer& retired : _retiring) {
        retired->dispose();
    }
    _retiring.clear();
    if (_repository) {
        _repository->dispose();
        _repository.reset();
    }
}

PreferencesStore& RootState::preferences() const {
    return _services.theme->preferences();
}

void RootState::start() {
    _bootstrapping = true;
    emit changed();
    QCoro::connect(bootstrap(), this, [] {});
}

void RootState::observe(AppLifecycle* lifecycle) {
    if (_lifecycle) {
        disconnect(_lifecycle, nullptr, this, nullptr);
    }
    _lifecycle = lifecycle;
    if (lifecycle) {
        connect(lifecycle, &AppLifecycle::stateChanged, this,
                [this, lifecycle] { didChangeAppLifecycleState(lifecycle->state()); });
    }
}

RootState::Home RootState::home() const {
    // The order matters: during a retry the old _startupError is still set, since bootstrap clears
    // it only on success, and this test hides it behind the progress view.
    if (_bootstrapping) {
        return Home::progress;
    }
    if (_startupError) {
        return Home::error;
    }
    return _repository->isLocalMode() ? Home::welcome : Home::shell;
}

void RootState::retryStartup() {
    if (_bootstrapping) {
        return;
    }
    start();
}

void RootState::useOtherAccount() {
    // Only the error goes; the vault is not touched. With the signed-out repository still
    // installed, home then gives welcome.
    _startupError.reset();
    emit changed();
}

void RootState::decideGuard(bool useAccount) {
    if (_guardDecision) {
        _guardDecision->complete(useAccount);
    }
}

QCoro::Task<void> RootState::bootstrap() {
    const QPointer<RootState> self(this);
    _bootstrapping = true;
    try {
        co_await _services.vault->load();
        if (!self) {
            co_return;
        }
        if (const std::optional<SavedAccount> active = _services.vault->active()) {
            try {
                co_await switchAccount(*active, true);
            } catch (const api::ApiException& failure) {
                // A refused token was already removed from the vault by the switch.
                if (failure.statusCode() != 401) {
                    // Goes to the outer handler, which sets the start-up error; a 401 instead
                    // falls through and ends the start-up without one.
                    throw;
                }
            }
        }
        if (self) {
            _startupError.reset();
        }
    } catch (const std::exception& failure) {
        qWarning("Corvena: start-up restore failed: %s", failure.what());
        if (self) {
            _startupError = QString::fromUtf8(kStartupFailed);
        }
    }
    if (self) {
        _bootstrapping = false;
        emit changed();
    }
}

void RootState::didChangeAppLifecycleState(AppLifecycle::State state) {
    if (state != AppLifecycle::State::resumed) {
        return;
    }
    const std::chrono::milliseconds now = _services.clock->elapsed();
    if (_lastAccountCheck && now - *_lastAccountCheck < kRecheckGap) {
        return;
    }
    // Noted before the check runs, so one that fails or returns early also uses up the gap: after
    // a check at 1000 s, a resume at 1200 s is ignored and one at 1300 s goes through, as 300 <
    // 300 is false.
    _lastAccountCheck = now;
    QCoro::connect(recheckAccount(), this, [] {});
}

QCoro::Task<void> RootState::recheckAccount(std::optional<json::Json> status) {
    ApiSocialRepository* repo = serverRepository();
    // One check at a time, and none while an answer is outstanding or the start-up restore runs. A
    // decision that was already answered does not block, and a null repo means no server account
    // is signed in.
    if (_rechecking || (_guardDecision && !_guardDecision->isCompleted()) || _bootstrapping ||
        repo == nullptr) {
        co_return;
    }
    const QPointer<RootState> self(this);
    const QPointer<repository::SocialRepository> watched(repo);
    // Client and user are taken before the first wait, because repo may be destroyed while the
    // request runs.
    const std::shared_ptr<api::RuvexApiClient> client = repo->client();
    const api::ApiUser user = repo->user();
    _rechecking = true;
    try {
        if (!status) {
            status = co_await client->accountDeletionStatus();
        }
        // The status belongs to the repository that was current at the start; once that is
        // replaced, it must not be cached or acted on. The throw ends in the handler below, which
        // logs it and lets _rechecking be reset.
        if (!self || !watched || _repository.get() != watched.data()) {
            throw StateException("The account was replaced meanwhile");
        }
        const QString key = repo->cacheNamespace();
        cacheAccountRestriction(key, *status);
        // Only a JSON true counts as pending: a missing member reads as null, and neither null, 1
        // nor "true" equals true.
        if (status->value("pending", json::Json()) == true) {
            const bool useAccount = co_await guardAccount(client, status, key);
            if (!self) {
                co_return;
            }
            if (!useAccount) {
                co_await replaceRepository(nullptr);
            } else if (watched && _repository.get() == watched.data()) {
                // The deletion was withdrawn: rebuild every service of the account.
                auto fresh = _services.createApiClient(repo->storageOrigin(), client->accessToken);
                co_await replaceRepository(_services.createServerRepository(std::move(fresh), user));
            }
        }
    } catch (const std::exception& failure) {
        qInfo("Corvena: account re-check skipped: %s", failure.what());
    }
    if (self) {
        _rechecking = false;
    }
}

std::optional<json::Json> RootState::cachedAccountRestriction(const QString& key) const {
    try {
        const std::optional<std::string> text =
            preferences().getString(kRestrictionPrefix + key.toStdString());
        if (!text) {
            return std::nullopt;
        }
        json::Json status = json::parse(*text, "Invalid account restriction");
        return status.is_object() ? std::optional<json::Json>(std::move(status)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void RootState::cacheAccountRestriction(const QString& key, const json::Json& status) {
    // Only a pending status is kept; any other removes the entry, so a withdrawn deletion leaves
    // nothing for cachedAccountRestriction to find.
    const std::string entry = kRestrictionPrefix + key.toStdString();
    const bool stored = status.value("pending", json::Json()) == true
                            ? preferences().set(entry, status.dump())
                            : preferences().remove(entry);
    if (!stored) {
        throw StorageException("The account restriction could not be stored");
    }
}

ApiSocialRepository* RootState::serverRepository() const {
    return qobject_cast<ApiSocialRepository*>(_repository.get());
}

RootState::RepositoryPointer RootState::signedOutRepository() const {
    return std::make_unique<repository::local::LocalSocialRepository>(
        preferences(), QString::fromLatin1(repository::local::LocalSocialRepository::kDefaultStorageKey),
        _services.clock);
}

}  // namespace corvena::session
