// The server's app content (the official announcement, the group directory's
// columns, the advertising campaigns). Pages open it often, so one request
// serves every caller for a minute, also while it runs; a failed request is
// forgotten so that the next caller asks again.
#include "core/api/api_client.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

constexpr std::chrono::milliseconds kAppContentReuse{60000};

}  // namespace

QCoro::Task<model::AppContent> ApiSocialRepository::fetchAppContent(bool force) {
    _requireActive();
    const std::chrono::milliseconds now = _options.clock->elapsed();
    if (!force && _appContent && now - _appContentAt < kAppContentReuse) {
        auto waiting = api::AsyncResult<model::AppContent>::wait(_appContent);
        co_return co_await waiting;
    }
    auto flight = std::make_shared<api::AsyncResult<model::AppContent>>();
    _appContent = flight;
    _appContentAt = now;
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    try {
        auto loading = client->appContent();
        const Json answer = co_await std::move(loading);
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        _requireActive();
        flight->setValue(model::AppContent::fromJson(answer));
    } catch (...) {
        if (!life.expired() && _appContent == flight) {
            _appContent.reset();
        }
        flight->setError(std::current_exception());
    }
    auto waiting = api::AsyncResult<model::AppContent>::wait(flight);
    co_return co_await waiting;
}

}  // namespace corvena::repository::server
