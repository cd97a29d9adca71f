/*
 * Keeps the server's last listing answer for one group as JSON and derives the page's texts and
 * switch state from it on demand. Reading and switching both go through load(), which replaces the
 * stored answer as a whole. The _loading flag lets one request run at a time, and changed() is
 * emitted before and after it so that bindings read the getters again. Once close() has run, an
 * answer still on its way is dropped.
 */
#include "ui/groups/group_listing_state.h"

#include <QDebug>
#include <cmath>

#include "core/api/api_exceptions.h"

namespace corvena::ui {

GroupListingState::GroupListingState(Listing listing, QString groupId, QObject* parent)
    : QObject(parent), _request(std::move(listing)), _groupId(std::move(groupId)) {}

GroupListingState::~GroupListingState() {
    _open = false;
}

void GroupListingState::start() {
    reload();
}

void GroupListingState::close() {
    _open = false;
}

// No answer yet, a missing key and a value that is not a boolean all read as false, so callers
// need no checks of their own.
bool GroupListingState::flag(const char* key) const {
    if (!_listing) {
        return false;
    }
    const auto found = _listing->find(key);
    return found != _listing->end() && found->is_boolean() && found->get<bool>();
}

QString GroupListingState::reason() const {
    if (!_listing) {
        return {};
    }
    const auto found = _listing->find("reason");
    return found != _listing->end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                          : QString();
}

bool GroupListingState::enabled() const {
    return flag("enabled");
}

int GroupListingState::limit() const {
    if (!_listing) {
        return 0;
    }
    const auto found = _listing->find("limit");
    return found != _listing->end() && found->is_number() ? int(std::llround(found->get<double>())) : 0;
}

// Slots in use are not compared here: with 3 of 3 used the group still counts as eligible, and the
// server decides on the request.
bool GroupListingState::eligible() const {
    return _listing && flag("public") && !flag("suspended") && limit() >= 1;
}

QString GroupListingState::subtitle() const {
    if (!_listing) {
        return QStringLiteral("正在读取展示条件");
    }
    const auto used = _listing->find("used");
    // Without a count the slots in use read as none.
    const long long inUse =
        used != _listing->end() && used->is_number() ? std::llround(used->get<double>()) : 0;
    return QStringLiteral("已用 ") + QString::number(inUse) + QStringLiteral(" / ") +
           QString::number(limit()) + QStringLiteral(" 个名额");
}

QString GroupListingState::status() const {
    // Comes first so that a suspended group shows the suspension even when it is public. Without
    // an answer flag() is false, so the loading and error texts below are still reached.
    if (flag("suspended")) {
        const QString why = reason();
        return QStringLiteral("平台已暂停此群展示：") + (why.isEmpty() ? QStringLiteral("未说明原因") : why);
    }
    if (!_listing) {
        return _error ? QStringLiteral("读取失败，请重试后再操作。") : QStringLiteral("正在读取展示条件…");
    }
    if (flag("public")) {
        return limit() > 0 ? QStringLiteral("开通后可曝光在广场-群组中通过群名、简介或用户名搜索到本群。")
                           : QStringLiteral("当前会员暂无展示名额，可在会员中心查看各等级权益。");
    }
    return QStringLiteral("请先将群组设为公开。");
}

QString GroupListingState::lastReason() const {
    // During a suspension status() already includes the reason, so it is not shown twice.
    if (flag("suspended")) {
        return {};
    }
    const QString why = reason();
    return why.isEmpty() ? QString() : QStringLiteral("上次展示状态：") + why;
}

void GroupListingState::reload() {
    QCoro::connect(load(), this, [] {});
}

void GroupListingState::setListed(bool value) {
    // Compares with the server's last answer, not with the switch's position, so setting the value
    // already in force sends nothing.
    if (switchable() && value != enabled()) {
        QCoro::connect(load(value), this, [] {});
    }
}

OwnedTask<void> GroupListingState::load(std::optional<bool> enabled) {
    // A call made while a request runs is dropped, not queued.
    if (_loading) {
        co_return;
    }
    const QPointer<GroupListingState> self(this);
    _loading = true;
    // Only the error is cleared: the previous listing stays readable during the request and after
    // a failure.
    _error.reset();
    emit changed();
    try {
        if (!_request) {
            // Thrown inside the try so that an empty callback ends like a failed request, with
            // _loading reset and kFailed shown.
            throw std::runtime_error("no listings here");
        }
        auto request = _request(_groupId, enabled);
        const model::Json answer = co_await std::move(request);
        // The page may have been deleted or closed during the wait, so self is tested before any
        // member is touched.
        if (self && _open) {
            _listing = answer;
        }
    } catch (const api::ApiException& failure) {
        if (self && _open) {
            _error = failure.message();
        }
    } catch (const std::exception& failure) {
        if (self && _open) {
            qDebug().noquote() << "Corvena: group listing failed:" << failure.what();
            _error = QString::fromUtf8(kFailed);
        }
    }
    if (self && _open) {
        _loading = false;
        emit changed();
    }
}

}  // namespace corvena::ui
