/*
 * Turns the server's JSON rows for chats and messages into the models the views show. A message
 * row goes through _parseMessageRows, which hands it to _messageFromJson and drops it when it
 * fails or lies at or below the chat's clear cutoff. A chat row goes through _chatFromJson, which
 * first updates the shared ChatReadingState (encryption, cutoffs, read state) and then weighs the
 * row's last message against the messages already held to choose the preview. A newly raised
 * server clear is applied before those held messages are read, so cleared text cannot return as a
 * preview. _messageResourceError turns a failed load into text for the user and may have the chat
 * checked again or revoked.
 */
#include "core/repository/server/chat_row_reader.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/http_client.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/chat/chat_preferences.h"
#include "core/model/identifiers.h"
#include "core/model/message_parts.h"
#include "core/model/record_fields.h"

namespace corvena::repository::server {

using model::ChatEncryptionState;
using model::ChatPreview;
using model::Message;
using model::MessageAttachment;
using model::RecordFields;

namespace {

// A refusal carries status 502, so _messageResourceError files it under `other`, whereas
// FormatException and TypeException count as unreadable data.
[[noreturn]] void refuse(const char* message) {
    throw api::ApiException(502, QString::fromUtf8(message));
}

// A non-object, a missing key and a JSON null all give a null pointer, so callers need only one
// check. The result points into `object` and is valid only as long as that value lives unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// The value's text form read as a decimal integer; 0 when absent or not a number.
BigInt decimalOf(const Json* value) {
    if (value == nullptr) {
        return 0;
    }
    return bigIntFromJson(*value).value_or(BigInt(0));
}

// Unlike decimalOf, this keeps an absent or unreadable number apart from zero. _chatFromJson
// relies on that to compare by time when a last message has no sequence.
std::optional<BigInt> optionalDecimalOf(const Json* value) {
    return value == nullptr ? std::nullopt : bigIntFromJson(*value);
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

// A call record in the list's one-line form.
QString callPreview(const model::MessageCallRecord& call) {
    return call.video() ? QStringLiteral("[视频通话]") : QStringLiteral("[语音通话]");
}

// The call record a last-message summary carries; an unreadable one is left out
// rather than costing the chat its row.
std::optional<model::MessageCallRecord> summaryCall(const Json& summary) {
    const Json* call = member(summary, "call");
    if (call == nullptr) {
        return std::nullopt;
    }
    try {
        return model::MessageCallRecord::fromJson(*call);
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

// A message row naming an event outside this list is refused, so a new event must be added here
// before its rows can be read.
const QStringList& systemEvents() {
    static const QStringList events{
        QStringLiteral("group_member_joined"), QStringLiteral("group_meeting_started"),
        QStringLiteral("group_meeting_ended"), QStringLiteral("chat_encryption_changed")};
    return events;
}

}  // namespace

// `state` and `preferences` are held by reference and must outlive the reader. Hooks may be empty,
// so each call site tests its hook first.
ChatRowReader::ChatRowReader(ChatReadingState& state, chat::ChatPreferences& preferences,
                             QString signedInUserId, model::MediaHostRules hosts, ChatReaderHooks hooks)
    : _state(state),
      _preferences(preferences),
      _userId(std::move(signedInUserId)),
      _hosts(std::move(hosts)),
      _hooks(std::move(hooks)) {}

std::optional<QString> ChatRowReader::normalizeAvatar(const std::optional<QString>& url) const {
    return _hooks.normalizeAvatarUrl ? _hooks.normalizeAvatarUrl(url) : url;
}

// The later of two clears wins: the one stored for this chat locally and the server's, where the
// in-memory value takes precedence over the stored one. With 40 locally and 55 from the server the
// cutoff is 55, and sequences up to and including 55 are hidden.
BigInt ChatRowReader::_cutoff(const QString& chatId) const {
    const BigInt local = _preferences.cutoff(chatId);
    const auto server = _state._serverClearCutoffs.constFind(chatId);
    const BigInt cleared =
        server != _state._serverClearCutoffs.constEnd() ? *server : _preferences.globalCutoff(chatId);
    return std::max(local, cleared);
}

// Builds one message or throws; there is no partly read result. The cutoff is not applied here, so
// callers that must respect clears go through _parseMessageRows.
Message ChatRowReader::_messageFromJson(const Json& row) const {
    const RecordFields fields(row, "message row");
    const Json* state = fields.find("state");
    if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>() != "local_server") {
        refuse(row_errors::kNotServerState);
    }

    std::optional<MessageAttachment> single;
    if (const Json* attachment = fields.optionalObject("attachment")) {
        single = MessageAttachment::fromJson(*attachment, _hosts);
    }
    // A value that is not an array costs the whole row, while a single entry that is not an object
    // is merely skipped.
    std::vector<MessageAttachment> listed;
    if (const Json* list = fields.find("attachments")) {
        if (!list->is_array()) {
            refuse(row_errors::kAttachmentList);
        }
        for (const auto& entry : *list) {
            if (entry.is_object()) {
                listed.push_back(MessageAttachment::fromJson(entry, _hosts));
            }
        }
    }
    // The single attachment comes first and the first occurrence of an id wins, so a single A with
    // the list [A, B] gives [A, B] rather than A twice.
    std::vector<MessageAttachment> attachments;
    QSet<QString> attachmentIds;
    auto keep = [&](const MessageAttachment& attachment) {
        if (!attachmentIds.contains(attachment.id())) {
            attachmentIds.insert(attachment.id());
            attachments.push_back(attachment);
        }
    };
    if (single) {
        keep(*single);
    }
    for (const auto& attachment : listed) {
        keep(attachment);
    }

    bool redacted = false;
    if (const Json* value = fields.find("redacted")) {
        if (!value->is_boolean()) {
            refuse(row_errors::kRedacted);
        }
        redacted = value->get<bool>();
    }

    std::optional<QString> systemEvent;
    if (const Json* value = fields.find("systemEvent")) {
        systemEvent = model::textOf(value);
        if (!systemEvent || !systemEvents().contains(*systemEvent)) {
            refuse(row_errors::kSystemEvent);
        }
    }

    const std::optional<QString> chatId = model::textOf(fields.find("chatId"));
    // The limit counts attachments after duplicates are merged: a single A plus a list of A to E
    // makes five and passes. Each one must also belong to the row's own chat.
    if (attachments.size() > 5 ||
        std::any_of(attachments.begin(), attachments.end(),
                    [&](const MessageAttachment& attachment) { return attachment.chatId() != chatId; })) {
        refuse(row_errors::kAttachmentChat);
    }

    std::optional<model::MessageReply> reply;
    if (const Json* value = fields.optionalObject("reply")) {
        reply = model::MessageReply::fromJson(*value);
    }

    std::optional<model::MessageSender> sender;
    if (const Json* value = fields.find("sender")) {
        if (!value->is_object()) {
            fields.typeError("sender", "an object or null");
        }
        const RecordFields senderFields(*value, "message sender");
        const auto id = model::textOf(senderFields.find("id"));
        const auto handle = model::textOf(senderFields.find("handle"));
        const auto displayName = model::textOf(senderFields.find("displayName"));
        // The nested sender must be the same user as the row's senderId; otherwise a message could
        // show one person's name while ownership is decided by another id.
        if (!id || !handle || !displayName || id != model::textOf(fields.find("senderId")) ||
            isBlank(*displayName) || handle->size() < 3) {
            refuse(row_errors::kSender);
        }
        const auto avatar = normalizeAvatar(senderFields.optionalText("avatarUrl"));
        if (_hooks.rememberUserAvatar) {
            _hooks.rememberUserAvatar(*id, avatar, false);
        }
        sender = model::MessageSender{*id, *handle, *displayName, avatar};
    }

    if (reply && reply->messageId() == model::textOf(fields.find("id"))) {
        refuse(row_errors::kSelfReply);
    }

    // An absent sequence is allowed and stays empty, but a present one must be a positive decimal.
    // A message without one passes the cutoff check and makes _sortMessages leave its list as it
    // is.
    std::optional<BigInt> sequence;
    if (const Json* value = fields.find("sequence")) {
        const auto text = model::textOf(value);
        sequence = text ? model::positiveDecimal(*text) : std::nullopt;
        if (!sequence) {
            refuse(row_errors::kSequence);
        }
    }

    const QString bodyText = model::textOf(fields.find("body")).value_or(QString());
    bool pending = false;
    // Without an explicit flag, an encrypted message is pending when there is nothing to show for
    // it: empty body, not marked decrypted, and no attachment with its own encryption data. A
    // picture sent without text is therefore not pending if its attachment carries that data.
    // Redacted messages are never pending.
    if (!redacted) {
        if (fields.isTrue("e2eePending")) {
            pending = true;
        } else {
            pending = fields.isTrue("e2ee") && bodyText.isEmpty() && !fields.isTrue("e2eeDecrypted") &&
                      std::none_of(
                          attachments.begin(), attachments.end(),
                          [](const MessageAttachment& attachment) { return attachment.e2ee().has_value(); });
        }
    }

    const std::optional<QString> editedAt = fields.optionalText("editedAt");
    const bool forwarded = fields.isTrue("forwarded");

    // A redacted message drops its bundle unread, so forwarded content does not outlive the
    // redaction.
    std::optional<model::ForwardBundle> bundle;
    if (!redacted) {
        if (const Json* value = fields.optionalObject("forwardBundle")) {
            bundle = model::ForwardBundle::fromJson(*value, chatId.value_or(QString()), _hosts);
        }
    }

    std::optional<model::MessageCallRecord> call;
    if (const Json* value = fields.optionalObject("call")) {
        call = model::MessageCallRecord::fromJson(*value);
    }

    const QString createdAt = fields.text("createdAt");
    const QString id = fields.text("id");
    const QString body = fields.text("body");

    Message::Fields record;
    record.text = body;
    record.time = (editedAt ? QStringLiteral("已编辑 · ") : QString()) + _time(createdAt);
    record.createdAt = createdAt;
    record.id = id;
    record.isMine = model::textOf(fields.find("senderId")) == _userId;
    record.sequence = sequence;
    record.storage = model::MessageStorage::localServer;
    // Only the separate `attachment` field lands here. A message that has just a list leaves it
    // empty, which is why preview code falls back to the first entry of `attachments`.
    record.attachment = single;
    record.attachments = std::move(attachments);
    record.reply = reply;
    record.sender = sender;
    record.redacted = redacted;
    record.editedAt = editedAt;
    record.forwarded = forwarded;
    record.forwardBundle = bundle;
    record.call = call;
    record.systemEvent = systemEvent;
    record.e2ee = fields.isTrue("e2ee");
    record.e2eeUnavailable = fields.isTrue("e2eeUnavailable");
    record.e2eePending = pending;
    record.e2eeNotOnDevice = fields.isTrue("e2eeNotOnDevice");
    return Message(std::move(record));
}

// Rows fail one by one: a bad row is reported to the log hook and skipped, and the rest are still
// read. The result keeps the input order; sorting is left to the caller. `phase` serves only the
// log.
QList<Message> ChatRowReader::_parseMessageRows(const QString& chatId, const std::vector<Json>& rows,
                                                const QString& phase) const {
    const BigInt cutoff = _cutoff(chatId);
    QList<Message> kept;
    QSet<QString> keptIds;
    for (const auto& row : rows) {
        try {
            // A row of another chat is rejected here, before _messageFromJson can pass its
            // sender's avatar to the hook.
            if (!row.is_object() || model::textOf(member(row, "chatId")) != chatId) {
                throw FormatException("Message row has invalid conversation");
            }
            const auto id = model::textOf(member(row, "id"));
            if (!id || id->isEmpty()) {
                throw FormatException("Message row has invalid identity");
            }
            Message message = _messageFromJson(row);
            // With a cutoff of 55, sequence 55 is dropped and 56 kept. Of several rows with the
            // same id the first one that passes wins.
            if ((!message.sequence() || *message.sequence() > cutoff) && !keptIds.contains(message.id())) {
                keptIds.insert(message.id());
                kept.push_back(std::move(message));
            }
        } catch (...) {
            if (_hooks.logMessageFailure) {
                _hooks.logMessageFailure(chatId, phase, std::current_exception());
            }
        }
    }
    return kept;
}

// Hides and removes everything up to and including `cleared`. It does not compare with the earlier
// cutoff, so the caller must make sure the value is a rise. The in-memory cutoff is set first, so
// it holds even if storing it or clearing media fails.
void ChatRowReader::applyServerClear(const QString& chatId, const BigInt& cleared) {
    _state._serverClearCutoffs.insert(chatId, cleared);
    try {
        _preferences.setGlobalCutoff(chatId, cleared);
    } catch (const std::exception&) {
        // The in-memory cutoff still hides the cleared rows; the next row retries.
    }
    if (_hooks.clearChatMedia) {
        try {
            _hooks.clearChatMedia(chatId);
        } catch (const std::exception&) {
        }
    }
    // A pending row without a readable sequence counts as 0 here and goes too, unlike a held
    // message without one, which is kept below. `erase` returns the following element, so the
    // iterator is advanced only when nothing was removed.
    if (auto rows = _state._realtimeRows.find(chatId); rows != _state._realtimeRows.end()) {
        for (auto it = rows->begin(); it != rows->end();) {
            if (decimalOf(member(*it, "sequence")) <= cleared) {
                it = rows->erase(it);
            } else {
                ++it;
            }
        }
    }
    // The discard hook gets each message while it still exists, before the shortened list replaces
    // the old one. Messages without a sequence stay, as nothing places them within the cleared
    // range.
    if (auto messages = _state._messagesByChat.find(chatId); messages != _state._messagesByChat.end()) {
        QList<Message> remaining;
        for (const auto& message : *messages) {
            if (message.sequence() && *message.sequence() <= cleared) {
                if (_hooks.discardCachedPlaintext) {
                    _hooks.discardCachedPlaintext(chatId, message);
                }
            } else {
                remaining.push_back(message);
            }
        }
        *messages = HeldMessages(std::move(remaining));
    }
    // This and the steps below run even if no messages were held, so the revision rises for a chat
    // that was never opened as well.
    _state._visibleMessages.remove(chatId);
    _state._messageRevisions[chatId] += 1;
    if (_hooks.markHistoryDirty) {
        _hooks.markHistoryDirty(chatId);
    }
    if (_hooks.clearNotifications) {
        _hooks.clearNotifications(chatId);
    }
}

// Besides returning the preview, this writes to the shared state as it goes. With `updateKnown`
// false only the remembered avatar and display name of the peer are left alone; all other updates
// still happen.
ChatPreview ChatRowReader::_chatFromJson(const Json& row, bool updateKnown) {
    const RecordFields fields(row, "chat row");
    const QString title = fields.text("title");
    const QString chatId = fields.text("id");

    // Encryption never moves back to a lower version.
    ChatEncryptionState encryption =
        ChatEncryptionState::fromJson(row.contains("encryption") ? row.at("encryption") : Json());
    // On equal versions the row wins: with version 3 known, a row with 2 is ignored, while another
    // with 3 replaces the stored state.
    if (const auto known = _state._chatEncryption.constFind(chatId);
        known != _state._chatEncryption.constEnd() && known->version() > encryption.version()) {
        encryption = *known;
    } else {
        _state._chatEncryption.insert(chatId, encryption);
    }

    const BigInt cleared = decimalOf(fields.find("clearedSequence"));
    const auto knownCut = _state._serverClearCutoffs.constFind(chatId);
    const BigInt knownCutoff =
        knownCut != _state._serverClearCutoffs.constEnd() ? *knownCut : _preferences.globalCutoff(chatId);
    // The strict comparison keeps the clean-up from running for every refresh: a first row with 55
    // clears, and later rows with 55 find the cutoff already there.
    if (cleared > knownCutoff) {
        applyServerClear(chatId, cleared);
    }

    const QString kind = fields.text("kind");
    if (kind != u"direct" && kind != u"group" && kind != u"channel") {
        refuse(row_errors::kChatKind);
    }

    // The row's canWrite decides, then the last known value, then the kind, where channels start
    // as read-only. `contains` also finds an explicit null, which is refused rather than treated
    // as absent.
    bool writable = kind != u"channel";
    if (row.contains("canWrite")) {
        const Json& value = row.at("canWrite");
        if (!value.is_boolean()) {
            refuse(row_errors::kCanWrite);
        }
        writable = value.get<bool>();
    } else if (const auto known = _state._chatWritable.constFind(chatId);
               known != _state._chatWritable.constEnd()) {
        writable = *known;
    }

    const Json* peer = member(row, "peer");
    if (peer != nullptr && !peer->is_object()) {
        peer = nullptr;
    }
    std::optional<QString> peerId;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    // Channels get a peer id on the preview too, but the name, avatar and _directPeers entry are
    // taken from the peer for direct chats only.
    if (kind != u"group" && peer != nullptr) {
        peerId = model::textOf(member(*peer, "id"));
    }
    if (kind == u"direct" && peer != nullptr) {
        if (auto name = model::textOf(member(*peer, "displayName")); name && !isBlank(*name)) {
            displayName = name;
        }
        avatarUrl = model::textOf(member(*peer, "avatarUrl"));
    }
    if (!avatarUrl) {
        avatarUrl = fields.optionalText("avatarUrl");
    }
    avatarUrl = normalizeAvatar(avatarUrl);

    if (kind == u"direct" && peerId) {
        // Remembering comes before the two lookups below, so whatever the hooks store from this
        // row is already in place when the final avatar and name are chosen.
        if (updateKnown) {
            if (_hooks.rememberUserAvatar) {
                _hooks.rememberUserAvatar(*peerId, avatarUrl, true);
            }
            if (displayName && _hooks.rememberUserDisplayName) {
                _hooks.rememberUserDisplayName(*peerId, *displayName);
            }
        }
        if (_hooks.resolveUserAvatarUrl) {
            avatarUrl = _hooks.resolveUserAvatarUrl(*peerId, avatarUrl);
        }
        // A name already known for this user overrides the one in the row.
        if (const auto known = _state._knownDisplayNames.constFind(*peerId);
            known != _state._knownDisplayNames.constEnd()) {
            displayName = *known;
        }
    }

    // This must precede the unread count further down, which is read from _readStates and not from
    // the row. Without the hook, the row's read state simply replaces the stored one.
    if (_hooks.mergeReadState) {
        _hooks.mergeReadState(chatId, row);
    } else if (const Json* readState = member(row, "readState");
               readState != nullptr && readState->is_object()) {
        _state._readStates.insert(chatId, model::ChatReadState::fromJson(*readState));
    }

    const QList<Message> messages = _state._messagesByChat.value(chatId).items();
    std::optional<Message> cached;
    // Walks back from the end of the list to the last message that can be shown here. If the final
    // one is redacted, the one before it is taken; encrypted messages from before this device are
    // passed over as well.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (!it->redacted() && !it->e2eeNotOnDevice() &&
            !(it->e2ee() && _hooks.predatesDevice && _hooks.predatesDevice(it->createdAt()))) {
            cached = *it;
            break;
        }
    }

