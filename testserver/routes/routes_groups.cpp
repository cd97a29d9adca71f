// Groups answered from the server's state: creation, joining, members with
// roles, mutes and bans, the profile and member rules, invitations, join
// requests, clearing, leaving, dissolving and capacity. Every change reaches
// the other members' realtime links as "group.changed"; whoever loses the
// group gets "chat.revoked".
#include <map>
#include <memory>
#include <variant>

#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// The group's id is the first capture of each path built on this, so an id captured in the leaf,
// such as a member's, is found at index 1.
const QString kGroup = QStringLiteral("/v1/groups/") + kIdCapture;
// Shared by the lists that go through pageOf; 65 rows make pages of 30, 30 and 5.
constexpr int kPageSize = 30;

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}
ServerResponse groupNotFound() {
    return ServerResponse::error(404, QStringLiteral("群组不存在"), QStringLiteral("GROUP_NOT_FOUND"));
}
ServerResponse forbidden(const QString& text) {
    return ServerResponse::error(403, text, QStringLiteral("FORBIDDEN"));
}
ServerResponse conflict(const QString& text) {
    return ServerResponse::error(409, text, QStringLiteral("CONFLICT"));
}
ServerResponse ok(const Json& body) {
    return ServerResponse::json(200, body);
}
ServerResponse noContent() {
    return ServerResponse::json(204, Json());
}

// A missing field and one that is not a string both give an empty text instead of throwing. A
// caller that must tell "absent" from "empty" has to ask body.contains first, as the profile route
// does.
QString textOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                     : QString();
}

// "group.changed" to every member but the one who made the change (their
// answer tells them), each with the group chat as they see it.
void publishGroupChanged(TestServer& server, const ServerGroup& group, const QString& actorId) {
    const ServerChat* chat = server.state().chat(group.chatId);
    // A group without a chat has no row to send, so its change is not announced.
    if (chat == nullptr) {
        return;
    }
    std::vector<QString> others;
    for (const QString& member : group.memberIds) {
        if (member != actorId) {
            others.push_back(member);
        }
    }
    // The payload is built per recipient because the chat row and the right to write differ
    // between members. The callback borrows this function's locals, so it may run only while
    // publish is running.
    server.realtime().publish(others, QStringLiteral("group.changed"), [&](const QString& userId) {
        Json row = server.state().chatRow(*chat, userId);
        // Replaces whatever the row held: a muted member gets false even in a writable chat, and a
        // chat that is not writable gives false to everyone.
        row["canWrite"] = !group.mutedIds.contains(userId) && chat->writable;
        return Json{{"groupId", group.id.toStdString()}, {"chat", row}};
    });
}

// The recipients are passed in rather than read from the group, since someone just removed is no
// longer among its members. The group itself must still exist here, because its chat id goes into
// the event.
void publishRevoked(TestServer& server, const ServerGroup& group, const std::vector<QString>& userIds) {
    if (group.chatId.isEmpty() || userIds.empty()) {
        return;
    }
    server.realtime().publish(userIds, QStringLiteral("chat.revoked"), [&](const QString&) {
        return Json{{"chatId", group.chatId.toStdString()}};
    });
}

// One page of rows by offset; the cursor is "o" and the offset of the next page.
ServerResponse pageOf(const ServerRequest& request, const std::vector<Json>& rows) {
    qsizetype offset = 0;
    if (const auto cursor = request.queryValue(QStringLiteral("cursor"))) {
        // "o30" gives 30, and text that is not a number after the first character gives 0. An
        // offset past the end skips the loop and answers an empty page with a null cursor.
        offset = cursor->mid(1).toLongLong();
    }
    Json items = Json::array();
    for (qsizetype index = offset; index < qsizetype(rows.size()) && items.size() < kPageSize; ++index) {
        items.push_back(rows[std::size_t(index)]);
    }
    // With 65 rows and offset 30, the page holds 30 and next is 60, sent as "o60". From 60 the
    // page holds 5, next equals 65, and the null cursor tells the client to stop.
    const qsizetype next = offset + qsizetype(items.size());
    return ok(
        Json{{"items", items},
             {"nextCursor", next < qsizetype(rows.size()) ? Json("o" + std::to_string(next)) : Json()}});
}

using GroupHandler = std::function<ServerResponse(const ServerRequest&, const QStringList& captures,
                                                  ServerGroup& group, const ServerSession& session)>;

// A route of one group this server holds (the first capture); other groups
// go on to the made-up answers the endpoint tables expect (routes_group_admin.cpp).
void addGroupRoute(TestServer& server, const QByteArray& method, const QString& leaf, GroupHandler handler) {
    server.router().add(
        method, kGroup + leaf,
        [&server, handler = std::move(handler)](const ServerRequest& request, const QStringList& captures) {
            const auto session = server.authenticate(request);
            if (!session) {
                return unauthorised();
            }
            ServerGroup* group = server.state().group(captures.value(0));
            return group == nullptr ? Router::passOn() : handler(request, captures, *group, *session);
        });
}

