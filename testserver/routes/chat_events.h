#pragma once

#include <QString>

#include "server_state.h"
#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// Changes of a chat reach every member's open realtime links, each with the
// chat row as that member sees it (own read position, the peer of a direct chat).

// "message.created" or "message.recalled" with the message row.
void publishMessage(TestServer& server, const ServerChat& chat, const QString& type, const Json& messageRow);
// A line of the service itself in the chat, told as "message.created": `event`
// names it, `senderId` is whom it is about. The demo's friends do not answer it.
void postSystemLine(TestServer& server, const QString& chatId, const QString& senderId, const QString& event,
                    const QString& text = QString());
// The texts of the service's meeting lines.
QString meetingStartedText(const QString& hostName);
QString meetingEndedText();
// "chat.read" after a member's read position moved.
void publishRead(TestServer& server, const ServerChat& chat);
// An event that carries only the chat row ("chat.encryption.changed").
void publishChat(TestServer& server, const ServerChat& chat, const QString& type);

// The status and text of a refused chat change.
ServerResponse refusalResponse(Refusal refusal);

}  // namespace corvena::testserver