    // `json` points into `row`, so this must not be kept beyond the call.
    struct ServerLast {
        const Json* json;
        std::optional<QString> id;
        bool e2ee;
        std::optional<BigInt> sequence;
    };
    std::optional<ServerLast> server;
    bool serverHidden = false;
    if (const Json* last = member(row, "lastMessage"); last != nullptr && last->is_object()) {
        const RecordFields lastFields(*last, "chat last message");
        server = ServerLast{last, lastFields.optionalText("id"), lastFields.isTrue("e2ee"),
                            optionalDecimalOf(lastFields.find("sequence"))};
        // The row may still name a message the user has hidden or whose held copy is redacted;
        // neither may reappear through the chat list.
        if (server->id) {
            serverHidden = _preferences.messageHidden(chatId, *server->id) ||
                           std::any_of(messages.begin(), messages.end(), [&](const Message& message) {
                               return message.id() == *server->id && message.redacted();
                           });
        }
    }

    const BigInt tail = _tail(row);
    // When the row has no last message, a held one that the server's tail already covers is
    // dropped, while a newer one stays. With a tail of 10, a held 10 goes and 11 remains; a
    // missing sequence counts as 0 and goes.
    if (!server && cached && cached->sequence().value_or(BigInt(0)) <= tail) {
        cached.reset();
    }

