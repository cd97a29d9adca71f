/*
 * Decides which actions a message offers and in what order. messageActionEntries() turns a
 * message's facts into rows, appended in the order they are listed, and toVariant() turns a row
 * into a map with string keys. The helpers below give the quick reactions and read a sticker's id
 * from its attachment name.
 */
#include "ui/chat/message_actions.h"

namespace corvena::ui {

QVariantMap MessageActionEntry::toVariant() const {
    return {{QStringLiteral("result"), result},
            {QStringLiteral("label"), label},
            {QStringLiteral("glyph"), glyph},
            {QStringLiteral("key"), key},
            {QStringLiteral("destructive"), destructive},
            {QStringLiteral("divider"), divider},
            {QStringLiteral("strip"), strip}};
}

QList<MessageActionEntry> messageActionEntries(const MessageActionFacts& f) {
    QList<MessageActionEntry> rows;
    // Tested first, so a recalled message has no rows even if it is also marked pending.
    if (f.recalled) {
        return rows;
    }
    // A message still being sent gets only these rows, whatever the other facts say, so reply,
    // forward or recall cannot show up here.
    if (f.pending) {
        if (f.hasText) {
            rows.append({"copy", "复制", "Copy", "message-action-copy-pending"});
        }
        rows.append({"cancel-send", "取消发送", "Delete", "message-action-cancel-send", true, false});
        return rows;
    }
    if (f.hasId && f.attachmentKind == u"audio") {
        // Any state other than "expanded" or "running", an empty one included, offers to start the
        // transcription.
        const QString label = f.transcription == u"expanded"  ? QStringLiteral("收起文字")
                              : f.transcription == u"running" ? QStringLiteral("正在转写…")
                                                              : QStringLiteral("语音转文字");
        rows.append({"voice-transcription", label, "Transcribe", "message-action-voice-transcription"});
    }
    if (f.canReply) {
        rows.append({"reply", "回复", "Reply", "message-action-reply"});
    }
    if (f.hasText) {
        rows.append({"copy", "复制", "Copy", "message-action-copy"});
    }
    if (f.canPin) {
        // The type is spelled out because a bare braced list cannot be an operand of ?:.
        rows.append(f.pinned ? MessageActionEntry{"unpin", "取消置顶", "Pin", "message-action-unpin"}
                             : MessageActionEntry{"pin", "置顶", "Pin", "message-action-pin"});
    }
    if (f.canForward) {
        rows.append({"forward", "转发", "Forward", "message-action-forward"});
    }
    if (f.hasId && !f.mine && !f.systemEvent) {
        rows.append({"report", "举报", "Report", "message-action-report"});
    }
    if (f.attachmentKind == u"sticker") {
        rows.append({"favorite-sticker", f.stickerFavourite ? "取消收藏贴纸" : "收藏贴纸", "Sticker", {}});
    }
    if (f.attachmentKind == u"image") {
        rows.append({"copy-image", "复制图片", "Copy", "message-action-copy-image"});
        rows.append({"save-sticker", "添加到贴纸", "Sticker", {}});
    }
    if (f.attachmentKind == u"video" && !f.awaitingDecryption && !f.undecryptable) {
        rows.append({"save-video", "保存视频", "Save", "message-action-save-video"});
    }
    // Unconditional, so each message that gets this far can be deleted locally, and the list is
    // never empty from here on.
    rows.append({"local-delete", "删除", "Delete", "message-action-local-delete", true});
    if (f.canRecall) {
        rows.append({"recall", "撤回", "Recall", "message-action-recall", true});
    }
    // A row with only `strip` set and no result of its own; it stands between the actions and
    // "select", which stays last.
    MessageActionEntry strip;
    strip.strip = true;
    rows.append(strip);
    rows.append({"select", "选择", "Select", "message-action-select", false, false});
    return rows;
}

QStringList messageReactions() {
    // U+FE0F asks for the emoji form of the heart and is part of the string, so a bare U+2764 does
    // not compare equal to it.
    return {QStringLiteral("\u2764\uFE0F"), QStringLiteral("👍"), QStringLiteral("👎"), QStringLiteral("🔥"),
            QStringLiteral("🥰"),         QStringLiteral("👏"), QStringLiteral("😁")};
}

QString stickerIdOf(const model::Message& message) {
    const auto& attachment = message.attachment();
    if (!attachment || attachment->kind() != u"sticker") {
        return {};
    }
    const QString& name = attachment->name();
    // The prefix takes 8 characters and the suffix 5, so 14 is the shortest name with an id:
    // "sticker-a.webp" passes, "sticker-.webp" with 13 does not.
    if (!name.startsWith(u"sticker-") || !name.endsWith(u".webp") || name.size() < 14) {
        return {};
    }
    // For "sticker-42.webp", 15 characters, this takes 15 - 8 - 5 = 2 from position 8: "42".
    return name.mid(8, name.size() - 8 - 5);
}

}  // namespace corvena::ui
