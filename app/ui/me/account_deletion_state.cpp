/*
 * Collects the password and the acknowledgement and sends the deletion request. requestDeletion
 * starts the coroutine request, which does nothing unless canRequest holds; as that includes
 * _submitting, a second request is barred until the first has ended.
 */
#include "ui/me/account_deletion_state.h"

#include <QPointer>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"

namespace corvena::ui {

AccountDeletionState::AccountDeletionState(std::shared_ptr<api::RuvexApiClient> client, QObject* parent)
    : QObject(parent), _client(std::move(client)) {}

void AccountDeletionState::setPassword(const QString& password) {
    if (password != _password) {
        _password = password;
        emit changed();
    }
}

void AccountDeletionState::setAcknowledged(bool acknowledged) {
    if (acknowledged != _acknowledged) {
        _acknowledged = acknowledged;
        emit changed();
    }
}

void AccountDeletionState::requestDeletion() {
    QCoro::connect(request(), this, [] {});
}

OwnedTask<void> AccountDeletionState::request() {
    if (!canRequest()) {
        co_return;
    }
    const QPointer<AccountDeletionState> self(this);
    const auto client = _client;
    emit unfocusRequested();
    _submitting = true;
    _error.clear();
    emit changed();
    QString failure;
    try {
        // Sent as typed: a password may begin or end with spaces.
        co_await client->requestAccountDeletion(_password);
        if (self) {
            // Cleared only on success, which also makes canRequest false; after a failure the
            // password stays for another try.
            _password.clear();
        }
    } catch (const api::ApiException& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = QString::fromUtf8(kRequestFailed);
    }
    // The page may have gone during the await, so its members are touched only after this check.
    if (self) {
        _error = failure;
        _submitting = false;
        emit changed();
    }
}

}  // namespace corvena::ui
