// The root's account swaps: switching to a saved account, replacing the
// repository, the session hooks of the API client, the immediate expiry of a
// refused session and the guard of an account whose deletion is pending.

#include <QTimer>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/text_outbox.h"
#include "core/session/guard_decision.h"
#include "core/session/root_state.h"
#include "core/session/session_vault.h"
#include "core/storage/preferences_store.h"

namespace corvena::session {

using repository::server::ApiSocialRepository;

namespace {

// Rethrowing is the only way to read the type behind an exception_ptr, so `failure` must not be
// null. Anything but an ApiException with status 401 gives false, and switchAccount then keeps the
// account saved.
bool isUnauthorized(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& e) {
        return e.statusCode() == 401;
    } catch (...) {
        return false;
    }
}

// A missing "pending" key falls back to a null value, which does not equal true, so an incomplete
// status counts as not pending.
bool isPending(const json::Json& status) {
    return status.is_object() && status.value("pending", json::Json()) == true;
}

}  // namespace

// With `restore` the account is installed from its saved user, and the guard runs first only if
// the cached status is pending. Without it the server must confirm deletion status and identity
// before anything is swapped. Failures are cleaned up at the end and rethrown.
QCoro::Task<void> RootState::switchAccount(SavedAccount account, bool restore) {
    const QPointer<RootState> self(this);
    SessionVault* const vault = _services.vault;
    const QString key = account.key();
    std::shared_ptr<api::RuvexApiClient> client =
        _services.createApiClient(account.origin(), account.token());
    // Declared outside the try so the cleanup can tell who holds the client: a repository still
    // here is disposed, otherwise the client is closed directly. It is null again once moved into
    // replaceRepository, which disposes of it on failure.
    std::unique_ptr<ApiSocialRepository> built;
    std::exception_ptr failure;
    try {
        if (restore) {
            if (const std::optional<json::Json> cached = cachedAccountRestriction(key);
                cached && isPending(*cached)) {
                // Passing the cached status spares guardAccount its server request. A refusal here
                // leaves the account in the vault, unlike a refusal on the explicit path below.
                if (!co_await guardAccount(client, *cached, key)) {
                    client->close();
                    co_return;
                }
            }
            built = _services.createServerRepository(client, account.user());
            // Kept only to compare addresses in the timer, never dereferenced: if another
            // repository has taken over by then, the recheck is skipped.
            ApiSocialRepository* const installed = built.get();
            co_await replaceRepository(std::move(built));
            // Then ask the server whether a deletion is pending.
            QTimer::singleShot(0, this, [this, installed] {
                if (_repository.get() == installed) {
                    QCoro::connect(recheckAccount(), this, [] {});
                }
            });
            co_return;
        }

        // Without a status, guardAccount asks the server. After a refusal the vault entry goes
        // before the logout, so a failed logout cannot keep the account saved.
        if (!co_await guardAccount(client, std::nullopt, key)) {
            co_await vault->remove(key);
            try {
                co_await client->logout();
            } catch (const std::exception&) {
                // The saved token goes anyway; the server forgets it at its expiry.
            }
            client->close();
            co_return;
        }
        const api::ApiUser fresh = api::ApiUser::fromJson(co_await client->me());
        if (fresh.id() != account.user().id()) {
            throw FormatException("Saved account identity mismatch");
        }
        built = _services.createServerRepository(client, fresh);
        // Waiting for the load brings up a local storage error while the vault and the installed
        // repository are still untouched.
        co_await built->loadFuture();
        if (const std::optional<QString> error = built->localPersistenceError()) {
            throw api::ApiTransportException(*error);
        }
        // Read before activate() changes the active account, so a failed swap can put it back. It
        // is nullopt when no account was active.
        const std::optional<QString> previous =
            vault->active() ? std::optional<QString>(vault->active()->key()) : std::nullopt;
        co_await vault->activate(key);
        try {
            if (!self) {
                throw StateException("The app is closing");
            }
            co_await replaceRepository(std::move(built));
        } catch (...) {
            // The vault names the account in use, never one that failed to take over.
            QCoro::connect(vault->restoreActive(previous), vault, [] {});
            throw;
        }
        co_return;
    } catch (...) {
        // The exception is carried out of the handler because co_await is not allowed inside one,
        // and removing a refused account has to be awaited.
        failure = std::current_exception();
    }
    if (isUnauthorized(failure)) {
        try {
            co_await vault->remove(key);
        } catch (const std::exception& e) {
            // Only logged, so the caller still receives the original refusal rather than the
            // vault's error.
            qWarning("Corvena: a refused account stays saved: %s", e.what());
        }
    }
    if (built) {
        disposeNow(std::move(built));
    } else {
        client->close();
    }
    std::rethrow_exception(failure);
}

