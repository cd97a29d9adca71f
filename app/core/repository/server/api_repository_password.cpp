// The password change of the signed-in account: the e-mail verification the
// server may require, then the change itself. The answers' layout is the
// server's and passes through unchanged; no password is ever logged.
#include "core/api/api_client.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// After an await: the repository may have been destroyed or disposed meanwhile.
void requireAlive(const std::weak_ptr<int>& life) {
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
}

}  // namespace

QCoro::Task<Json> ApiSocialRepository::passwordVerificationConfig() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto loading = client->passwordVerificationConfig();
    Json config = co_await std::move(loading);
    _requireActive();
    co_return config;
}

std::optional<Json> ApiSocialRepository::cachedPasswordVerificationConfig() const {
    return _client->cachedPasswordVerificationConfig();
}

QCoro::Task<Json> ApiSocialRepository::sendPasswordCode() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto sending = client->sendPasswordCode();
    Json answer = co_await std::move(sending);
    _requireActive();
    co_return answer;
}

QCoro::Task<Json> ApiSocialRepository::verifyPasswordCode(QString requestId, QString code) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto verifying = client->verifyPasswordCode(std::move(requestId), std::move(code));
    Json answer = co_await std::move(verifying);
    _requireActive();
    co_return answer;
}

QCoro::Task<void> ApiSocialRepository::changePassword(QString current, QString next, QString verification) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto changing = client->changePassword(
        std::move(current), std::move(next),
        verification.isEmpty() ? std::nullopt : std::optional<QString>(std::move(verification)));
    co_await std::move(changing);
    if (!life.expired() && !_disposed) {
        notifyRepo();
    }
}

}  // namespace corvena::repository::server
