// The social text: which parts become links (and which are marked), what a
// tap on each kind opens, and the fold of a post's text at four lines.
#include <gtest/gtest.h>

#include <QFont>
#include <QSignalSpy>

#include "support/task_helpers.h"
#include "ui/plaza/plaza_probe.h"
#include "ui/plaza/social_text_state.h"

namespace corvena::ui {
namespace {

using links::SocialLinkKind;
using testing::waitForTask;

// The link builder and the parser of the span test share this origin with the tap fixture. A post
// link built from another origin would not have to parse as a post, and the "post link" case would
// lose its meaning.
const QString kOrigin = QStringLiteral("https://corvena.example");

struct SpanCase {
    const char* name;
    QString text;
    bool links;
    bool highlight;
    // The links drawn, as "kind:target", and the marked ones.
    QStringList expectedLinks;
    QStringList expectedMarked;
};

// The kind's numeric value is the index into the names, so their order must follow the declaration
// of SocialLinkKind, and a new kind needs its name at the same place. The kind is dereferenced
// unchecked: call this only for spans that carry one. The hashtag kind reads "topic" here.
QString linkName(const SocialTextSpan& span) {
    static const char* const names[] = {
        "user", "post", "group", "invite", "topic", "mention", "sticker", "security-devices", "external"};
    return QString::fromLatin1(names[static_cast<int>(*span.kind)]) + u':' + span.target;
}

TEST(SocialTextSpansTest, LinksMentionsTopicsAndMarks) {
    const QString postLink = links::SocialLinks(links::LinkOrigins{kOrigin})
                                 .postLink(QStringLiteral("2b1f6c1e-0000-4000-8000-000000000001"));
    // With links off, web addresses and topics are still drawn, while mentions and post links stay
    // plain text: the first case loses @lin_xi and the last draws nothing. Marks need the
    // highlight flag and a mention of a broadcast name or the own handle. Handles are compared in
    // lower case, so @Me_Handle gives the target me_handle and is marked. @所有人 is drawn as a
    // mention yet stays unmarked.
    const std::vector<SpanCase> cases = {
        {"web address and topic without links",
         QStringLiteral("看 https://news.example.org/a #周末 @lin_xi"),
         false,
         false,
         {QStringLiteral("external:https://news.example.org/a"), QStringLiteral("topic:周末")},
         {}},
        {"mentions with links",
         QStringLiteral("@lin_xi 和 @ab 一起"),
         true,
         false,
         {QStringLiteral("mention:lin_xi"), QStringLiteral("mention:ab")},
         {}},
        {"broadcasts marked, 所有人 not",
         QStringLiteral("@all @everyone @全体成员 @所有人"),
         true,
         true,
         {QStringLiteral("mention:all"), QStringLiteral("mention:everyone"),
          QStringLiteral("mention:全体成员"), QStringLiteral("mention:所有人")},
         {QStringLiteral("mention:all"), QStringLiteral("mention:everyone"),
          QStringLiteral("mention:全体成员")}},
        {"own handle in any case",
         QStringLiteral("@Me_Handle 看这里 @other"),
         true,
         true,
         {QStringLiteral("mention:me_handle"), QStringLiteral("mention:other")},
         {QStringLiteral("mention:me_handle")}},
        {"no marks without highlight",
         QStringLiteral("@all @me_handle"),
         true,
         false,
         {QStringLiteral("mention:all"), QStringLiteral("mention:me_handle")},
         {}},
        {"post link",
         QStringLiteral("原帖 ") + postLink,
         true,
         false,
         {QStringLiteral("post:2b1f6c1e-0000-4000-8000-000000000001")},
         {}},
        {"post link plain without links", QStringLiteral("原帖 ") + postLink, false, false, {}, {}},
    };
    // One parser serves all the cases, so a result must not depend on the texts parsed before it.
    links::SocialTextParser parser(links::LinkOrigins{kOrigin});
    for (const SpanCase& c : cases) {
        const std::vector<SocialTextSpan> spans =
            socialTextSpans(*parser.parse(c.text), SocialTextContext{.links = c.links,
                                                                     .ownHandle = QStringLiteral("me_handle"),
                                                                     .highlight = c.highlight});
        QStringList drawn;
        QStringList marked;
        // Plain and linked spans joined in order must give back the input exactly. This catches a
        // separator that was dropped, a piece that came twice or a text changed along with its
        // target, as when @Me_Handle keeps its capitals on screen while the target is lowered.
        QString whole;
        for (const SocialTextSpan& span : spans) {
            whole += span.text;
            if (span.isLink()) {
                drawn.append(linkName(span));
            }
            // Asked apart from isLink(), so a mark on a span that is not drawn as a link would
            // show up in this list too.
            if (span.highlighted) {
                marked.append(linkName(span));
            }
        }
        EXPECT_EQ(whole, c.text) << c.name;
        EXPECT_EQ(drawn, c.expectedLinks) << c.name;
        EXPECT_EQ(marked, c.expectedMarked) << c.name;
    }
}

// The first span has no kind and stands for plain user text: its angle brackets and ampersand must
// come out as entities, and its newline as a line break tag. The second is a marked mention, whose
// colour components 0x11, 0x22 and 0x33 must appear as #112233 in the style.
TEST(SocialTextSpansTest, MarkupEscapesTextAndRoundTripsLinks) {
    const std::vector<SocialTextSpan> spans = {{.text = QStringLiteral("<b>a & b</b>\n")},
                                               {.text = QStringLiteral("@全体成员"),
                                                .kind = SocialLinkKind::mention,
                                                .target = QStringLiteral("全体成员"),
                                                .highlighted = true}};
    const QString markup = socialTextMarkup(spans, QColor(0x11, 0x22, 0x33));
    EXPECT_TRUE(markup.startsWith(QStringLiteral("&lt;b&gt;a &amp; b&lt;/b&gt;<br>")));
    EXPECT_TRUE(markup.contains(QStringLiteral("background-color:#112233")));
    // A tap hands back only the href, so kind and target must survive the way through it,
    // non-ASCII names included.
    const std::optional<SocialTextSpan> back = spanFromHref(socialTextHref(spans[1]));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, SocialLinkKind::mention);
    EXPECT_EQ(back->target, QStringLiteral("全体成员"));
    // Both a foreign scheme and an unknown kind under the corvena scheme give no span, so neither
    // can turn into an action.
    EXPECT_FALSE(spanFromHref(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(spanFromHref(QStringLiteral("corvena:unknown:x")));
}

// The state is given a plain pointer to the probe. Members are destroyed in reverse order, so
// keeping the probe declared first lets it outlive the state.
class SocialTextTapTest : public ::testing::Test {
protected:
    SocialTextTapTest() {
        probe.ownId = QStringLiteral("u-me");
        probe.ownHandle = QStringLiteral("me_handle");
        state.setPublicWebOrigin(kOrigin);
        state.setRepository(&probe);
    }

    // Text and target are the same here, unlike in a parsed mention, whose text has the leading @.
    // What a tap does in these tests therefore rests on the kind and the target alone.
    SocialTextSpan span(SocialLinkKind kind, const QString& target) {
        return SocialTextSpan{.text = target, .kind = kind, .target = target};
    }

    testing::PlazaProbe probe;
    SocialTextState state;
};

// The chat and the summary get the same id, so the id expected in openGroupPreview is the same
// whichever of the two it is read from.
model::GroupSummary group(const QString& id) {
    model::ChatPreview::Fields chat;
    chat.id = id;
    chat.title = QStringLiteral("读书会");
    model::GroupSummary::Fields f{.chat = model::ChatPreview(chat)};
    f.id = id;
    f.name = QStringLiteral("读书会");
    return model::GroupSummary(f);
}

TEST_F(SocialTextTapTest, MentionsOpenTheUserElseTheGroupOfThatHandle) {
    // The two lookups report a miss differently: this one returns an empty optional, which sends
    // the state on to the groups, while the group lookup throws. The state has to catch that and
    // show its notice, or the exception would come out of the awaited task.
    probe.users = [](const QString& handle) -> std::optional<model::DirectoryUser> {
        if (handle == u"lin_xi") {
            return model::DirectoryUser(QStringLiteral("u-lin"), QStringLiteral("lin_xi"),
                                        QStringLiteral("林夕"));
        }
        return std::nullopt;
    };
    probe.groupsByHandle = [](const QString& handle) {
        if (handle != u"readers") {
            throw std::runtime_error("no group");
        }
        return group(QStringLiteral("g-1"));
    };
    QSignalSpy users(&state, &SocialTextState::openUserPreview);
    QSignalSpy groups(&state, &SocialTextState::openGroupPreview);
    QSignalSpy notices(&state, &SocialTextState::notice);

    waitForTask(state.activateSpan(span(SocialLinkKind::mention, QStringLiteral("lin_xi"))));
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.at(0).at(0).toString(), QStringLiteral("u-lin"));

    waitForTask(state.activateSpan(span(SocialLinkKind::mention, QStringLiteral("readers"))));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.at(0).at(0).toString(), QStringLiteral("g-1"));