    // The chat counts as cleared when nothing lies beyond the cutoff: cutoff 55 with tail 55 is
    // cleared, with tail 56 it is not. The test for a positive cutoff keeps a new, empty chat from
    // being labelled as cleared.
    const BigInt cutoff = _cutoff(chatId);
    const bool clearedHere = cutoff > 0 && tail <= cutoff;
    const auto serverCreatedAt = server ? model::textOf(member(*server->json, "createdAt")) : std::nullopt;
    const bool usable = !clearedHere && server && !serverHidden &&
                        (!server->sequence || *server->sequence > cutoff) &&
                        !(server->e2ee && _hooks.predatesDevice && _hooks.predatesDevice(serverCreatedAt));
    // If the held copy of the same encrypted message has text, it is preferred, since the server's
    // version could only give the generic new-message label.
    const bool decryptedHere =
        server && server->e2ee && cached && server->id == cached->id() && !cached->text().isEmpty();

    bool showServer = false;
    if (usable && !decryptedHere) {
        const BigInt cachedSequence = cached ? cached->sequence().value_or(BigInt(0)) : BigInt(0);
        if (!cached) {
            showServer = true;
        } else if (server->sequence) {
            // The server's message wins unless the held one is newer than the row itself. With
            // server 10 and held 12, a tail of 11 keeps the held message, while a tail of 12 shows
            // that the server knew of it and still named 10, so 10 is shown.
            showServer = *server->sequence >= cachedSequence || cachedSequence <= tail;
        } else {
            // Without a server sequence the times decide. An unreadable server time loses, and a
            // missing held time counts as the epoch, so any later server time beats it.
            const auto serverTime =
                serverCreatedAt ? model::tryParseDateTime(*serverCreatedAt) : std::nullopt;
            const auto cachedTime =
                cached->createdAt() ? model::tryParseDateTime(*cached->createdAt()) : std::nullopt;
            showServer = serverTime && *serverTime > cachedTime.value_or(IsoTime::fromUtcMicros(0));
        }
    }