// Takes ownership of `next`: it ends up installed or disposed. A null `next` means sign-out. The
// old repository is flushed while still installed, and the returned notice reports a step that
// failed without stopping the swap.
QCoro::Task<std::optional<QString>> RootState::replaceRepository(
    std::unique_ptr<repository::SocialRepository> next) {
    // One swap at a time: a second caller loses its repository and gets an exception.
    // expireSessionImmediately honours the same flag and does nothing while it is set.
    if (_switching) {
        disposeNow(std::move(next));
        throw StateException(kSwitchInProgress);
    }
    _switching = true;
    const QPointer<RootState> self(this);
    const QPointer<repository::SocialRepository> old(_repository.get());
    std::optional<QString> notice;
    try {
        try {
            co_await old->flush();
        } catch (const std::exception& failure) {
            // A failed flush stops only an ordinary change of account, leaving the old repository
            // in place. With no `next`, during a recheck or with a guard open, the swap goes on
            // and the failure becomes a notice.
            if (next && !_rechecking && !_guardStatus) {
                throw;
            }
            qWarning("Corvena: flush before the swap failed: %s", failure.what());
            notice = QString::fromUtf8(kFlushFailedNotice);
        }
        if (!self) {
            disposeNow(std::move(next));
            co_return notice;
        }
        // Null when `next` is set or the old repository is not a server one; there is then no
        // saved account to remove and no session to log out.
        auto* const signingOut = next ? nullptr : qobject_cast<ApiSocialRepository*>(old.data());
        if (signingOut) {
            const QString key = signingOut->cacheNamespace();
            const std::shared_ptr<api::RuvexApiClient> client = signingOut->client();
            // The vault comes first: if it throws, the swap is abandoned before the queued texts
            // are deleted or the token is revoked. A failed logout, by contrast, only yields a
            // notice.
            co_await _services.vault->remove(key);
            forgetAccountData(signingOut->cacheNamespace());
            try {
                co_await client->logout();
            } catch (const std::exception&) {
                notice = QString::fromUtf8(kLogoutUnconfirmedNotice);
            }
        }
    } catch (...) {
        // Without this reset, later swaps would be refused as already in progress.
        if (self) {
            _switching = false;
        }
        disposeNow(std::move(next));
        throw;
    }
    if (!self) {
        disposeNow(std::move(next));
        co_return notice;
    }
    // The flag stays set through install(), so a slot that reacts to changed() directly cannot
    // start a nested swap.
    install(next ? std::move(next) : signedOutRepository());
    _switching = false;
    co_return notice;
}

// The new repository must be in place before bindSession, which may call the expiry handler at
// once, and that handler ignores a repository that is not installed. The old one is retired last,
// after listeners have heard of the change.
void RootState::install(RepositoryPointer next) {
    RepositoryPointer old = std::exchange(_repository, std::move(next));
    ++_accountGeneration;
    _startupError.reset();
    bindSession(*_repository);
    emit changed();
    retire(std::move(old));
}

void RootState::retire(RepositoryPointer old) {
    if (!old) {
        return;
    }
    _retiring.push_back(std::move(old));
    // Disposal waits for the next turn of the event loop. If two repositories retire in one turn,
    // the first timer takes both and the second finds an empty list.
    QTimer::singleShot(0, this, [this] {
        for (RepositoryPointer& retired : std::exchange(_retiring, {})) {
            disposeNow(std::move(retired));
        }
    });
}

// Accepts null, so callers can pass on an empty `next` unchecked. dispose() runs at once; only the
// destruction is deferred.
void RootState::disposeNow(std::unique_ptr<repository::SocialRepository> repository) {
    if (!repository) {
        return;
    }
    repository->dispose();
    // Destroyed on a later turn: the repository's own loads may be what
    // resumed the code that gave it up.
    repository.release()->deleteLater();
}

void RootState::forgetAccountData(const QString& cacheNamespace) {
    try {
        // A failure is caught here so that a sign-out still reaches the logout and the install.
        repository::TextOutbox::forgetAccount(preferences(), _services.secureStore, cacheNamespace);
    } catch (const std::exception& failure) {
        qWarning("Corvena: queued texts of the signed-out account could not be removed: %s", failure.what());
    }
}