    // Two characters go straight to the group lookup, which fails here.
    waitForTask(state.activateSpan(span(SocialLinkKind::mention, QStringLiteral("ab"))));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QString::fromUtf8(SocialTextState::kOpenFailed));
    EXPECT_EQ(users.size(), 1);
    // The failed lookup must clear the busy flag as well; left set, it would hold back the taps
    // that follow.
    EXPECT_FALSE(state.busy());
}

TEST_F(SocialTextTapTest, BroadcastsDoNothingAndWebAddressesAskFirst) {
    QSignalSpy everything(&state, &SocialTextState::notice);
    QSignalSpy users(&state, &SocialTextState::openUserPreview);
    QSignalSpy groups(&state, &SocialTextState::openGroupPreview);
    // All four names are inert, 所有人 included, although the span test shows that it is not marked.
    // Neither a preview nor a failure notice may come, hence the sum over the three spies.
    for (const char* target : {"all", "everyone", "全体成员", "所有人"}) {
        waitForTask(state.activateSpan(span(SocialLinkKind::mention, QString::fromUtf8(target))));
    }
    EXPECT_EQ(everything.size() + users.size() + groups.size(), 0);

    QSignalSpy asks(&state, &SocialTextState::confirmExternalLink);
    state.setRepository(nullptr);  // web addresses need no repository
    waitForTask(
        state.activateSpan(span(SocialLinkKind::external, QStringLiteral("https://news.example.org/a"))));
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks.at(0).at(0).toString(), QStringLiteral("https://news.example.org/a"));
}

