/*
 * Builds a small fixed directory of contacts and runs it through the contact index in two ways,
 * sorting and searching. Both tests start from the same ten entries and reduce the outcome to one
 * string of ids, so an expectation shows order and membership at once. Sorting goes through the
 * three-way compare, and searching first normalises the typed text with contactQuery and then asks
 * each entry whether it matches.
 */
#include "core/chat/contact_index.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <vector>

namespace corvena::chat {
namespace {

// id, handle, display name, shown name (a remark where it differs).
std::vector<ContactIndexEntry> directory() {
    const char* rows[][4] = {
        {"u1", "zhangsan_x", "张三", "张三"}, {"u2", "lisi", "李四", "李四"},
        {"u3", "alice", "Alice", "Alice"},    {"u4", "bob", "bob", "bob"},
        {"u5", "ann_01", "Ann", "安明"},      {"u6", "x9", "9lives", "9lives"},
        {"u7", "emile", "Émile", "Émile"},    {"u8", "wangwu", "王五", "王 五"},
        {"u9", "zed", "Zed", "Zed"},          {"u10", "zhang2", "张三", "张三"},
    };
    std::vector<ContactIndexEntry> entries;
    for (const auto& row : rows) {
        entries.emplace_back(model::DirectoryUser(row[0], row[1], QString::fromUtf8(row[2])),
                             QString::fromUtf8(row[3]));
    }
    return entries;
}

QString ids(const std::vector<ContactIndexEntry>& entries) {
    QStringList list;
    for (const auto& entry : entries) {
        list << entry.user().id();
    }
    return list.join(u' ');
}

TEST(ContactIndexTest, SortsByPinyinWithOthersLast) {
    auto entries = directory();
    // u1 and u10 have the same shown name and std::sort is not stable, so their order is only
    // fixed if compare itself tells them apart.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return ContactIndexEntry::compare(a, b) < 0; });
    EXPECT_EQ(ids(entries), "u3 u5 u4 u2 u8 u9 u1 u10 u6 u7");
    QStringList letters;
    for (const auto& entry : entries) {
        letters << entry.letter();
    }
    EXPECT_EQ(letters.join(u' '), "A A B L W Z Z Z # #");
    EXPECT_EQ(entries[1].order(), "anming");
    // The space in "王 五" leaves no trace in the sort key.
    EXPECT_EQ(entries[4].order(), "wangwu");
}

TEST(ContactIndexTest, MatchesNamesPinyinInitialsAndHandles) {
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"zs", "u1 u10"},
        {" Zhang San ", "u1 u10"},
        {"张", "u1 u10"},
        {"ann", "u5"},
        {"@ann", "u5"},
        {"am", "u5"},
        {"an", "u1 u5 u8 u10"},
        {"li", "u2 u3 u6"},
        {"wangw", "u8"},
        {"émile", "u7"},
        {"", "u1 u2 u3 u4 u5 u6 u7 u8 u9 u10"},
        {"@zhang", "u1 u10"},
        {"nobody", ""},
    };
    const auto entries = directory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const QString query = contactQuery(QString::fromUtf8(c.query));
        std::vector<ContactIndexEntry> found;
        // copy_if keeps the directory's order, so the expected ids are in row order, not sorted.
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                     [&query](const auto& entry) { return entry.matches(query); });
        EXPECT_EQ(ids(found), QString::fromUtf8(c.expected));
    }
}

}  // namespace
}  // namespace corvena::chat
