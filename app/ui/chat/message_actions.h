#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "core/model/chat_models.h"

namespace corvena::ui {

// What the actions menu of one message depends on, fixed when it opens.
struct MessageActionFacts {
    bool pending = false;  // a queued outgoing text
    bool hasText = false;
    bool recalled = false;
    bool hasId = false;
    bool mine = false;
    bool systemEvent = false;
    QString attachmentKind;  // "image", "audio", "video", "sticker" or empty
    bool awaitingDecryption = false;
    bool undecryptable = false;
    bool canReply = false;
    bool canRecall = false;
    bool canPin = false;
    bool pinned = false;
    bool canForward = false;
    bool stickerFavourite = false;
    // The voice transcription: "expanded", "running" or empty.
    QString transcription;
};

// One row of the menu: the answer it gives, its label, glyph (the name of an
// ActionGlyph value) and key. A strip is the separator before "选择".
struct MessageActionEntry {
    QString result;
    QString label;
    QString glyph;
    QString key;
    bool destructive = false;
    bool divider = true;
    bool strip = false;

    QVariantMap toVariant() const;
    bool operator==(const MessageActionEntry&) const = default;
};

// The rows for a message, in their order. A recalled message has none.
QList<MessageActionEntry> messageActionEntries(const MessageActionFacts& facts);

// The reaction bar's emoji, in order.
QStringList messageReactions();

// The sticker id of a favourite-able sticker name ("sticker-<id>.webp", at
// least 14 characters), or empty.
QString stickerIdOf(const model::Message& message);

}  // namespace corvena::ui
