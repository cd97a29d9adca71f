/*
 * Fills the plaza with one example of each kind of post, through a short-lived seeder that holds
 * the state, the two callbacks and the current time. The helper post creates a post in the state
 * and returns a reference to it, and seed then edits that record in place. Order matters where
 * posts refer to each other: a source must exist before its id is copied into a quote or repost.
 */
#include "demo_posts.h"

#include <vector>

namespace corvena::testserver {

namespace {

class PlazaSeeder {
public:
    PlazaSeeder(ServerState& state, const std::function<QString(const char*)>& userId,
                const DemoPostMedia& media, const QDateTime& now)
        : _state(state), _userId(userId), _media(media), _now(now) {}

    void seed() {
        ServerPost& four = post("chenyu", 30, "西湖边走了一圈，四季都来了一遍 #周末去哪儿",
                                {"1280:960:sea", "960:1280:mountains", "1280:960:sunset", "1080:1080:food"});
        likedBy(four, {"tester", "sun_qian", "mao_mao"});
        comment(four, "sun_qian", "第三张好好看");

        ServerPost& nine =
            post("sun_qian", 26, "宿舍九宫格挑战：一天吃遍学校九个食堂 🍱",
                 {"1080:1080:food", "1080:1080:food", "1080:1080:cat", "1080:1080:sunset", "1080:1080:food",
                  "1080:1080:sea", "1080:1080:food", "1080:1080:mountains", "1080:1080:abstract"});
        likedBy(nine, {"mao_mao", "chenyu", "tester"});

        ServerPost& quote = post("xu_lin", 18, "同一片湖，我去的时候是阴天，也很好看", {});
        quote.postType = QStringLiteral("quote");
        // References such as four and nine are read after more posts were added, so addPost must
        // return references that later additions leave valid.
        quote.sourcePostId = four.id;

        ServerPost& repost = post("he_jun", 16, "", {});
        repost.postType = QStringLiteral("repost");
        repost.sourcePostId = nine.id;

        // A repost whose source its author took down afterwards.
        ServerPost& gone = post("zhao_lei", 40, "露营装备清单，明天整理好再发", {});
        ServerPost& orphan = post("liu_yang", 14, "", {});
        orphan.postType = QStringLiteral("repost");
        orphan.sourcePostId = gone.id;
        // Removal comes last, once orphan has copied the id; its source then names a post that is
        // gone.
        _state.removePost(gone.id);

        ServerPost& recommended =
            post("sophie_l", 12, "新画的一张插画，练习了一下逆光 #插画 #日常", {"1200:1500:abstract"});
        recommended.recommendationReason = QStringLiteral("你关注的人");
        likedBy(recommended, {"emily_w", "jack_t"});

        ServerPost& popular =
            post("ma_teng", 9, "城市的凌晨四点，独立摄影师的一天从这里开始", {"2000:1125:sunset"});
        popular.recommendationReason = QStringLiteral("有互动的动态");
        popular.baseLikes = 12840;
        popular.baseViews = 356200;

        ServerPost& followers =
            post("emily_w", 7, "Only for friends: my first attempt at writing 汉字 by hand ✍️", {});
        followers.visibility = QStringLiteral("followers");

        ServerPost& mine = post("tester", 5, "新的一周，先把桌面收拾干净 ✨", {"1440:900:screen"});
        _state.setPinned(mine, true);
        likedBy(mine, {"zhou_min", "chenyu"});

        ServerPost& mineFollowers = post("tester", 3, "这条只给关注我的人看：下个月搬家啦", {});
        mineFollowers.visibility = QStringLiteral("followers");
        mineFollowers.replyPolicy = QStringLiteral("friends");

        post("jack_t", 1, "A pun a day: I'm reading a book about anti-gravity. It's impossible to put down.",
             {});
    }

private:
    ServerPost& post(const char* author, int hoursAgo, const char* body,
                     const std::vector<const char*>& pictures) {
        ServerPost& made = _state.addPost(_userId(author), QString::fromUtf8(body));
        // Backdates the post. The cast makes the product 64-bit, and 30 hours become 108000
        // seconds back.
        made.createdAt = _now.addSecs(-qint64(hoursAgo) * 3600);
        for (const char* spec : pictures) {
            // Pictures are dated ten minutes before their post, so the creation time has to be set
            // first.
            made.images.push_back(_media.picture(QString::fromLatin1(spec), made.createdAt.addSecs(-600)));
        }
        return made;
    }

    void likedBy(ServerPost& target, const std::vector<const char*>& handles) {
        for (const char* handle : handles) {
            target.likedBy.insert(_userId(handle));
        }
    }

    void comment(ServerPost& target, const char* author, const char* text) {
        // Comments come half an hour after the post. On a post made 0 hours ago that would lie in
        // the future.
        target.comments.push_back(ServerComment{ServerState::newId(), _userId(author),
                                                QString::fromUtf8(text), target.createdAt.addSecs(1800)});
    }

    ServerState& _state;
    // Both callbacks are held by reference, so a seeder must not outlive the arguments it was
    // given.
    const std::function<QString(const char*)>& _userId;
    const DemoPostMedia& _media;
    QDateTime _now;
};

}  // namespace

void addDemoPlazaPosts(ServerState& state, const std::function<QString(const char* handle)>& userId,
                       const DemoPostMedia& media, const QDateTime& now) {
    PlazaSeeder(state, userId, media, now).seed();
}

}  // namespace corvena::testserver
