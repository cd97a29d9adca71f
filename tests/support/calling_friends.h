// The two ends of a call on the local server: @tester and @ann follow each
// other and share one direct chat.
#pragma once

#include <QString>
#include <tuple>

#include "server_state.h"

namespace corvena::apitest {

// The ids of @tester, @ann and their chat: std::tie(me, ann, chat) = addCallingFriends(state).
inline std::tuple<QString, QString, QString> addCallingFriends(testserver::ServerState& state) {
    const QString me = state.addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
    const QString ann = state.addUser(QStringLiteral("ann"), QStringLiteral("安妮")).id;
    state.setFollowing(me, ann, true);
    state.setFollowing(ann, me, true);
    return {me, ann, state.addChat(QStringLiteral("direct"), QString(), {me, ann}).id};
}

}  // namespace corvena::apitest