// A signed-in route that is not about one group.
void addUserRoute(TestServer& server, const QByteArray& method, const QString& path,
                  std::function<ServerResponse(const ServerRequest&, const ServerSession&)> handler) {
    server.router().add(
        method, path,
        [&server, handler = std::move(handler)](const ServerRequest& request, const QStringList&) {
            const auto session = server.authenticate(request);
            return session ? handler(request, *session) : unauthorised();
        });
}

// Any role other than "member" counts, which takes in the owner and the admins. A user without a
// role in the group is no manager, so callers need no separate membership test.
bool isManager(const ServerState& state, const ServerGroup& group, const QString& userId) {
    const auto role = state.groupRole(group, userId);
    return role && *role != u"member";
}

const QString kNotManager = QStringLiteral("没有群管理权限");

// These routes change nothing. The rows are built by the state for the calling user, so two
// callers may get different answers for the same group.
void addGroupReadRoutes(TestServer& server) {
    addUserRoute(server, "GET", QStringLiteral("/v1/groups"),
                 [&server](const ServerRequest&, const ServerSession& s) {
                     Json items = Json::array();
                     for (const auto* group : server.state().groupsOf(s.userId)) {
                         items.push_back(server.state().groupRow(*group, s.userId));
                     }
                     return ok(Json{{"items", items}});
                 });
    addUserRoute(server, "GET", QStringLiteral("/v1/groups/by-handle/([^/]+)"),
                 [&server](const ServerRequest& request, const ServerSession& s) {
                     // Takes the last segment of the path: "/v1/groups/by-handle/chess" gives
                     // "chess".
                     const QString handle = request.path.section(u'/', -1);
                     const ServerGroup* group = server.state().groupByHandle(handle);
                     return group ? ok(server.state().groupRow(*group, s.userId)) : Router::passOn();
                 });
    // Answers users outside the group as well, unlike the access and member lists below, which ask
    // for a role first.
    addGroupRoute(server, "GET", QStringLiteral("/preview"),
                  [&server](const ServerRequest&, const QStringList&, ServerGroup& group,
                            const ServerSession& s) { return ok(server.state().groupRow(group, s.userId)); });
    addGroupRoute(
        server, "GET", QStringLiteral("/access"),
        [&server](const ServerRequest&, const QStringList&, ServerGroup& group, const ServerSession& s) {
            if (!server.state().groupRole(group, s.userId)) {
                return forbidden(QStringLiteral("你不在这个群组中"));
            }
            return ok(server.state().groupAccessRow(group, s.userId));
        });
    addGroupRoute(
        server, "GET", QStringLiteral("/members"),
        [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                  const ServerSession& s) {
            if (!server.state().groupRole(group, s.userId)) {
                return forbidden(QStringLiteral("你不在这个群组中"));
            }
            // A missing "kind", or any value but "banned", gives the current members.
            const bool banned = request.queryValue(QStringLiteral("kind")) == QStringLiteral("banned");
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
            std::vector<QString> ids;
            if (banned) {
                // Banned users are kept apart from the members, so the ids are copied into one
                // list that the filter below can treat alike.
                ids.assign(group.bannedIds.begin(), group.bannedIds.end());
            } else {
                ids = group.memberIds;
            }
            std::vector<Json> rows;
            for (const QString& id : ids) {
                const auto known = server.state().user(id);
                // With a search, an id whose user is unknown is dropped, as there is no name or
                // handle to compare. Without one, such an id still gets a row, so the unfiltered
                // list covers every id.
                if (!query.isEmpty() &&
                    (!known || (!known->displayName.contains(query, Qt::CaseInsensitive) &&
                                !known->handle.contains(query, Qt::CaseInsensitive)))) {
                    continue;
                }
                rows.push_back(server.state().groupMemberRow(group, id));
            }
            // Paging comes after the filter, so a cursor belongs to its search: the same "o30"
            // with another query starts at a different person.
            return pageOf(request, rows);
        });
}