    QString preview;
    if (clearedHere) {
        preview = QStringLiteral("聊天记录已清理");
    } else if (showServer) {
        // The summary names an attachment only; the same message held here
        // tells its kind ("[图片]", "[贴纸]" rather than "[文件]").
        std::optional<MessageAttachment> known;
        if (cached && server->id == cached->id()) {
            known = cached->attachment();
            if (!known && !cached->attachments().empty()) {
                known = cached->attachments().front();
            }
        }
        // A call record has no body; its kind comes from the summary or from the same message here.
        std::optional<model::MessageCallRecord> call = summaryCall(*server->json);
        if (!call && cached && server->id == cached->id()) {
            call = cached->call();
        }
        const QString body = model::textOf(member(*server->json, "body")).value_or(QString());
        // Encryption is tested first, so for an encrypted last message the summary's body, call
        // kind and attachment name stay out of the preview.
        preview = server->e2ee ? QStringLiteral("新消息")
                  : call       ? callPreview(*call)
                  : known      ? model::safeMessagePreview(body, known)
                               : model::safeMessagePreview(body, std::nullopt,
                                                           model::textOf(member(*server->json, "attachmentName")));
    } else if (!cached) {
        preview = QStringLiteral("暂无消息");
    } else if (cached->forwardBundle()) {
        preview = QStringLiteral("[聊天记录]");
    } else if (cached->call()) {
        preview = callPreview(*cached->call());
    } else {
        std::optional<MessageAttachment> attachment = cached->attachment();
        if (!attachment && !cached->attachments().empty()) {
            attachment = cached->attachments().front();
        }
        preview = model::safeMessagePreview(cached->text(), attachment);
    }
    if (isBlank(preview)) {
        preview = QStringLiteral("暂无消息");
    }