TEST_F(SocialTextTapTest, TopicsNeedTheServerFeedAndPostsAreLoadedFirst) {
    QSignalSpy topics(&state, &SocialTextState::openTopic);
    waitForTask(state.activateSpan(span(SocialLinkKind::hashtag, QStringLiteral("周末"))));
    EXPECT_EQ(topics.size(), 1);
    // The first topic tap opened with the feed flag as the probe starts. With the flag off the
    // same tap emits nothing, so the count stays at 1.
    probe.serverFeed = false;
    waitForTask(state.activateSpan(span(SocialLinkKind::hashtag, QStringLiteral("周末"))));
    EXPECT_EQ(topics.size(), 1);

    QSignalSpy posts(&state, &SocialTextState::openPost);
    QSignalSpy notices(&state, &SocialTextState::notice);
    // No answer is set for the fetch yet, so the tap ends in one notice and no page. Once the
    // probe can supply the post, the same tap emits openPost with the post's id.
    waitForTask(state.activateSpan(span(SocialLinkKind::post, QStringLiteral("p-1"))));
    EXPECT_EQ(posts.size(), 0);
    EXPECT_EQ(notices.size(), 1);
    probe.fetched = [](const QString& id) { return model::FeedPost(testing::postFields(id, QString())); };
    waitForTask(state.activateSpan(span(SocialLinkKind::post, QStringLiteral("p-1"))));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts.at(0).at(0).toString(), QStringLiteral("p-1"));
}