void addGroupLifeRoutes(TestServer& server) {
    // A keyed creation answers the same group again for the same key.
    const auto created = std::make_shared<std::map<QByteArray, QString>>();
    addUserRoute(
        server, "POST", QStringLiteral("/v1/groups"),
        [&server, created](const ServerRequest& request, const ServerSession& s) {
            const QByteArray key = request.header("idempotency-key").value_or(QByteArray());
            // An empty key stands for "no key" and is not looked up, so creations without the
            // header each make a new group.
            if (const auto known = created->find(key); !key.isEmpty() && known != created->end()) {
                // If the remembered group has since been dissolved, the request falls through and
                // creates a new one, which then takes over the key.
                if (const ServerGroup* group = server.state().group(known->second)) {
                    return ok(server.state().groupRow(*group, s.userId));
                }
            }
            const Json body = bodyOf(request);
            const QString name = textOf(body, "name").trimmed();
            const QString visibility = textOf(body, "visibility");
            // The name is trimmed first, so one made of spaces is refused. The visibility has no
            // default: it must be exactly "public" or "private".
            if (name.isEmpty() || (visibility != u"public" && visibility != u"private")) {
                return ServerResponse::error(400, QStringLiteral("群组参数无效"), QStringLiteral("INVALID"));
            }
            ServerGroup& group =
                server.state().createGroup(s.userId, name, textOf(body, "description").trimmed(), visibility);
            // The key is stored after the group exists, so a request refused above leaves its key
            // free for a corrected try.
            if (!key.isEmpty()) {
                (*created)[key] = group.id;
            }
            return ok(server.state().groupRow(group, s.userId));
        });
    addGroupRoute(
        server, "POST", QStringLiteral("/join"),
        [&server](const ServerRequest&, const QStringList&, ServerGroup& group, const ServerSession& s) {
            // The ban is tested before anything else, so a banned user is turned away even from a
            // public group that needs no approval.
            if (group.bannedIds.contains(s.userId)) {
                return forbidden(QStringLiteral("你已被移出该群组"));
            }
            // A caller who is already a member skips this block and gets the group's row, so a
            // repeated join sends no second event and posts no second line in the chat.
            if (!server.state().groupRole(group, s.userId)) {
                // Direct joining needs both a public group and approval switched off; otherwise
                // the way in is an invitation or a join request.
                if (group.visibility != u"public" || group.joinRequiresApproval) {
                    return forbidden(QStringLiteral("加入该群组需要审核"));
                }
                // The member is added before the event goes out, so it describes the group with
                // the newcomer in it. The newcomer is the actor and learns of the change from the
                // answer.
                server.state().addGroupMember(group, s.userId);
                publishGroupChanged(server, group, s.userId);
                postSystemLine(server, group.chatId, s.userId, QStringLiteral("group_member_joined"));
            }
            return ok(server.state().groupRow(group, s.userId));
        });
    addGroupRoute(
        server, "DELETE", QStringLiteral("/membership"),
        [&server](const ServerRequest&, const QStringList&, ServerGroup& group, const ServerSession& s) {
            const auto role = server.state().groupRole(group, s.userId);
            if (!role) {
                return forbidden(QStringLiteral("你不在这个群组中"));
            }
            // An owner who left would leave the group without one. The transfer route makes the
            // old owner an admin, after which leaving works.
            if (*role == u"owner") {
                return conflict(QStringLiteral("群主需先转让群组"));
            }
            server.state().removeGroupMember(group, s.userId);
            publishGroupChanged(server, group, s.userId);
            return noContent();
        });
    addGroupRoute(
        server, "DELETE", QString(),
        [&server](const ServerRequest&, const QStringList&, ServerGroup& group, const ServerSession& s) {
            if (group.ownerId != s.userId) {
                return forbidden(QStringLiteral("只有群主可以解散群组"));
            }
            // The recipients are collected and told before the group is removed, because both the
            // member list and the chat id come from it. After removeGroup the reference must not
            // be used, which is why the answer carries no row. The owner is left out, as the
            // caller has the answer.
            std::vector<QString> others;
            for (const QString& member : group.memberIds) {
                if (member != s.userId) {
                    others.push_back(member);
                }
            }
            publishRevoked(server, group, others);
            server.state().removeGroup(group.id);
            return noContent();
        });
    addGroupRoute(
        server, "DELETE", QStringLiteral("/messages"),
        [&server](const ServerRequest&, const QStringList&, ServerGroup& group, const ServerSession& s) {
            if (!isManager(server.state(), group, s.userId)) {
                return forbidden(kNotManager);
            }
            ServerChat* chat = server.state().chat(group.chatId);
            if (chat == nullptr) {
                return groupNotFound();
            }
            // No message is deleted here: the mark moves up to the chat's last sequence. If that
            // is 120, everything up to 120 counts as cleared and a later message 121 lies beyond
            // the mark. Clearing again with nothing new sets the same value.
            chat->clearedSequence = chat->lastSequence();
            publishGroupChanged(server, group, s.userId);
            return ok(server.state().chatRow(*chat, s.userId));
        });
    // The name is required in every update. The other fields change just when the body carries
    // them, so a client can leave out what it does not want to touch.
    addGroupRoute(server, "PUT", QStringLiteral("/profile"),
                  [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                            const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      const Json body = bodyOf(request);
                      const QString name = textOf(body, "name").trimmed();
                      if (name.isEmpty()) {
                          return ServerResponse::error(400, QStringLiteral("群名称不能为空"),
                                                       QStringLiteral("INVALID"));
                      }
                      group.name = name;
                      // Presence decides, not content: an empty description clears the old one, a
                      // missing one keeps it.
                      if (body.contains("description")) {
                          group.description = textOf(body, "description").trimmed();
                      }
                      if (body.contains("visibility")) {
                          group.visibility = textOf(body, "visibility");
                      }
                      if (body.contains("handle")) {
                          // Handles are trimmed and lowercased before the lookup, so " Chess " and
                          // "chess" compete for the same handle.
                          const QString handle = textOf(body, "handle").trimmed().toLower();
                          const ServerGroup* holder = server.state().groupByHandle(handle);
                          // A group may send its own handle again; the conflict arises when the
                          // holder is a different group.
                          if (holder != nullptr && holder->id != group.id) {
                              return conflict(QStringLiteral("群号已被占用"));
                          }
                          group.handle = handle;
                      }
                      // A value that is not a boolean is ignored and leaves the setting as it was.
                      if (const auto approval = body.find("joinRequiresApproval");
                          approval != body.end() && approval->is_boolean()) {
                          group.joinRequiresApproval = approval->get<bool>();
                      }
                      if (body.contains("imageId")) {
                          // The client sends the id of an image, not an address: "img7" is stored
                          // as "/v1/media/images/img7".
                          group.avatarUrl = QStringLiteral("/v1/media/images/") + textOf(body, "imageId");
                      }
                      // The chat holds its own copy of the name as its title, so both must change
                      // together. This comes before the event, whose chat row is built from that
                      // chat.
                      if (ServerChat* chat = server.state().chat(group.chatId)) {
                          chat->title = name;
                      }
                      ++group.revision;
                      publishGroupChanged(server, group, s.userId);
                      return ok(server.state().groupRow(group, s.userId));
                  });
}

