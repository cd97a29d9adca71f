// The interface members of the server-backed repository whose subsystem is
// not built yet. The interface's bodies suit the signed-out app and would
// report work as done; here each refuses by name instead. One block per
// area: the issue that builds an area replaces its block with the real
// members in that area's folder.
#include "core/api/guards/repository_guards.h"
#include "core/base/service_unavailable.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// Fails the calling member (or its task) with "<member> is not available";
// a disposed repository answers with its usual guard text first.
template <typename T = void>
[[noreturn]] T unavailable(const SocialRepository& repository, const char* member) {
    if (repository.isDisposed()) {
        throw StateException(guard_text::kDisposed);
    }
    throw ServiceUnavailableException(member);
}

}  // namespace

// --- Chats and messages -----------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::refreshChat(QString) {
    unavailable(*this, "refreshChat");
    co_return;
}

// --- Plaza and posts ----------------------------------------------------------------------

QCoro::Task<void> ApiSocialRepository::publishLocal(QString) {
    unavailable(*this, "publishLocal");
    co_return;
}

}  // namespace corvena::repository::server
