// A chat region follows the repository narrowly: it publishes a new selection
// only when the selected values really changed, and always when it moves to
// another repository.
#include "ui/kit/chat_region_builder.h"

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include "repository/probe_repository.h"

namespace corvena::ui {
namespace {

using testing::ProbeRepository;
using testing::SignalCounter;

class ChatRegionBuilderTest : public ::testing::Test {
protected:
    ChatRegionBuilderTest() {
        region.setRepository(&first);
        region.setSelector([this] {
            ++selections;
            return values;
        });
    }

    ProbeRepository first;
    ProbeRepository second;
    QVariantList values{u"群聊"_qs, 3, true};
    int selections = 0;
    ChatRegionBuilder region;
};

TEST_F(ChatRegionBuilderTest, RebuildsOnlyWhenAnElementChanged) {
    EXPECT_EQ(region.selection(), values);
    SignalCounter changes(&region, &ChatRegionBuilder::changed);

    const struct {
        const char* change;
        QVariantList next;
        bool rebuilds;
    } cases[] = {
        {"the same values", {u"群聊"_qs, 3, true}, false},
        {"one element changed", {u"群聊"_qs, 4, true}, true},
        {"equal again", {u"群聊"_qs, 4, true}, false},
        {"an element more", {u"群聊"_qs, 4, true, QVariant()}, true},
        {"an element less", {u"群聊"_qs, 4, true}, true},
        {"the same elements in another order", {4, u"群聊"_qs, true}, true},
        {"equal nested values", {4, u"群聊"_qs, true}, false},
        {"a nested value changed", {4, u"群聊"_qs, QVariantMap{{u"muted"_qs, false}}}, true},
        {"an equal nested value", {4, u"群聊"_qs, QVariantMap{{u"muted"_qs, false}}}, false},
        {"empty", {}, true},
        {"still empty", {}, false},
    };
    for (const auto& c : cases) {
        const int before = changes.count;
        values = c.next;
        first.notifyListeners();
        EXPECT_EQ(changes.count - before, c.rebuilds ? 1 : 0) << c.change;
        EXPECT_EQ(region.selection(), c.next) << c.change;
    }
}

TEST_F(ChatRegionBuilderTest, MovingToAnotherRepositoryListensThereAndAlwaysSelectsAfresh) {
    SignalCounter changes(&region, &ChatRegionBuilder::changed);
    region.setRepository(&second);
    EXPECT_EQ(changes.count, 1) << "a replacement rebuilds even with equal values";

    // The old repository is no longer heard, the new one is.
    const int asked = selections;
    values = {u"新"_qs};
    first.notifyListeners();
    EXPECT_EQ(selections, asked);
    EXPECT_EQ(changes.count, 1);
    second.notifyListeners();
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(region.selection(), values);

    // Without a repository there is nothing to select from.
    region.setRepository(nullptr);
    EXPECT_EQ(changes.count, 3);
    EXPECT_TRUE(region.selection().isEmpty());
    second.notifyListeners();
    EXPECT_EQ(changes.count, 3);

    // A new selector also rebuilds at once.
    region.setRepository(&first);
    region.setSelector([] { return QVariantList{1}; });
    EXPECT_EQ(changes.count, 5);
    EXPECT_EQ(region.selection(), QVariantList{1});
}

}  // namespace
}  // namespace corvena::ui