// In these handlers ids[0] is the group and ids[1] the member acted on, while the session's user
// is the one acting. The two must not be mixed up: rights are tested on the session's user, and
// the sets change for ids[1].
void addMemberRoutes(TestServer& server) {
    const QString member = QStringLiteral("/members/") + kIdCapture;
    addGroupRoute(server, "PUT", member + QStringLiteral("/role"),
                  [&server](const ServerRequest& request, const QStringList& ids, ServerGroup& group,
                            const ServerSession& s) {
                      const QString role = QString::fromStdString(bodyText(request, "role"));
                      if (group.ownerId != s.userId) {
                          return forbidden(QStringLiteral("只有群主可以设置管理员"));
                      }
                      const auto current = server.state().groupRole(group, ids[1]);
                      // The target must hold a role here and not be the owner, and the new role
                      // must be "admin" or "member". Ownership cannot be given this way; it has
                      // its own route, which also settles the old owner's role.
                      if (!current || *current == u"owner" || (role != u"admin" && role != u"member")) {
                          return conflict(QStringLiteral("无法设置该成员的角色"));
                      }
                      // Promotion also lifts a mute, so a new admin can write at once. Demotion
                      // takes away the admin role and does not bring an earlier mute back.
                      if (role == u"admin") {
                          group.adminIds.insert(ids[1]);
                          group.mutedIds.erase(ids[1]);
                      } else {
                          group.adminIds.erase(ids[1]);
                      }
                      ++group.revision;
                      publishGroupChanged(server, group, s.userId);
                      return ok(server.state().groupMemberRow(group, ids[1]));
                  });
    // Each handler tells the two methods apart by request.method: PUT sets the mute or ban, DELETE
    // lifts it. Both act on sets, so setting one twice or lifting one that is not there leaves the
    // set as it was.
    for (const QByteArray method : {"PUT", "DELETE"}) {
        addGroupRoute(server, method, member + QStringLiteral("/mute"),
                      [&server](const ServerRequest& request, const QStringList& ids, ServerGroup& group,
                                const ServerSession& s) {
                          if (!isManager(server.state(), group, s.userId)) {
                              return forbidden(kNotManager);
                          }
                          // A mute needs a current member, whereas the ban below also takes users
                          // who are outside the group.
                          if (!server.state().groupRole(group, ids[1])) {
                              return conflict(QStringLiteral("该用户不是群成员"));
                          }
                          if (request.method == "PUT") {
                              group.mutedIds.insert(ids[1]);
                          } else {
                              group.mutedIds.erase(ids[1]);
                          }
                          ++group.revision;
                          publishGroupChanged(server, group, s.userId);
                          return ok(server.state().groupMemberRow(group, ids[1]));
                      });
        addGroupRoute(server, method, member + QStringLiteral("/ban"),
                      [&server](const ServerRequest& request, const QStringList& ids, ServerGroup& group,
                                const ServerSession& s) {
                          if (!isManager(server.state(), group, s.userId)) {
                              return forbidden(kNotManager);
                          }
                          if (request.method == "PUT") {
                              // A ban can be placed before the user ever joins. Just a current
                              // member has something to lose, so the removal and the
                              // "chat.revoked" event are limited to that case.
                              if (server.state().groupRole(group, ids[1])) {
                                  server.state().removeGroupMember(group, ids[1]);
                                  publishRevoked(server, group, {ids[1]});
                              }
                              // This set is what the join, invitation and join request routes
                              // consult, so from here on they refuse the user. Because the member
                              // is already removed, the "group.changed" below goes to those who
                              // remain.
                              group.bannedIds.insert(ids[1]);
                          } else {
                              // Lifting a ban does not bring the membership back; the user has to
                              // join again.
                              group.bannedIds.erase(ids[1]);
                          }
                          ++group.revision;
                          publishGroupChanged(server, group, s.userId);
                          return ok(server.state().groupMemberRow(group, ids[1]));
                      });
    }
    addGroupRoute(server, "PUT", QStringLiteral("/member-permissions"),
                  [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                            const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      const Json body = bodyOf(request);
                      // Both settings are replaced as a whole. A body that leaves out
                      // "permissions" resets them to an empty object, and one without
                      // "slowModeSeconds" sets 0, so a client has to send both each time.
                      group.memberPermissions = body.value("permissions", Json::object());
                      group.slowModeSeconds = body.value("slowModeSeconds", qint64(0));
                      ++group.revision;
                      publishGroupChanged(server, group, s.userId);
                      return ok(server.state().groupAccessRow(group, s.userId));
                  });
    addGroupRoute(
        server, "PUT", QStringLiteral("/owner"),
        [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                  const ServerSession& s) {
            const QString ownerId = QString::fromStdString(bodyText(request, "userId"));
            if (group.ownerId != s.userId) {
                return forbidden(QStringLiteral("只有群主可以转让群组"));
            }
            // Ownership goes to a present member other than the caller. Handing it to oneself
            // would also put the owner among the admins through the steps below.
            if (ownerId == s.userId || !server.state().groupRole(group, ownerId)) {
                return conflict(QStringLiteral("只能转让给群成员"));
            }
            // The new owner leaves the admin and muted sets, and the old owner becomes an admin.
            // With owner A and admin B, the result is owner B and admin A, so nobody holds two
            // roles. The member rows in the answer are built afterwards and show the new roles.
            group.ownerId = ownerId;
            group.adminIds.erase(ownerId);
            group.mutedIds.erase(ownerId);
            group.adminIds.insert(s.userId);
            ++group.revision;
            publishGroupChanged(server, group, s.userId);
            return ok(Json{{"groupId", group.id.toStdString()},
                           {"chatId", (group.chatId.isEmpty() ? group.id : group.chatId).toStdString()},
                           {"previousOwnerId", s.userId.toStdString()},
                           {"ownerId", ownerId.toStdString()},
                           {"previousOwner", server.state().groupMemberRow(group, s.userId)},
                           {"owner", server.state().groupMemberRow(group, ownerId)}});
        });
}