TEST_F(SocialTextTapTest, OneTapAtATimeAndLateAnswersAreDropped) {
    state.setText(QStringLiteral("@lin_xi 与 @readers"));
    // Every handle finds the same user, so a second tap that got through, or a late answer that
    // was used, would raise the count of previews above zero.
    probe.users = [](const QString&) -> std::optional<model::DirectoryUser> {
        return model::DirectoryUser(QStringLiteral("u-lin"), QStringLiteral("lin_xi"),
                                    QStringLiteral("林夕"));
    };
    QSignalSpy users(&state, &SocialTextState::openUserPreview);
    // Holds the user lookup until it is opened. It is declared before the task that waits on it,
    // so it is destroyed after that task.
    testing::Gate gate;
    probe.userGate = &gate;
    // The lookup of the first tap is on its way when the second comes.
    auto first = state.activateSpan(span(SocialLinkKind::mention, QStringLiteral("lin_xi")));
    ASSERT_TRUE(state.busy());
    // This task finishes while the gate is still closed: the state is busy and drops the tap. Had
    // it started a lookup of its own, the wait would hang on the gate.
    waitForTask(state.activateSpan(span(SocialLinkKind::mention, QStringLiteral("readers"))));
    testing::PlazaProbe other;
    state.setRepository(&other);  // replaced while the first lookup runs
    // Only now does the first lookup answer, for a repository the state no longer has. The answer
    // must be dropped, but the busy flag still has to be cleared.
    gate.open();
    waitForTask(std::move(first));
    EXPECT_EQ(users.size(), 0);
    EXPECT_FALSE(state.busy());
}

TEST_F(SocialTextTapTest, OnlyDrawnLinksReactAndTheSignedOutTextHasFewLinks) {
    state.setText(QStringLiteral("@lin_xi 说 #周末 见"));
    EXPECT_TRUE(state.markup().contains(QStringLiteral("corvena:mention:lin_xi")));
    probe.publicProfiles = false;
    // The flag was changed on the probe without a signal. Taking the repository away and setting
    // it again makes the state build its markup anew.
    state.setRepository(nullptr);
    state.setRepository(&probe);
    EXPECT_FALSE(state.markup().contains(QStringLiteral("corvena:mention:")));
    EXPECT_TRUE(state.markup().contains(QStringLiteral("corvena:topic:")));
    QSignalSpy users(&state, &SocialTextState::openUserPreview);
    // The href is well formed and the probe could be asked, but the current text no longer draws
    // this link, so the tap is ignored. Queued calls are run before the check, so that a late
    // signal would still be counted.
    state.activate(QStringLiteral("corvena:mention:lin_xi"));
    testing::settleQueuedCalls();
    EXPECT_EQ(users.size(), 0);
}

struct FoldCase {
    const char* name;
    QString text;
    qreal width;
    bool exceeds;
};

// The pixel size is fixed so that the widths mean something. A full-width character takes about 15
// pixels, so a 300 pixel line holds about 20 of them and 200 characters need about ten lines.
// Sixty characters take about 900 pixels and fit one line of 1200.
TEST(CollapsiblePostTextTest, FoldsPastFourLines) {
    QFont font;
    font.setPixelSize(15);
    const std::vector<FoldCase> cases = {
        {"empty", QString(), 300, false},
        {"four short lines", QStringLiteral("一\n二\n三\n四"), 300, false},
        {"five short lines", QStringLiteral("一\n二\n三\n四\n五"), 300, true},
        {"one line that wraps past four", QString(200, u'字'), 300, true},
        {"the same line wide enough", QString(60, u'字'), 1200, false},
    };
    for (const FoldCase& c : cases) {
        EXPECT_EQ(textExceedsLines(c.text, font, c.width, 4), c.exceeds) << c.name;
    }

    CollapsiblePostTextState fold;
    fold.setFont(font);
    fold.setAvailableWidth(300);
    fold.setText(QStringLiteral("一\n二\n三\n四\n五"));
    EXPECT_TRUE(fold.exceeds());
    EXPECT_EQ(fold.maximumLines(), 4);
    EXPECT_EQ(fold.toggleLabel(), QStringLiteral("展开全文"));
    fold.toggle();
    // Zero stands for no limit once the text is unfolded.
    EXPECT_EQ(fold.maximumLines(), 0);
    EXPECT_EQ(fold.toggleLabel(), QStringLiteral("收起"));
    // The new text also has five lines, so it is the change of text that folds it again, not a
    // text too short to fold.
    fold.setText(QStringLiteral("另一条\n二\n三\n四\n五"));
    EXPECT_FALSE(fold.expanded());
}

}  // namespace
}  // namespace corvena::ui
