/*
 * Turns a fixed table into public, listed groups, each with an owner account created for it. The
 * handle and the listing are set on the group after its creation, through the reference into the
 * state.
 */
#include "demo_groups.h"

namespace corvena::testserver {

namespace {

// Names and descriptions are UTF-8 text; the handles are read as Latin-1 and so have to stay plain
// ASCII.
struct DirectoryGroup {
    const char* name;
    const char* handle;
    const char* description;
    const char* ownerHandle;
    const char* ownerName;
    int extraMembers;
};

const DirectoryGroup kDirectory[] = {
    {"城市骑行俱乐部", "city_ride", "每周六早上七点出发，路线和集合点在群公告里。", "qiu_ride", "邱野", 14},
    {"胶片摄影交流", "film_lab", "冲洗、扫描、器材与暗房心得，新手也欢迎。", "lu_film", "陆川", 9},
    {"城南读书会", "south_reads", "每月一本书，周日晚上线上讨论。", "shu_ning", "舒宁", 21},
    {"开源硬件夜谈", "open_hw", "从焊接到固件，欢迎提问和分享作品。", "han_maker", "韩工", 6},
    {"家常菜研究所", "home_kitchen", "一起做饭，晒晒今天的餐桌。", "mei_cook", "梅姐", 32},
};

}  // namespace

void addDemoGroupDirectory(ServerState& state) {
    for (const DirectoryGroup& entry : kDirectory) {
        const ServerUser& owner =
            state.addUser(QString::fromLatin1(entry.ownerHandle), QString::fromUtf8(entry.ownerName));
        ServerGroup& group =
            state.createGroup(owner.id, QString::fromUtf8(entry.name), QString::fromUtf8(entry.description),
                              QStringLiteral("public"));
        // Members the demo user never meets: counted, not listed anywhere.
        for (int i = 0; i < entry.extraMembers; ++i) {
            // Fresh ids without a user behind them: they raise the member count, but looking one
            // up finds nobody.
            group.memberIds.push_back(ServerState::newId());
        }
        group.handle = QString::fromLatin1(entry.handle);
        group.listed = true;
    }
}

}  // namespace corvena::testserver
