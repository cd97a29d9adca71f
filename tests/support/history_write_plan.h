#pragma once

#include <QList>
#include <QString>
#include <array>
#include <map>
#include <vector>

#include "core/base/big_int.h"
#include "core/base/json_reader.h"
#include "core/e2ee/message_history_rows.h"
#include "core/model/chat_models.h"

namespace corvena::testing {

// The numbered writes of the history crash test, the same in the writer
// program and in the test that checks what survived. Write n gives each chat
// new messages (its pages fill and roll over), new texts for a few older
// ones spread over older pages, and now and then a message not yet sequenced
// (a page of its own). Every write can be made again with the same result.
class HistoryWritePlan {
public:
    static constexpr std::array<const char*, 3> kChats{"crash-a", "crash-b", "crash-c"};
    static constexpr const char* kNamespace = "origin:crash-writer";

    // The rows `chat` (an index into kChats) gets in write `n` (from 1).
    static std::vector<json::Json> rows(int chat, int n) {
        QList<model::Message> messages;
        const int fresh = kFresh[chat];
        for (int sequence = (n - 1) * fresh + 1; sequence <= n * fresh; ++sequence) {
            messages.append(message(chat, sequence, n));
        }
        const int older = (n - 1) * fresh;
        for (int pick = 0; older > 0 && pick < 3; ++pick) {
            const int sequence = 1 + (n * 7919 + pick * 104729 + chat * 31) % older;
            messages.append(message(chat, sequence, n));
        }
        if (chat == 0 && n % 4 == 0) {
            model::Message::Fields fields = common(chat);
            fields.id = QStringLiteral("%1-unsent-%2").arg(QLatin1String(kChats[chat])).arg(n);
            fields.text = fields.id + QStringLiteral(" still on its way");
            fields.isMine = true;
            fields.pending = true;
            messages.append(model::Message(std::move(fields)));
        }
        return e2ee::_encodeMessageHistoryChanges({QString::fromLatin1(kChats[chat]), messages});
    }

    // Write n applied to the chat's rows by id.
    static void apply(std::map<QString, json::Json>& rowsById, int chat, int n) {
        for (auto& row : rows(chat, n)) {
            const QString id = QString::fromStdString(row["id"].get<std::string>());
            rowsById[id] = std::move(row);
        }
    }

    // The sync cursor write n stores.
    static QString cursor(int n) { return QStringLiteral("cursor-%1").arg(n); }

    // A word in every message text, to look for in the files.
    static constexpr const char* kMarker = "plaintext-marker";

private:
    static constexpr std::array<int, 3> kFresh{37, 23, 11};

    static model::Message::Fields common(int chat) {
        model::Message::Fields fields;
        fields.createdAt = QStringLiteral("2026-03-01T08:00:00.000Z");
        fields.sender = model::MessageSender{QStringLiteral("u-%1").arg(chat), QStringLiteral("writer"),
                                             QStringLiteral("Writer"), std::nullopt};
        return fields;
    }

    static model::Message message(int chat, int sequence, int version) {
        model::Message::Fields fields = common(chat);
        fields.id = QStringLiteral("%1-%2").arg(QLatin1String(kChats[chat])).arg(sequence);
        fields.sequence = BigInt(sequence);
        fields.text =
            QStringLiteral("%1 %2 as of write %3").arg(fields.id, QLatin1String(kMarker)).arg(version);
        if (version > 1 && (sequence - 1) / kFresh[chat] + 1 < version) {
            fields.editedAt = QStringLiteral("2026-03-02T08:00:00.000Z");
        }
        return model::Message(std::move(fields));
    }
};

}  // namespace corvena::testing
