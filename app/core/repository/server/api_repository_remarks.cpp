// Private remarks on other users in the server-backed repository.
#include <QTextBoundaryFinder>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/chat/user_remarks.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/e2ee_state.h"

namespace corvena::repository::server {

namespace {

constexpr int kMaxRemarkCharacters = 50;
constexpr const char* kRemarkTooLong = "备注最多 50 个字";

// User-perceived characters: an emoji of several code points counts once.
int graphemes(const QString& text) {
    // The finder starts at 0 and reports the end of each character, then -1. "ab" gives 1, 2, -1
    // and counts 2; an empty text counts 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

}  // namespace

std::optional<QString> ApiSocialRepository::userRemark(const QString& userId) const {
    return _disposed ? std::nullopt : (*_remarks)[userId];
}

QCoro::Task<void> ApiSocialRepository::setUserRemark(QString userId, QString remark) {
    _requireActive();
    const QString trimmed = remark.trimmed();
    // Spaces at the ends don't count, since the text is trimmed first: 50 characters pass and 51
    // give 400.
    if (graphemes(trimmed) > kMaxRemarkCharacters) {
        throw api::ApiException(400, QString::fromUtf8(kRemarkTooLong));
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // Raised before the request so that a refresh already under way drops its answer. One that
    // read revision 4 finds 5 and leaves the remarks alone.
    e2eeState().remarksRevision += 1;
    auto saving = client->setUserRemark(userId, trimmed);
    co_await std::move(saving);
    if (life.expired() || _disposed) {
        co_return;
    }
    // Raised again because a refresh started during the save may have read the list from before
    // it.
    e2eeState().remarksRevision += 1;
    _remarks->set(userId, trimmed);
}

QCoro::Task<void> ApiSocialRepository::_refreshRemarks() {
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    // Read before the request is sent; a different value afterwards means that a remark was saved
    // meanwhile and the fetched list may be out of date.
    const qint64 revision = e2eeState().remarksRevision;
    try {
        auto fetching = client->privateRemarks();
        const Json answer = co_await std::move(fetching);
        if (life.expired() || _disposed || e2eeState().remarksRevision != revision) {
            co_return;
        }
        chat::UserRemarks::Map remarks;
        if (answer.is_object() && answer.contains("items") && answer.at("items").is_array()) {
            for (const Json& item : answer.at("items")) {
                // Rows without a textual userId and name are skipped one by one, so a bad row
                // doesn't cost the others.
                if (item.is_object() && item.contains("userId") && item.at("userId").is_string() &&
                    item.contains("name") && item.at("name").is_string()) {
                    remarks[QString::fromStdString(item.at("userId").get<std::string>())] =
                        QString::fromStdString(item.at("name").get<std::string>());
                }
            }
        }
        _remarks->replace(remarks);
    } catch (...) {
        // The local remarks stay as they are.
    }
}

}  // namespace corvena::repository::server