void RootState::bindSession(repository::SocialRepository& bound) {
    auto* const repo = qobject_cast<ApiSocialRepository*>(&bound);
    if (repo == nullptr) {
        return;
    }
    // The handlers live in the client, which is shared and may outlast both objects, so they hold
    // guarded pointers. `current` also rejects late answers for a repository that has been
    // replaced.
    const QPointer<RootState> self(this);
    const QPointer<repository::SocialRepository> watched(repo);
    api::RuvexApiClient& client = *repo->client();
    const auto current = [self, watched] {
        return self && watched && self->_repository.get() == watched.data();
    };

    client.onSessionExpiresAt = [self, watched, current](const QDateTime& expiresAt) {
        if (!current()) {
            return;
        }
        auto* const repo = qobject_cast<ApiSocialRepository*>(watched.data());
        const auto& token = repo->client()->accessToken;
        if (!token) {
            return;
        }
        QCoro::connect(
            self->_services.vault->renew(repo->storageOrigin(), *token, IsoTime::fromDateTime(expiresAt)),
            self.data(), [] {});
    };
    // Replays an expiry the client learned before this handler was set, for example during the
    // me() request of a switch.
    if (client.sessionExpiresAt) {
        client.onSessionExpiresAt(*client.sessionExpiresAt);
    }
    client.onAccountRestricted = [self, current](const json::Json& status) {
        if (!current()) {
            return;
        }
        // Let the request that carried the answer finish first.
        QTimer::singleShot(0, self.data(), [self, status] {
            if (self) {
                QCoro::connect(self->recheckAccount(status), self.data(), [] {});
            }
        });
    };
    // Needs no `current` check, since expireSessionImmediately compares the repository itself.
    client.onUnauthorized = [self, watched] {
        if (self && watched) {
            self->expireSessionImmediately(watched.data());
        }
    };
}

// Runs without suspending, so the refused repository is replaced before control returns to the
// caller.
void RootState::expireSessionImmediately(repository::SocialRepository* expired) {
    if (_switching || _repository.get() != expired) {
        return;
    }
    auto* const repo = qobject_cast<ApiSocialRepository*>(expired);
    if (repo == nullptr) {
        return;
    }
    _switching = true;
    const QString key = repo->cacheNamespace();
    api::RuvexApiClient& client = *repo->client();
    client.onSessionExpiresAt = nullptr;
    client.onAccountRestricted = nullptr;
    client.onUnauthorized = nullptr;
    // Answers an open guard with false, so coroutines waiting in guardAccount resume instead of
    // hanging.
    if (_guardDecision) {
        _guardDecision->complete(false);
    }
    // Not flushed and not logged out: the server has already refused the token.
    install(signedOutRepository());
    QCoro::connect(_services.vault->remove(key), this, [] {});
    _switching = false;
}

// Returns whether the account may be used. If its deletion is pending, this suspends until the
// shared decision is completed.
QCoro::Task<bool> RootState::guardAccount(std::shared_ptr<api::RuvexApiClient> client,
                                          std::optional<json::Json> status, QString key) {
    const QPointer<RootState> self(this);
    if (!status) {
        status = co_await client->accountDeletionStatus();
        if (!self) {
            co_return false;
        }
    }
    cacheAccountRestriction(key, *status);
    if (!isPending(*status)) {
        co_return true;
    }
    // Joins a decision that is still open instead of replacing it, so both callers receive the
    // same answer.
    if (_guardDecision && !_guardDecision->isCompleted()) {
        co_return co_await GuardDecision::wait(_guardDecision);
    }
    const auto decision = std::make_shared<GuardDecision>();
    _guardClient = client;
    _guardStatus = status;
    _guardDecision = decision;
    emit changed();
    const bool useAccount = co_await GuardDecision::wait(decision);
    if (!self) {
        co_return false;
    }
    // Otherwise the next restore would find the cached pending status and ask again.
    if (useAccount) {
        if (!preferences().remove(kRestrictionPrefix + key.toStdString())) {
            qWarning("Corvena: the withdrawn deletion stays cached");
        }
    }
    // A completed decision can already have been replaced by a newer guard, whose state must not
    // be cleared here.
    if (_guardDecision == decision) {
        _guardClient.reset();
        _guardStatus.reset();
        _guardDecision.reset();
        emit changed();
    }
    co_return useAccount;
}

}  // namespace corvena::session