void addInvitationRoutes(TestServer& server) {
    addGroupRoute(server, "GET", QStringLiteral("/invites"),
                  [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                            const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      std::vector<Json> rows;
                      // Invitations are appended as they are made, so walking backwards lists the
                      // newest first.
                      for (auto it = group.invites.rbegin(); it != group.invites.rend(); ++it) {
                          rows.push_back(server.state().inviteRow(group, *it));
                      }
                      return pageOf(request, rows);
                  });
    addGroupRoute(server, "POST", QStringLiteral("/invites"),
                  [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                            const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      const Json body = bodyOf(request);
                      ServerGroupInvite invite;
                      invite.id = ServerState::newId();
                      invite.inviterId = s.userId;
                      invite.token = ServerState::newInviteToken();
                      // With an invitee the invitation is personal: others are refused, and
                      // accepting it uses it up. Without one the field stays unset, and whoever
                      // has the token may use it.
                      if (const QString invitee = textOf(body, "inviteeId"); !invitee.isEmpty()) {
                          invite.inviteeId = invitee;
                      }
                      invite.requiresApproval = body.value("requiresApproval", false);
                      invite.createdAt = QDateTime::currentDateTimeUtc();
                      // A missing, zero or negative value leaves expiresAt invalid, which the
                      // check on use reads as "does not expire". With 3600 the invitation ends one
                      // hour after createdAt.
                      if (const qint64 seconds = body.value("expiresInSeconds", qint64(0)); seconds > 0) {
                          invite.expiresAt = invite.createdAt.addSecs(seconds);
                      }
                      // The list takes a copy, so the local invitation can still be used for the
                      // answer; changing it after this line would not reach the stored one.
                      group.invites.push_back(invite);
                      return ok(Json{{"token", invite.token.toStdString()},
                                     {"invite", server.state().inviteRow(group, invite)}});
                  });
    addGroupRoute(
        server, "DELETE", QStringLiteral("/invites/") + kIdCapture,
        [&server](const ServerRequest&, const QStringList& ids, ServerGroup& group, const ServerSession& s) {
            if (!isManager(server.state(), group, s.userId)) {
                return forbidden(kNotManager);
            }
            for (auto& invite : group.invites) {
                if (invite.id == ids[1]) {
                    // Revoking changes a pending invitation and nothing else. One already accepted
                    // or revoked keeps its status, time and actor, and is answered as it stands,
                    // so a repeated DELETE succeeds.
                    if (invite.status == u"pending") {
                        invite.status = QStringLiteral("revoked");
                        invite.actedAt = QDateTime::currentDateTimeUtc();
                        invite.actedBy = s.userId;
                    }
                    return ok(server.state().inviteRow(group, invite));
                }
            }
            return ServerResponse::error(404, QStringLiteral("邀请不存在"), QStringLiteral("NOT_FOUND"));
        });

    // The pending invitation of a token meant for this user, or why not.
    const auto usableInvite = [&server](const ServerRequest& request, const ServerSession& s)
        -> std::variant<std::pair<ServerGroup*, ServerGroupInvite*>, ServerResponse> {
        const auto [group, invite] = server.state().inviteByToken(textOf(bodyOf(request), "token").trimmed());
        if (group == nullptr) {
            return Router::passOn();  // a token this server never issued
        }
        // Expiry is judged at the time of use and does not alter the status: an expired invitation
        // may still read "pending". Reaching the exact expiry time already counts as expired.
        if (invite->status != u"pending" ||
            (invite->expiresAt.isValid() && invite->expiresAt <= QDateTime::currentDateTimeUtc())) {
            return ServerResponse::error(404, QStringLiteral("邀请不存在或已失效"),
                                         QStringLiteral("INVITE_NOT_FOUND"));
        }
        if (invite->inviteeId && *invite->inviteeId != s.userId) {
            return forbidden(QStringLiteral("这个邀请不是发给你的"));
        }
        return std::pair{group, invite};
    };
    addUserRoute(server, "POST", QStringLiteral("/v1/groups/invites/preview"),
                 [&server, usableInvite](const ServerRequest& request, const ServerSession& s) {
                     auto found = usableInvite(request, s);
                     // The second alternative is any ready response: an error, or the pass-on for
                     // an unknown token. It has to be returned as it is before the pair is read,
                     // since std::get<0> would throw.
                     if (auto* refusal = std::get_if<ServerResponse>(&found)) {
                         return *refusal;
                     }
                     const auto [group, invite] = std::get<0>(found);
                     // Previewing leaves the invitation untouched, so it can still be accepted.
                     // The group is given in a short form the client can show before joining.
                     return ok(Json{{"invite", server.state().inviteRow(*group, *invite)},
                                    {"group",
                                     {{"id", group->id.toStdString()},
                                      {"name", group->name.toStdString()},
                                      {"description", group->description.toStdString()},
                                      {"memberCount", group->memberIds.size()}}}});
                 });
    addUserRoute(server, "POST", QStringLiteral("/v1/groups/invites/accept"),
                 [&server, usableInvite](const ServerRequest& request, const ServerSession& s) {
                     auto found = usableInvite(request, s);
                     if (auto* refusal = std::get_if<ServerResponse>(&found)) {
                         return *refusal;
                     }
                     const auto [group, invite] = std::get<0>(found);
                     // A valid invitation does not override a ban.
                     if (group->bannedIds.contains(s.userId)) {
                         return forbidden(QStringLiteral("你已被移出该群组"));
                     }
                     // Such an invitation does not admit anyone directly. Its token goes into a
                     // join request instead, which a manager then decides.
                     if (invite->requiresApproval) {
                         return conflict(QStringLiteral("这个邀请需要审核，请提交申请"));
                     }
                     // A personal invitation is spent by its one use. An open one stays pending,
                     // so further users can accept the same token until it expires or is revoked.
                     if (invite->inviteeId) {
                         invite->status = QStringLiteral("accepted");
                         invite->actedAt = QDateTime::currentDateTimeUtc();
                         invite->actedBy = s.userId;
                     }
                     server.state().addGroupMember(*group, s.userId);
                     publishGroupChanged(server, *group, s.userId);
                     postSystemLine(server, group->chatId, s.userId, QStringLiteral("group_member_joined"));
                     return ok(server.state().groupRow(*group, s.userId));
                 });
}