    // These follow the same source as the preview, so the ownership mark and sequence always
    // describe one message.
    bool lastIsMine = false;
    std::optional<BigInt> lastSequence;
    if (showServer) {
        lastIsMine = model::textOf(member(*server->json, "senderId")) == _userId;
        lastSequence = server->sequence;
    } else if (cached) {
        lastIsMine = cached->isMine();
        lastSequence = cached->sequence();
    }
    std::optional<QString> senderName;
    if (kind == u"group" && !clearedHere) {
        senderName = showServer                   ? model::textOf(member(*server->json, "senderDisplayName"))
                     : cached && cached->sender() ? std::optional<QString>(cached->sender()->displayName)
                                                  : std::nullopt;
        if (lastIsMine && (showServer || cached)) {
            senderName = QStringLiteral("您");
        }
    }
    bool readByPeer = false;
    if (clearedHere) {
        lastIsMine = false;
    } else {
        // True once others have read up to my last message: for sequence 12 a read mark of 12 is
        // enough, 11 is not. An unknown mark counts as 0, and a message without a sequence is
        // never shown as read.
        readByPeer = lastIsMine && lastSequence &&
                     _state._othersReadSequences.value(chatId, BigInt(0)) >= *lastSequence;
    }

    std::int64_t unread = 0;
    std::int64_t mentions = 0;
    if (!clearedHere) {
        const auto readState = _state._readStates.constFind(chatId);
        unread = readState != _state._readStates.constEnd() ? readState->unreadCount() : 0;
        mentions = fields.optionalInteger("unreadMentionCount").value_or(0);
    }

