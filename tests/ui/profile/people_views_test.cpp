// The people views every area shares, without a window: avatar faces and
// pictures, remark-aware names, the stats row's values and taps, and link
// copying with its toasts.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/plaza/plaza_probe.h"
#include "ui/kit/user_avatar_state.h"
#include "ui/profile/copy_social_link.h"
#include "ui/profile/profile_stats_row_state.h"

namespace corvena::ui {
namespace {

// The initial is the first character as a reader sees it, not the first code unit. The flag is two
// code points, the family is several held together by joiners, and the accented e is a letter with
// a combining mark; cutting inside any of them would draw a broken face. Surrounding blanks are
// skipped, case is kept, and a blank name gives "?".
TEST(AvatarFaceTest, InitialsAndTextSizes) {
    const std::vector<std::pair<QString, QString>> initials = {
        {QString(), QStringLiteral("?")},
        {QStringLiteral("   "), QStringLiteral("?")},
        {QStringLiteral("  alice "), QStringLiteral("a")},
        {QStringLiteral("张三"), QStringLiteral("张")},
        {QStringLiteral("🇨🇳 China"), QStringLiteral("🇨🇳")},
        {QStringLiteral("👩‍👩‍👧 family"), QStringLiteral("👩‍👩‍👧")},
        {QStringLiteral("e\u0301cole"), QStringLiteral("e\u0301")},
    };
    for (const auto& [name, initial] : initials) {
        EXPECT_EQ(defaultAvatarInitial(name), initial) << name.toStdString();
    }
    EXPECT_DOUBLE_EQ(avatarFaceFontScale(QStringLiteral("A")), 0.37);
    EXPECT_DOUBLE_EQ(avatarFaceFontScale(QStringLiteral("?")), 0.37);
    // Two characters get a smaller share of the avatar's size than one, 0.31 against 0.37.
    EXPECT_DOUBLE_EQ(avatarFaceFontScale(QStringLiteral("AB")), 0.31);
    // A label wins over the name and is trimmed first; a label of blanks counts as none, so the
    // initial of Bob is used.
    EXPECT_EQ(avatarFaceText(QStringLiteral("Bob"), QStringLiteral("  AB ")), QStringLiteral("AB"));
    EXPECT_EQ(avatarFaceText(QStringLiteral("Bob"), QStringLiteral("   ")), QStringLiteral("B"));
}

TEST(UserAvatarStateTest, AccountFaceAndPicturesFollowTheRepository) {
    testing::PlazaProbe probe;
    probe.name = QStringLiteral("  林夕 ");
    UserAvatarState app;
    app.setAccount(true);
    app.setAvatarUrl(QStringLiteral("/v1/media/images/a/content"));
    // Outside any account: the label, or "?" for a blank one, and never a picture.
    app.setLabel(QStringLiteral("  "));
    EXPECT_EQ(app.faceText(), QStringLiteral("?"));
    EXPECT_TRUE(app.imageUrl().isEmpty());
    // With a repository the blank label gives way to the account's name, "  林夕 " trimmed to its
    // first character. A label with text still comes before that name.
    app.setRepository(&probe);
    EXPECT_EQ(app.faceText(), QStringLiteral("林"));
    app.setLabel(QStringLiteral("群"));
    EXPECT_EQ(app.faceText(), QStringLiteral("群"));

    UserAvatarState user;
    user.setRepository(&probe);
    user.setName(QStringLiteral("Zoë"));
    user.setUserId(QStringLiteral("u-2"));
    EXPECT_EQ(user.faceText(), QStringLiteral("Z"));
    EXPECT_TRUE(user.imageUrl().isEmpty());
    user.setAvatarUrl(QStringLiteral("/v1/media/images/z/content"));
    // The expected address comes from the probe itself, so this checks that the state resolves the
    // picture with this user id and url. No answer from the probe counts as an empty address.
    EXPECT_EQ(user.imageUrl(),
              probe.resolveUserAvatarUrl(QStringLiteral("u-2"), user.avatarUrl()).value_or(QString()));

    // A moved avatar revision asks the views to look again.
    QSignalSpy moved(&user, &UserAvatarState::faceChanged);
    emit probe.avatarRevisionChanged();
    EXPECT_EQ(moved.size(), 1);
}

TEST(UserDisplayNameTest, FallbackWithoutRepositoryAndFollowsChanges) {
    EXPECT_EQ(displayUserName(nullptr, QStringLiteral("u-1"), QStringLiteral("周以安")),
              QStringLiteral("周以安"));
    testing::PlazaProbe probe;
    UserDisplayName name;
    name.setUserId(QStringLiteral("u-1"));
    name.setFallback(QStringLiteral("周以安"));
    EXPECT_EQ(name.text(), QStringLiteral("周以安"));
    name.setRepository(&probe);
    EXPECT_EQ(name.text(), probe.userName(QStringLiteral("u-1"), QStringLiteral("周以安")));
    QSignalSpy changed(&name, &UserDisplayName::textChanged);
    // Nothing in the probe differs, yet the text must be announced once: the signal alone makes
    // views read the name again.
    emit probe.changed();
    EXPECT_EQ(changed.size(), 1);
}

TEST(ProfileStatsRowStateTest, ValuesAndWithheldTaps) {
    ProfileStatsRowState row;
    // The second argument means the viewer's own profile and overrules the first, so both calls
    // with it set show 本人.
    row.setRelation(false, true);
    EXPECT_EQ(row.relationValue(), QStringLiteral("本人"));
    row.setRelation(true, true);
    EXPECT_EQ(row.relationValue(), QStringLiteral("本人"));
    row.setRelation(true, false);
    EXPECT_EQ(row.relationValue(), QStringLiteral("已互关"));
    row.setRelation(false, false);
    EXPECT_EQ(row.relationValue(), QStringLiteral("未互关"));

    // Up to 9999 the number is written out. 12345 / 10000 is 1.2345, shown with one decimal as
    // 1.2万, while 123456 gives 12.3 and drops the decimal. From 亿 on there is no larger unit, so
    // 9000000000000 / 100000000 stays 90000亿.
    const std::vector<std::pair<qint64, QString>> counts = {{9999, QStringLiteral("9999")},
                                                            {12345, QStringLiteral("1.2万")},
                                                            {123456, QStringLiteral("12万")},
                                                            {150000000, QStringLiteral("1.5亿")},
                                                            {9000000000000LL, QStringLiteral("90000亿")}};
    for (const auto& [count, text] : counts) {
        row.setCounts(count, count);
        EXPECT_EQ(row.followersValue(), text) << count;
        EXPECT_EQ(row.followingValue(), text) << count;
    }

    QSignalSpy followers(&row, &ProfileStatsRowState::openFollowers);
    QSignalSpy following(&row, &ProfileStatsRowState::openFollowing);
    row.tapFollowers();  // no opener yet
    row.setOpeners(true, true);
    // Only the followers are hidden. Both of their taps must stay silent, the first for want of an
    // opener and the second because of this flag, while the tap on following goes through.
    row.setHidden(true, false);
    row.tapFollowers();  // hidden: the count shows, the tap is withheld
    row.tapFollowing();
    EXPECT_EQ(followers.size(), 0);
    EXPECT_EQ(following.size(), 1);
    EXPECT_FALSE(row.followersTappable());
    EXPECT_FALSE(row.followersValue().isEmpty());
}

TEST(CopySocialLinkTest, ToastsTheOutcomeAndNeverThrows) {
    QStringList copied;
    SocialLinkCopier copier;
    copier.setPublicWebOrigin(QStringLiteral("https://corvena.example"));
    QSignalSpy notices(&copier, &SocialLinkCopier::notice);
    // The writer's result decides the toast: true means copied. The writers set further down throw
    // or return false, and both must end in the same failure toast without an exception reaching
    // the caller.
    copier.setWriter([&](const QString& text) {
        copied.append(text);
        return true;
    });
    copier.copy(QStringLiteral("https://corvena.example/u/lin_xi"));
    copier.copyPostLink(QStringLiteral("2b1f6c1e-0000-4000-8000-000000000001"));
    // An id that makes no link shows the failure; nothing is copied.
    copier.copyPostLink(QStringLiteral("not-a-uuid"));
    copier.setWriter([](const QString&) -> bool { throw std::runtime_error("clipboard busy"); });
    copier.copy(QStringLiteral("x"));
    copier.setWriter([](const QString&) { return false; });
    copier.copy(QStringLiteral("y"));

    // Five calls leave two entries: the bad id never reaches the writer, and the later writers
    // record nothing. The toasts below still number five, one for each call in order.
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[1].contains(QStringLiteral("2b1f6c1e-0000-4000-8000-000000000001")));
    QStringList shown;
    for (const auto& call : notices) {
        shown.append(call.at(0).toString());
    }
    EXPECT_EQ(shown, QStringList({QStringLiteral("链接已复制"), QStringLiteral("链接已复制"),
                                  QStringLiteral("复制失败，请重试"), QStringLiteral("复制失败，请重试"),
                                  QStringLiteral("复制失败，请重试")}));

    // A caller that is gone by the end of the copy: copied, no toast.
    auto dialog = std::make_unique<QObject>();
    int toasts = 0;
    // The writer destroys the context object in the middle of the copy. The copy has to notice
    // this before it reports, since a toast callback may belong to the dialog that is gone.
    copySocialLink(
        dialog.get(), QStringLiteral("z"),
        [&](const QString& text) {
            copied.append(text);
            dialog.reset();
            return true;
        },
        [&](const QString&) { ++toasts; });
    EXPECT_EQ(copied.last(), QStringLiteral("z"));
    EXPECT_EQ(toasts, 0);
}

}  // namespace
}  // namespace corvena::ui
