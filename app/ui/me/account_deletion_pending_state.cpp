/*
 * Drives the choice between withdrawing a pending account deletion and leaving. cancelDeletion
 * starts the coroutine cancel, which marks the state busy, asks the server, awaits onCancelled and
 * then publishes the outcome through changed. While _busy is set, leave and a second cancel do
 * nothing.
 */
#include "ui/me/account_deletion_pending_state.h"

#include <QPointer>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/iso_time.h"

namespace corvena::ui {

AccountDeletionPendingState::AccountDeletionPendingState(std::shared_ptr<api::RuvexApiClient> client,
                                                         const json::Json& status,
                                                         std::function<QCoro::Task<void>()> onCancelled,
                                                         std::function<void()> onLeave, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _dueText(dueTextOf(status)),
      _onCancelled(std::move(onCancelled)),
      _onLeave(std::move(onLeave)) {}

QString AccountDeletionPendingState::dueTextOf(const json::Json& status) {
    // For a status that is not an object, end() stands for a missing key, so one check below
    // covers both.
    const auto due = status.is_object() ? status.find("dueAt") : status.end();
    if (due == status.end() || !due->is_string()) {
        return QString::fromUtf8(kUnknownDue);
    }
    const std::optional<IsoTime> time = IsoTime::parse(due->get<std::string>());
    if (!time) {
        return QString::fromUtf8(kUnknownDue);
    }
    const QDateTime local = time->toLocal();
    // The year is written as a plain number and joined to the formatted rest, as 2025 and "/03/07
    // 09:05".
    return QString::number(local.date().year()) + local.toString(QStringLiteral("/MM/dd HH:mm"));
}

void AccountDeletionPendingState::cancelDeletion() {
    QCoro::connect(cancel(), this, [] {});
}

void AccountDeletionPendingState::leave() {
    if (!_busy && _onLeave) {
        _onLeave();
    }
}

OwnedTask<void> AccountDeletionPendingState::cancel() {
    if (_busy) {
        co_return;
    }
    const QPointer<AccountDeletionPendingState> self(this);
    // Copies in the coroutine's own frame, because this object may be gone after an await while
    // both are still needed.
    const auto client = _client;
    const auto onCancelled = _onCancelled;
    _busy = true;
    _error.clear();
    emit changed();
    QString failure;
    try {
        co_await client->cancelAccountDeletion();
        if (onCancelled) {
            // Awaited inside the try, so its failure is shown like one of the server call.
            co_await onCancelled();
        }
    } catch (const api::ApiException& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = QString::fromUtf8(kCancelFailed);
    }
    if (self) {
        _error = failure;
        _busy = false;
        emit changed();
    }
}

}  // namespace corvena::ui
