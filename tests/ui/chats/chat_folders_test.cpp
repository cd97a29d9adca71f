// The device's chat folders: the stored form read back leniently, a refused
// write, and the model's moves for a list that changes in several places.
#include "core/chat/chat_folders.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "core/storage/preferences_store.h"
#include "support/write_blocker.h"
#include "ui/shell/chat_list_model.h"

namespace corvena::chat {
namespace {

class ChatFoldersTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("preferences.json")); }
    // Puts raw text under the store's key without going through ChatFolderStore, so that a test
    // can plant malformed content. A failed assertion here leaves only this helper, not the
    // calling test.
    void storeText(const std::string& text) {
        PreferencesStore preferences(path());
        ASSERT_TRUE(preferences.set(ChatFolderStore::kKey, text));
    }
    // Opens a new PreferencesStore on the same file, so the result comes from disk and not from
    // the memory of the store that wrote it.
    std::vector<ChatFolder> load() {
        PreferencesStore preferences(path());
        return ChatFolderStore(preferences).load();
    }

    QTemporaryDir dir;
};

// The ids are out of numeric order and both names are equal, so sorting the folders or merging
// them by name would fail the test.
TEST_F(ChatFoldersTest, SavedFoldersReadBackInOrderFromANewStore) {
    {
        // The inner scope destroys the writing store before load() opens the file.
        PreferencesStore preferences(path());
        ChatFolderStore(preferences)
            .save({ChatFolder(QStringLiteral("folder-2"), QStringLiteral("工作"),
                              {QStringLiteral("c3"), QStringLiteral("c1")}),
                   ChatFolder(QStringLiteral("folder-1"), QStringLiteral("工作"))});
    }
    const std::vector<ChatFolder> folders = load();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], ChatFolder(QStringLiteral("folder-2"), QStringLiteral("工作"),
                                     {QStringLiteral("c3"), QStringLiteral("c1")}));
    EXPECT_EQ(folders[1].chatIds(), QStringList());
}

TEST_F(ChatFoldersTest, StoredTextIsReadLeniently) {
    struct Case {
        const char* name;
        std::string stored;
        std::vector<ChatFolder> expected;
    };
    // In the fourth case the number 7 becomes the id "7", the folder with an empty name and the
    // bare 3 are skipped, and ["c1","",2] is read as c1 and 2. The last case is stricter: chatIds
    // given as a string empties the whole result, although folder a is well formed.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"not json", "[{", {}},
        {"not an array", R"({"id":"a","name":"b"})", {}},
        {"numbers become text, empty ids dropped",
         R"([{"id":7,"name":"家人"},{"id":"a","name":""},3,{"id":"b","name":"x","chatIds":["c1","",2]}])",
         {ChatFolder(QStringLiteral("7"), QStringLiteral("家人")),
          ChatFolder(QStringLiteral("b"), QStringLiteral("x"), {QStringLiteral("c1"), QStringLiteral("2")})}},
        {"chatIds not an array spoils the whole list",
         R"([{"id":"a","name":"ok"},{"id":"b","name":"bad","chatIds":"c1"}])",
         {}},
    };
    for (const Case& c : cases) {
        storeText(c.stored);
        EXPECT_EQ(load(), c.expected) << c.name;
    }
}

TEST_F(ChatFoldersTest, ARefusedWriteFailsAndKeepsTheStoredList) {
    PreferencesStore preferences(path());
    ChatFolderStore store(preferences);
    // This save runs before the blocker exists, so there is a stored list that the refused write
    // could damage.
    store.save({ChatFolder(QStringLiteral("folder-1"), QStringLiteral("工作"))});
    const corvena::testing::WriteBlocker blocker(dir.path(), corvena::testing::WriteBlocker::Mode::fullDisk);
    // If the block did not take hold, the save below would succeed for the wrong reason, so the
    // test stops here.
    ASSERT_TRUE(blocker.effective());
    try {
        store.save({});
        FAIL() << "the write went through";
    } catch (const StateException& failure) {
        EXPECT_STREQ(failure.what(), ChatFolderStore::kWriteFailed);
    }
    // The same store is asked again: one folder, not none, shows that the refused empty list did
    // not replace the value it hands out.
    EXPECT_EQ(store.load().size(), 1u);
}

// --- The list model's edits -------------------------------------------------------------

ui::ChatListRow row(const QString& id, const QString& preview = QString()) {
    // The id doubles as the name, so two rows built here differ only when their id or preview
    // does.
    ui::ChatListRow r;
    r.id = id;
    r.name = id;
    r.preview = preview;
    return r;
}

std::vector<ui::ChatListRow> rows(const QStringList& ids) {
    std::vector<ui::ChatListRow> list;
    for (const QString& id : ids) {
        list.push_back(row(id));
    }
    return list;
}

// Reads the order through index() and data(), as a view would, so a model whose signals and
// contents disagree with the input is noticed.
QStringList idsOf(const ui::ChatListModel& model) {
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i) {
        ids.append(model.index(i).data(ui::ChatListModel::IdRole).toString());
    }
    return ids;
}

TEST(ChatListModelTest, EditsAreMovesInsertsAndRemovalsNeverAReset) {
    struct Case {
        const char* name;
        QStringList from;
        QStringList to;
        // The exact number of rowsMoved signals expected; -1 leaves the number open and checks
        // only the final order and the missing reset.
        int moves;
    };
    // Moving d from index 3 to 0 shifts four rows but must be one move. In the second case a goes
    // down to index 3; lifting b, c and d one after another would reach the same order with three
    // moves, and the test refuses that.
    const std::vector<Case> cases = {
        {"one row up to the top", {"a", "b", "c", "d", "e"}, {"d", "a", "b", "c", "e"}, 1},
        {"the top row down", {"a", "b", "c", "d", "e"}, {"b", "c", "d", "a", "e"}, 1},
        {"a new chat and a left one", {"a", "b", "c"}, {"n", "a", "c"}, 0},
        {"reversed", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, -1},
        {"everything new", {"a", "b"}, {"x", "y", "z"}, 0},
    };
    for (const Case& c : cases) {
        ui::ChatListModel model;
        model.update(rows(c.from));
        // The spies start after the first update, so filling the model is not counted.
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.update(rows(c.to));
        EXPECT_EQ(idsOf(model), c.to) << c.name;
        EXPECT_EQ(reset.count(), 0) << c.name;
        if (c.moves >= 0) {
            EXPECT_EQ(moved.count(), c.moves) << c.name;
        }
    }

    // A changed row that stays in place is one dataChanged for that row.
    ui::ChatListModel model;
    model.update(rows({"a", "b", "c"}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Only b differs from the rows already shown. The first argument of dataChanged is the top
    // left index, which must therefore be row 1.
    std::vector<ui::ChatListRow> next = rows({"a", "b", "c"});
    next[1].preview = QStringLiteral("新消息");
    model.update(next);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
}

}  // namespace
}  // namespace corvena::chat