    QString timeLabel;
    if (!clearedHere) {
        if (showServer) {
            timeLabel = _time(RecordFields(*server->json, "chat last message").text("createdAt"));
        } else if (cached) {
            // The held message's label was formatted when it was parsed, so it can include the
            // edited prefix, which the label built from the summary lacks.
            timeLabel = cached->time();
        }
    }

    // Initials and colour are derived from the name finally shown, so they change along with it
    // and not with the row's title.
    const QString name = displayName.value_or(title);
    ChatPreview::Fields record;
    record.id = chatId;
    record.title = name;
    record.initials = _initials(name);
    record.color = _colorFor(name);
    record.preview = preview;
    record.time = timeLabel;
    record.messages = messages;
    record.unreadCount = unread;
    record.unreadMentionCount = mentions;
    record.online = false;
    record.peerId = peerId;
    record.avatarUrl = avatarUrl;
    record.senderDisplayName = senderName;
    record.lastIsMine = lastIsMine;
    record.lastReadByPeer = readByPeer;
    record.kind = kind;
    record.encryption = encryption;

    // Kind, peer and writability are stored only after every check has passed, so a refused row
    // leaves them untouched.
    _state._chatKinds.insert(chatId, kind);
    if (kind == u"direct" && peerId) {
        _state._directPeers.insert(chatId, *peerId);
    }
    if (kind == u"direct" && encryption.mode() == u"e2ee" && _hooks.takeStoredDraft) {
        // The plaintext draft of an encrypted chat lives in memory only.
        const QString draft = _hooks.takeStoredDraft(chatId);
        // A draft already in memory is kept; the stored one only fills a gap.
        if (!draft.isEmpty() && !_state._volatileDrafts.contains(chatId)) {
            _state._volatileDrafts.insert(chatId, draft);
        }
    }
    _state._chatWritable.insert(chatId, writable);
    return ChatPreview(std::move(record));
}

// Both parameters are taken by value because they are used after a suspension, when the caller's
// originals may be gone. `error` must not be null, as rethrowing an empty exception pointer is
// undefined.
QCoro::Task<QString> ChatRowReader::_messageResourceError(QString chatId, std::exception_ptr error) {
    enum class Kind { unreadable, timeout, forbidden, missing, other };
    Kind kind = Kind::other;
    // The failure is only classified here and acted on afterwards, because C++ does not allow
    // co_await inside a catch handler.
    try {
        std::rethrow_exception(error);
    } catch (const FormatException&) {
        kind = Kind::unreadable;
    } catch (const TypeException&) {
        kind = Kind::unreadable;
    } catch (const api::HttpTimeoutException&) {
        kind = Kind::timeout;
    } catch (const api::ApiException& failure) {
        kind = failure.statusCode() == 403   ? Kind::forbidden
               : failure.statusCode() == 404 ? Kind::missing
                                             : Kind::other;
    } catch (...) {
    }
    switch (kind) {
        case Kind::unreadable:
            co_return QStringLiteral("暂时无法读取消息数据，请刷新重试。");
        case Kind::timeout:
            co_return QStringLiteral("同步消息超时，请检查网络后重试。");
        case Kind::forbidden:
            // A 403 alone does not remove the chat; the hook is left to check it, and the user
            // gets the same text whatever the check brings.
            if (_hooks.validateCachedChat) {
                try {
                    auto validating = _hooks.validateCachedChat(chatId);
                    co_await std::move(validating);
                } catch (...) {
                    // The validation reports its own failures.
                }
            }
            co_return QStringLiteral("这部分消息暂时无法同步，请重试。");
        case Kind::missing:
            // A 404 revokes the chat at once. Listeners are told afterwards, so they see the state
            // without it, and the disposed check comes after revoking, which may itself have
            // changed that.
            if (_hooks.revokeChat) {
                _hooks.revokeChat(chatId);
            }
            if (_hooks.notify && !(_hooks.isDisposed && _hooks.isDisposed())) {
                _hooks.notify();
            }
            co_return QStringLiteral("内容不存在或你已无权访问，请刷新后重试。");
        case Kind::other:
            break;
    }
    co_return _hooks.userFacingError ? _hooks.userFacingError(error)
                                     : QStringLiteral("本地处理暂时失败，请刷新后重试；未发送内容已保留。");
}

// The newest sequence the server reports for the chat, or 0 without a read state. A read state of
// the wrong type throws, which makes _chatFromJson reject the whole row.
BigInt _tail(const Json& row) {
    const Json* readState = member(row, "readState");
    if (readState == nullptr) {
        return 0;
    }
    if (!readState->is_object()) {
        throw TypeException("chat row: readState must be an object or null");
    }
    return decimalOf(member(*readState, "messageSequence"));
}

// Sorts by sequence, oldest first, and keeps equal sequences in their order. If even one message
// has no sequence, the list stays untouched, since the comparison dereferences both values.
void _sortMessages(QList<Message>& messages) {
    if (std::any_of(messages.begin(), messages.end(),
                    [](const Message& message) { return !message.sequence(); })) {
        return;
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return *a.sequence() < *b.sequence(); });
}

// Formats in the device's time zone on a twelve-hour clock, where hours 0 and 12 both appear as
// 12: 00:05 gives "12:05 AM", 12:05 gives "12:05 PM" and 13:05 gives "1:05 PM".
QString _time(const QString& isoText) {
    const QDateTime local = model::parseDateTime(isoText).toLocal();
    const int hour = local.time().hour();
    const int clockHour = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(clockHour)
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace corvena::repository::server