// A request starts as pending and leaves that state once, as accepted, declined or cancelled.
// Managers decide it and the requester may withdraw it; both handlers refuse a request that is no
// longer pending.
void addJoinRequestRoutes(TestServer& server) {
    addUserRoute(server, "GET", QStringLiteral("/v1/groups/join-requests/mine"),
                 [&server](const ServerRequest& request, const ServerSession& s) {
                     std::vector<Json> rows;
                     for (const auto& [group, joinRequest] : server.state().joinRequestsOf(s.userId)) {
                         rows.push_back(server.state().joinRequestRow(*group, *joinRequest));
                     }
                     return pageOf(request, rows);
                 });
    addGroupRoute(server, "GET", QStringLiteral("/join-requests"),
                  [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                            const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      std::vector<Json> rows;
                      // Requests are appended in order of arrival, so going backwards puts the
                      // latest first. Settled ones stay in the list.
                      for (auto it = group.joinRequests.rbegin(); it != group.joinRequests.rend(); ++it) {
                          rows.push_back(server.state().joinRequestRow(group, *it));
                      }
                      return pageOf(request, rows);
                  });
    addGroupRoute(server, "POST", QStringLiteral("/join-requests"),
                  [&server](const ServerRequest& request, const QStringList&, ServerGroup& group,
                            const ServerSession& s) {
                      if (server.state().groupRole(group, s.userId)) {
                          return conflict(QStringLiteral("你已经在这个群组中"));
                      }
                      if (group.bannedIds.contains(s.userId)) {
                          return forbidden(QStringLiteral("你已被移出该群组"));
                      }
                      // One open request per user and group. Earlier ones that were declined,
                      // cancelled or accepted do not stand in the way of a new one.
                      for (const auto& held : group.joinRequests) {
                          if (held.requesterId == s.userId && held.status == u"pending") {
                              return conflict(QStringLiteral("已有待审核的申请"));
                          }
                      }
                      ServerJoinRequest joinRequest;
                      joinRequest.id = ServerState::newId();
                      joinRequest.requesterId = s.userId;
                      joinRequest.createdAt = QDateTime::currentDateTimeUtc();
                      if (const QString token = textOf(bodyOf(request), "token"); !token.isEmpty()) {
                          const auto [inviteGroup, invite] = server.state().inviteByToken(token);
                          // The group is compared first: for an unknown token it is null and
                          // differs from this group, so the invitation is not touched. A token of
                          // another group is refused the same way.
                          if (inviteGroup != &group || invite->status != u"pending") {
                              return ServerResponse::error(404, QStringLiteral("邀请不存在或已失效"),
                                                           QStringLiteral("INVITE_NOT_FOUND"));
                          }
                          joinRequest.inviteId = invite->id;
                      } else {
                          // Asked from the group's page: the server files it under a fresh admission.
                          joinRequest.inviteId = ServerState::newId();
                      }
                      // The stored request is a copy; the local one serves for the answer below.
                      group.joinRequests.push_back(joinRequest);
                      return ok(server.state().joinRequestRow(group, joinRequest));
                  });
    const QString one = QStringLiteral("/join-requests/") + kIdCapture;
    addGroupRoute(server, "PUT", one,
                  [&server](const ServerRequest& request, const QStringList& ids, ServerGroup& group,
                            const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      const QString decision = QString::fromStdString(bodyText(request, "decision"));
                      for (auto& joinRequest : group.joinRequests) {
                          if (joinRequest.id != ids[1]) {
                              continue;
                          }
                          // The decision is stored as the status word for word, so anything but
                          // "accepted" or "declined" must be stopped here. A second decision gets
                          // the same conflict, which also keeps a member from being added twice
                          // through one request.
                          if (joinRequest.status != u"pending" ||
                              (decision != u"accepted" && decision != u"declined")) {
                              return conflict(QStringLiteral("申请已处理"));
                          }
                          joinRequest.status = decision;
                          joinRequest.reviewedAt = QDateTime::currentDateTimeUtc();
                          joinRequest.reviewedBy = s.userId;
                          // The row is built once the review fields are set and before the
                          // membership changes, so the answer shows the request as decided.
                          const Json row = server.state().joinRequestRow(group, joinRequest);
                          if (decision == u"accepted") {
                              // The requester is added first and is therefore among those who get
                              // "group.changed"; the manager who decided is left out as the actor.
                              // The chat line names the requester, not the manager. A declined
                              // request skips all of this.
                              server.state().addGroupMember(group, joinRequest.requesterId);
                              publishGroupChanged(server, group, s.userId);
                              postSystemLine(server, group.chatId, joinRequest.requesterId,
                                             QStringLiteral("group_member_joined"));
                          }
                          return ok(row);
                      }
                      return ServerResponse::error(404, QStringLiteral("申请不存在"),
                                                   QStringLiteral("NOT_FOUND"));
                  });
    addGroupRoute(
        server, "DELETE", one,
        [&server](const ServerRequest&, const QStringList& ids, ServerGroup& group, const ServerSession& s) {
            for (auto& joinRequest : group.joinRequests) {
                // The id must match and the caller must be the requester. Someone else's request
                // is skipped and ends in the same 404 as an unknown id, even for a manager.
                if (joinRequest.id != ids[1] || joinRequest.requesterId != s.userId) {
                    continue;
                }
                if (joinRequest.status != u"pending") {
                    return conflict(QStringLiteral("申请已处理"));
                }
                // The requester is recorded as the one who closed the request. The membership has
                // not changed, so no event goes out.
                joinRequest.status = QStringLiteral("cancelled");
                joinRequest.reviewedAt = QDateTime::currentDateTimeUtc();
                joinRequest.reviewedBy = s.userId;
                return ok(server.state().joinRequestRow(group, joinRequest));
            }
            return ServerResponse::error(404, QStringLiteral("申请不存在"), QStringLiteral("NOT_FOUND"));
        });
}

