#include "ui/chat/chat_timeline_model.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

namespace corvena::ui {
namespace {

// "d…" is a day separator, "local" a message without id, anything else a message of that id.
std::vector<ChatTimelineRow> rowsOf(const QStringList& keys) {
    std::vector<ChatTimelineRow> rows;
    int local = 0;
    for (const QString& key : keys) {
        ChatTimelineRow row;
        if (key.startsWith(u'd')) {
            row.kind = ChatTimelineRow::Kind::day;
            row.key = QStringLiteral("date:") + key;
        } else {
            model::Message::Fields fields;
            fields.id = key == u"local" ? QString() : key;
            fields.text = key;
            row.message = model::Message(std::move(fields));
            row.key = key == u"local" ? QStringLiteral("local_%1").arg(local++) : key;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(ChatTimelineModelIndex, FindsEveryRowAfterInsertsRemovalsAndReorders) {
    struct Step {
        QStringList keys;  // oldest first
        int arrived;       // rows that came in at the newest end
        QStringList gone;  // ids no longer found
    };
    const Step steps[] = {
        {{"d1", "a", "b", "c"}, 4, {}},
        {{"d1", "a", "b", "c", "d2", "e"}, 2, {}},
        // Older ones arrive and one in the middle goes.
        {{"d0", "z", "d1", "a", "c", "d2", "e"}, 0, {"b"}},
        // A message moved in time starts the list over.
        {{"d0", "z", "d1", "c", "a", "d2", "e"}, 0, {"b"}},
        {{"d0", "z", "local", "c", "a", "d2", "e", "local"}, 1, {"b"}},
        {{"c", "e"}, 0, {"a", "z", "b"}},
        {{}, 0, {"c", "e"}},
    };
    ChatTimelineModel timeline;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys.join(u' ').toStdString());
        EXPECT_EQ(timeline.setRows(rowsOf(step.keys)), step.arrived);
        ASSERT_EQ(timeline.rowCount(), step.keys.size());
        for (int row = 0; row < timeline.rowCount(); ++row) {
            const ChatTimelineRow& entry = timeline.rows()[static_cast<std::size_t>(row)];
            EXPECT_EQ(timeline.indexOfKey(entry.key), row) << entry.key.toStdString();
            if (entry.message && !entry.message->id().isEmpty()) {
                const model::Message* found = timeline.messageById(entry.message->id());
                ASSERT_NE(found, nullptr) << entry.key.toStdString();
                EXPECT_EQ(found, &*entry.message);
            }
        }
        EXPECT_EQ(timeline.messageById(QString()), nullptr);
        EXPECT_EQ(timeline.messageById(QStringLiteral("date:d1")), nullptr);
        for (const QString& id : step.gone) {
            EXPECT_EQ(timeline.messageById(id), nullptr) << id.toStdString();
            EXPECT_EQ(timeline.indexOfKey(id), -1) << id.toStdString();
        }
    }
}

// A delegate reused from a bubble for a day row reads the bubble's roles once
// more before it turns into a day caption: each gives an empty value of its type,
// never an undefined one that a typed property refuses.
TEST(ChatTimelineModelRoles, ADayRowAnswersAMessagesRolesWithEmptyValues) {
    ChatTimelineModel timeline;
    timeline.setRows(rowsOf({"d1"}));
    const QModelIndex day = timeline.index(0);
    const struct {
        int role;
        QMetaType::Type type;
    } cases[] = {
        {ChatTimelineModel::MessageIdRole, QMetaType::QString},
        {ChatTimelineModel::BodyTextRole, QMetaType::QString},
        {ChatTimelineModel::PlaceholderRole, QMetaType::QString},
        {ChatTimelineModel::MarkRole, QMetaType::QString},
        {ChatTimelineModel::MineRole, QMetaType::Bool},
        {ChatTimelineModel::ShowAvatarRole, QMetaType::Bool},
        {ChatTimelineModel::BareMediaRole, QMetaType::Bool},
        {ChatTimelineModel::BubbleWidthRole, QMetaType::Double},
        {ChatTimelineModel::GapAboveRole, QMetaType::Double},
        {ChatTimelineModel::RadiusBottomLeftRole, QMetaType::Double},
        {ChatTimelineModel::LinkCardsRole, QMetaType::QVariantList},
        {ChatTimelineModel::AlbumRole, QMetaType::QVariantList},
        {ChatTimelineModel::ImageSourceRole, QMetaType::QObjectStar},
        {ChatTimelineModel::TileRole, QMetaType::QObjectStar},
    };
    for (const auto& [role, type] : cases) {
        const QVariant value = day.data(role);
        EXPECT_EQ(value.typeId(), int(type)) << timeline.roleNames().value(role).toStdString();
        EXPECT_FALSE(value.toBool()) << timeline.roleNames().value(role).toStdString();
    }
    EXPECT_EQ(day.data(ChatTimelineModel::KindRole).toString(), QStringLiteral("day"));
}

}  // namespace
}  // namespace corvena::ui