// Capacity is sold in sizes; a keyed expansion is charged once, its key
// answers the first result again.
void addExpansionRoutes(TestServer& server) {
    addGroupRoute(server, "GET", QStringLiteral("/expansion-options"),
                  [](const ServerRequest&, const QStringList&, ServerGroup& group, const ServerSession&) {
                      Json items = Json::array();
                      for (const qint64 size : {3000, 5000}) {
                          // Just sizes above the present capacity are offered, at a tenth of the
                          // size in coins: 3000 costs 300 and 5000 costs 500. A group at 3000 sees
                          // 5000 alone, and one at 5000 gets an empty list.
                          if (size > group.maxMembers) {
                              items.push_back(Json{{"size", size}, {"costCoins", size / 10}});
                          }
                      }
                      return ok(Json{{"items", items}});
                  });
    // Holds the whole answer for each key, not just the group's id as group creation does. The
    // handler shares ownership, so the map lasts as long as the route.
    const auto expansions = std::make_shared<std::map<QByteArray, Json>>();
    addGroupRoute(server, "POST", QStringLiteral("/expand"),
                  [&server, expansions](const ServerRequest& request, const QStringList&, ServerGroup& group,
                                        const ServerSession& s) {
                      if (!isManager(server.state(), group, s.userId)) {
                          return forbidden(kNotManager);
                      }
                      const auto key = request.header("idempotency-key");
                      // Unlike group creation, an expansion without a key is refused, since a
                      // retry could not be recognised.
                      if (!key || key->isEmpty()) {
                          return ServerResponse::error(400, QStringLiteral("缺少幂等键"),
                                                       QStringLiteral("INVALID"));
                      }
                      // The known key must be looked up before the size is checked. After an
                      // expansion to 3000 the capacity is 3000, so a retry with the same size
                      // would otherwise meet the conflict below instead of its first answer.
                      if (const auto known = expansions->find(*key); known != expansions->end()) {
                          return ok(known->second);
                      }
                      const qint64 size = bodyOf(request).value("size", qint64(0));
                      // The capacity can only grow: the present size or a smaller one is refused,
                      // and a missing size counts as 0 and fails too. A refused request stores
                      // nothing under its key.
                      if (size <= group.maxMembers) {
                          return conflict(QStringLiteral("扩容档位无效"));
                      }
                      group.maxMembers = size;
                      const Json answer = {{"groupId", group.id.toStdString()}, {"maxMembers", size}};
                      (*expansions)[*key] = answer;
                      publishGroupChanged(server, group, s.userId);
                      return ok(answer);
                  });
}

}  // namespace

// Registers the handlers and runs none of them. They keep a reference to the server, which must
// outlive its routes. Each call also makes new, empty maps of idempotency keys, so keys are
// remembered per registration and not across servers.
void addGroupRoutes(TestServer& server) {
    addGroupReadRoutes(server);
    addGroupLifeRoutes(server);
    addMemberRoutes(server);
    addInvitationRoutes(server);
    addJoinRequestRoutes(server);
    addExpansionRoutes(server);
}

}  // namespace corvena::testserver
