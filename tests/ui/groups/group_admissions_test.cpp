// The admissions page against the local test server: invitations made and
// revoked, requests reviewed and cancelled, joining by link or handle, the
// refused texts and paging with repeated cursors and items.
#include "ui/groups/group_admissions_fixture.h"

namespace corvena::apitest {
namespace {

TEST_F(GroupAdmissionsTest, ManagersCreateAndRevokeInvitations) {
    GroupAdmissionsState& page = admissions(owner, groupId);
    // The invitation steps below depend on this right, so the test stops here without it.
    ASSERT_TRUE(page.canManage());
    EXPECT_EQ(page.title(), QString::fromUtf8(GroupAdmissionsState::kDefaultTitle));
    EXPECT_EQ(page.inviteModel()->rowCount(), 0);

    // The defaults: approval on, long-lived (an expiry of 0 seconds).
    invite(page, true, 0);
    const QString invites = QStringLiteral("/v1/groups/") + groupId + QStringLiteral("/invites");
    // The fallbacks in these reads are the opposite of what is expected (-1 against 0, false
    // against true), so a field missing from the body fails the check and cannot pass as a
    // default.
    const model::Json body = lastBody(invites, "POST");
    EXPECT_EQ(body.value("expiresInSeconds", -1), 0);
    EXPECT_TRUE(body.value("requiresApproval", false));
    EXPECT_TRUE(page.createdLink().startsWith(QStringLiteral("https://corvena.test/+")));
    EXPECT_EQ(page.createdNote(), QStringLiteral("分享链接仅本次显示，请及时复制（长期有效，可多人使用）"));
    ASSERT_EQ(page.inviteModel()->rows().size(), 1u);
    EXPECT_EQ(page.inviteModel()->rows()[0].title, QStringLiteral("审核入群 · 待处理"));
    EXPECT_EQ(page.inviteModel()->rows()[0].subtitle, QStringLiteral("长期有效 · 可重复邀请"));
    page.copyCreatedLink();
    // The services record copied links, so this checks both that the link was handed over once and
    // that it was the full one shown.
    EXPECT_EQ(copied, QStringList{page.createdLink()});

    // Seven days without approval: one person, a date on the card.
    invite(page, false, 2);
    // Index 2 stands for seven days, which must arrive as 7 * 86400 = 604800 seconds.
    const model::Json second = lastBody(invites, "POST");
    EXPECT_EQ(second.value("expiresInSeconds", -1), 7 * 86400);
    EXPECT_FALSE(second.value("requiresApproval", true));
    // The note depends on the kind of invitation: the approval link above was for many people, a
    // direct one admits a single person.
    EXPECT_EQ(page.createdNote(), QStringLiteral("分享链接仅本次显示，请及时复制（限一人使用）"));
    ASSERT_EQ(page.inviteModel()->rows().size(), 2u);
    // New invitations come first, so row 0 is now the direct one and the approval one has moved to
    // row 1.
    EXPECT_EQ(page.inviteModel()->rows()[0].title, QStringLiteral("直接入群 · 待处理"));
    EXPECT_TRUE(page.inviteModel()->rows()[0].subtitle.startsWith(QStringLiteral("有效期至 ")));

    // Revoking the older one, not the one just made, removes the created link too.
    const QString older = page.invites()[1].id();
    page.revoke(older);
    reply(page, true);
    settled(page);
    EXPECT_FALSE(page.created().has_value());
    // A revoked invitation keeps its place in the list and changes its label; it is not removed.
    EXPECT_EQ(page.inviteModel()->rows()[1].title, QStringLiteral("审核入群 · 已撤回"));
    EXPECT_FALSE(page.inviteModel()->rows()[1].pending);

    // "取消" changes nothing.
    page.revoke(page.invites()[0].id());
    reply(page, false);
    settled(page);
    // Index 0 is the direct invitation, untouched by the first revocation and still pending after
    // the declined question.
    EXPECT_EQ(page.invites()[0].status(), QStringLiteral("pending"));
}

TEST_F(GroupAdmissionsTest, AnApprovalInvitationBecomesARequestThatAManagerAccepts) {
    // Ben already belongs to the fixture's group, so asking to join needs a group he is not in.
    const QString second = outsideGroup();
    GroupAdmissionsState& managers = admissions(owner, second);
    invite(managers, true, 0);
    const QString link = managers.createdLink();

    GroupAdmissionsState& mine = admissions(ben);
    // The spaces around the link stand for a careless paste; the check must still recognise it.
    mine.setToken(QStringLiteral("  ") + link + QStringLiteral(" "));
    // Starts the check without waiting for it, as a button would, hence the wait for the preview.
    // Later steps run the awaitable form to its end instead.
    mine.checkToken();
    ASSERT_TRUE(waitUntil([&] { return mine.hasPreview(); })) << mine.error().toStdString();
    settled(mine);
    EXPECT_EQ(mine.previewName(), QStringLiteral("暗房二组"));
    EXPECT_EQ(mine.previewMembers(), QStringLiteral("1 位成员"));
    EXPECT_TRUE(mine.previewNeedsApproval());

    // An edit drops the preview and the join with it.
    mine.setToken(link + QStringLiteral("x"));
    EXPECT_FALSE(mine.hasPreview());
    // Joining needs a preview that matches the current text. With the preview gone, the join ends
    // in kLinkChanged.
    run(mine.joinAsync());
    EXPECT_EQ(mine.error(), QString::fromUtf8(GroupAdmissionsState::kLinkChanged));

    mine.setToken(link);
    // Putting the old text back does not restore the preview, so the link is checked again before
    // joining.
    run(mine.checkTokenAsync());
    ASSERT_TRUE(mine.hasPreview());
    run(mine.joinAsync());
    settled(mine);
    EXPECT_EQ(mine.notice(), QString::fromUtf8(GroupAdmissionsState::kRequested));
    // A successful request clears the field, and the new request appears in the requester's own
    // list without a reload by the test.
    EXPECT_TRUE(mine.token().isEmpty());
    ASSERT_EQ(mine.requestModel()->rows().size(), 1u);
    EXPECT_EQ(mine.requestModel()->rows()[0].title, QStringLiteral("待处理"));
    EXPECT_TRUE(mine.requestModel()->rows()[0].pending);

    // The manager sees it, looks at the requester and accepts.
    managers.reload();
    settled(managers);
    // The manager's page was loaded before the request existed, so it took the reload to show it.
    ASSERT_EQ(managers.requests().size(), 1u);
    const QString requestId = managers.requests()[0].id();
    managers.openRequester(requestId);
    // The request is found by its own id, but the profile is opened with the requester's user id.
    EXPECT_EQ(openedProfiles, QStringList{ben.id});
    managers.actOnRequest(requestId, QStringLiteral("accept"));
    // Waits by hand instead of calling reply(), because the dialog's title has to be read before
    // the answer closes it.
    ASSERT_TRUE(waitUntil([&] { return !managers.dialog().isEmpty(); }));
    EXPECT_EQ(managers.dialog().value(QStringLiteral("title")).toString(), QStringLiteral("通过入群申请"));
    managers.answer(true);
    settled(managers);
    EXPECT_EQ(managers.requests()[0].status(), QStringLiteral("accepted"));
    // Read from the server's state, so a page that merely relabels the request would not pass.
    EXPECT_TRUE(server->state().groupRole(*server->state().group(second), ben.id).has_value());
}

// A manager's page closed during each wait of a review: while its question is open
// (nothing is sent) and while the review is on its way (the server still takes it).
// Neither touches the freed page (the sanitizers watch) nor leaves anything waiting
// for it: the account's client is let go.
TEST_F(GroupAdmissionsTest, APageClosedDuringAReviewLeavesNothingWaiting) {
    const QString second = outsideGroup();
    // The fixture keeps this page in `pages`, where the next line finds it at the back. It stays
    // open for the whole test beneath the pages made in the loop.
    invite(admissions(owner, second), true, 0);
    const QString link = pages.back()->createdLink();
    GroupAdmissionsState& mine = admissions(ben);
    mine.setToken(link);
    run(mine.checkTokenAsync());
    run(mine.joinAsync());
    settled(mine);

    // A role in the group exists once the server has let Ben in.
    const auto accepted = [&] {
        return server->state().groupRole(*server->state().group(second), ben.id).has_value();
    };
    // The client is shared, so a suspended task that still holds it shows up as a higher count.
    const auto holders = [&] { return owner.repo->client().use_count(); };
    // The unanswered round goes first because it leaves the request pending for the second. The
    // other way round, the request would already be accepted when the question is asked.
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "during the review" : "during the question");
        GroupAdmissionsState& managers = admissions(owner, second);
        ASSERT_EQ(managers.requests().size(), 1u);
        const QString path =
            QStringLiteral("/v1/groups/%1/join-requests/%2").arg(second, managers.requests()[0].id());
        testserver::FaultRule slow;
        slow.method = "PUT";
        slow.pathPattern = path;
        // Keeps the review in flight long enough for the page to be closed before the answer
        // arrives.
        slow.delay = std::chrono::milliseconds(300);
        server->addFault(slow);
        // Taken after the page has loaded and before the review starts. Closing the page may also
        // release a hold of its own, so the later check accepts fewer holders as well as the same
        // number.
        const long idle = holders();
        managers.actOnRequest(managers.requests()[0].id(), QStringLiteral("accept"));
        ASSERT_TRUE(waitUntil([&] { return !managers.dialog().isEmpty(); }));
        if (answered) {
            managers.answer(true);
            // The request is logged once it has reached the server, so closing the page from here
            // on falls within the wait for the answer. One is the right count because the first
            // round sent nothing.
            ASSERT_TRUE(waitUntil([&] { return server->log().withPath(path).size() == 1; }));
        }
        // Destroys the page, so `managers` dangles from here to the end of the round and must not
        // be used.
        pages.pop_back();
        EXPECT_TRUE(waitUntil([&] { return holders() <= idle; }));
        // The rule has no use limit and each round adds its own, so it is removed before the next.
        server->clearFaults();
        if (answered) {
            // The delayed answer may still be pending on the server, so the acceptance is waited
            // for. In the other round nothing was sent, and the check can be immediate.
            EXPECT_TRUE(waitUntil(accepted));
        } else {
            EXPECT_TRUE(server->log().withPath(path).empty());
            EXPECT_FALSE(accepted());
        }
    }
}

// The manager's group pages follow an acceptance: the member list open
// beneath the admissions page and one opened afterwards list the newcomer, and
// the profile's count line counts them, even when a load of the group rows
// that began before the acceptance answers after it.
TEST_F(GroupAdmissionsTest, AnAcceptedRequestReachesTheMemberListsAndTheCount) {
    ui::GroupManagementState& list = open(owner, QStringLiteral("members"));
    ui::GroupManagementState& profile = open(owner);
    // The starting point for the later count of five: both pages are open and agree on four
    // members before anyone joins.
    ASSERT_EQ(list.memberModel()->count(), 4);
    EXPECT_TRUE(profile.countLine().startsWith(QStringLiteral("4 位成员")))
        << profile.countLine().toStdString();

    GroupAdmissionsState& managers = admissions(owner, groupId);
    invite(managers, true, 0);
    // The newcomer has to be an account outside the fixture's group, or the member count could not
    // rise.
    Account& newcomer = outsider();
    GroupAdmissionsState& asking = admissions(newcomer);
    asking.setToken(managers.createdLink());
    run(asking.checkTokenAsync());
    ASSERT_TRUE(asking.hasPreview()) << asking.error().toStdString();
    run(asking.joinAsync());
    settled(asking);
    managers.reload();
    settled(managers);
    ASSERT_EQ(managers.requests().size(), 1u);

    // The owner's group rows, read before the acceptance, arrive after it.
    FaultRule late;
    late.method = "GET";
    late.pathPattern = QStringLiteral("/v1/groups");
    late.delay = std::chrono::milliseconds(800);
    // One use and the owner's id aim the delay at the refresh started below: reads by the newcomer
    // neither wait nor spend it, and later reads by the owner run at full speed.
    late.uses = 1;
    late.callerId = owner.id;
    server->addFault(late);
    const auto groupReads = [&] { return server->log().withPath(QStringLiteral("/v1/groups")).size(); };
    // Earlier steps have read this path too, so the wait below looks for growth and not for a
    // fixed number.
    const std::size_t readsBefore = groupReads();
    bool staleLoadDone = false;
    // Started without waiting; the flag tells when it has ended.
    QCoro::connect(owner.repo->refresh(), owner.repo.get(), [&] { staleLoadDone = true; });
    // Without this wait the acceptance could overtake the read on its way out, and the delayed
    // answer would not belong to a read begun before it.
    ASSERT_TRUE(waitUntil([&] { return groupReads() > readsBefore; }));

    managers.actOnRequest(managers.requests()[0].id(), QStringLiteral("accept"));
    reply(managers, true);
    settled(managers);
    ASSERT_EQ(managers.requests()[0].status(), QStringLiteral("accepted")) << managers.error().toStdString();
    // The review must not settle until the older read has finished; otherwise its outdated rows
    // could arrive later and overwrite the new count.
    EXPECT_TRUE(staleLoadDone);

    // The test does not reload this list. It has to pick up the newcomer by itself, and the
    // loading flag is checked so that the count is read from a finished list.
    EXPECT_TRUE(waitUntil([&] { return row(list, newcomer.id).has_value() && !list.loading(); }))
        << list.memberModel()->count();
    // Exactly five, so the newcomer is listed once and nobody was lost in the reload.
    EXPECT_EQ(list.memberModel()->count(), 5);
    EXPECT_TRUE(waitUntil([&] { return profile.countLine().startsWith(QStringLiteral("5 位成员")); }))
        << profile.countLine().toStdString();

    ui::GroupManagementState& later = open(owner, QStringLiteral("members"));
    EXPECT_TRUE(row(later, newcomer.id).has_value());
    EXPECT_TRUE(open(owner).countLine().startsWith(QStringLiteral("5 位成员")));
}

TEST_F(GroupAdmissionsTest, JoiningDirectlyAndCancellingAndRefusals) {
    const QString second = outsideGroup();
    GroupAdmissionsState& managers = admissions(owner, second);
    invite(managers, false, 0);
    // Copied now, because the next invitation replaces the page's created link.
    const QString direct = managers.createdLink();

    GroupAdmissionsState& mine = admissions(cy);
    mine.setToken(direct);
    run(mine.checkTokenAsync());
    ASSERT_TRUE(mine.hasPreview()) << mine.error().toStdString();
    // Joining a direct invitation puts Cy in the group at once, with no request for a manager to
    // review.
    EXPECT_FALSE(mine.previewNeedsApproval());
    run(mine.joinAsync());
    settled(mine);
    EXPECT_EQ(mine.notice(), QString::fromUtf8(GroupAdmissionsState::kJoined));
    EXPECT_TRUE(mine.token().isEmpty());
    EXPECT_TRUE(server->state().groupRole(*server->state().group(second), cy.id).has_value());
    // Lets Cy's account, and then the page, catch up with the new membership before the next link
    // is tried.
    settle(cy);
    settled(mine);

    // Already in: an approval link answers 409.
    invite(managers, true, 0);
    mine.setToken(managers.createdLink());
    run(mine.checkTokenAsync());
    run(mine.joinAsync());
    settled(mine);
    // A refused join drops the preview, so the same attempt cannot be repeated without checking
    // the link again.
    EXPECT_EQ(mine.error(), QString::fromUtf8(GroupAdmissionsState::kConflict));
    EXPECT_FALSE(mine.hasPreview());

    // Ben asks and cancels his own request.
    GroupAdmissionsState& bens = admissions(ben);
    // The link that Cy was refused with still works for Ben: an approval invitation serves several
    // people.
    bens.setToken(managers.createdLink());
    run(bens.checkTokenAsync());
    run(bens.joinAsync());
    settled(bens);
    ASSERT_EQ(bens.requests().size(), 1u);
    bens.actOnRequest(bens.requests()[0].id(), QStringLiteral("cancel"));
    reply(bens, true);
    settled(bens);
    // The cancelled request stays in the list with its new status but no longer offers actions as
    // a pending one.
    EXPECT_EQ(bens.requests()[0].status(), QStringLiteral("cancelled"));
    EXPECT_FALSE(bens.requestModel()->rows()[0].pending);

    // A revoked invitation reads as gone.
    managers.revoke(managers.invites()[0].id());
    // Index 0 is the newest invitation, the approval one that Ben used.
    reply(managers, true);
    settled(managers);
    // Revoking clears the page's created link, so the link is rebuilt from the token in the
    // server's state. Just one invitation of this group has been revoked, so the first match is
    // the right one.
    const QString revoked = QStringLiteral("https://corvena.test/+") + [&] {
        for (const auto& known : server->state().group(second)->invites) {
            if (known.status == u"revoked") {
                return known.token;
            }
        }
        return QString();
    }();
    bens.setToken(revoked);
    run(bens.checkTokenAsync());
    EXPECT_EQ(bens.error(), QString::fromUtf8(GroupAdmissionsState::kGone));

    // Texts that are no link of ours, nor a handle.
    const QString token = revoked.section(u'+', -1);
    // A two-character handle, a handle without "@", a bare token, then the real link altered in
    // one respect each: a query, a fragment, a port, plain http and another host.
    for (const QString& text : {QStringLiteral("@ab"), QStringLiteral("team_chat"), token,
                                QStringLiteral("https://corvena.test/+") + token + QStringLiteral("?x=1"),
                                QStringLiteral("https://corvena.test/+") + token + QStringLiteral("#top"),
                                QStringLiteral("https://corvena.test:8443/+") + token,
                                QStringLiteral("http://corvena.test/+") + token,
                                QStringLiteral("https://elsewhere.test/+") + token}) {
        bens.setToken(text);
        run(bens.checkTokenAsync());
        // The token belongs to the revoked invitation, so a text that was let through and looked
        // up would end in kGone as above. kNotALink shows that it was turned away by its form.
        EXPECT_EQ(bens.error(), QString::fromUtf8(GroupAdmissionsState::kNotALink)) << text.toStdString();
        EXPECT_FALSE(bens.hasPreview());
    }
    EXPECT_TRUE(previews.isEmpty());
}

TEST_F(GroupAdmissionsTest, HandlesOpenThePreviewAndAnUnknownOneIsReported) {
    const QString second = outsideGroup();
    server->state().group(second)->handle = QStringLiteral("team_chat");
    GroupAdmissionsState& mine = admissions(ben);
    // Typed in mixed case, while the stored handle and the expected lookup path are in lower case.
    mine.setToken(QStringLiteral("@Team_Chat"));
    run(mine.checkTokenAsync());
    // The suffix is added by the fixture when the group itself is passed along, so the preview
    // need not fetch it again.
    EXPECT_EQ(previews, QStringList{second + QStringLiteral("|fetched")}) << mine.error().toStdString();
    const auto lookups = server->log().withPath(QStringLiteral("/v1/groups/by-handle/team_chat"));
    EXPECT_EQ(lookups.size(), 1u);

    // A group link opens the preview by id, with nothing fetched.
    mine.setToken(QStringLiteral("https://corvena.test/group/") + second);
    run(mine.checkTokenAsync());
    // No suffix: the id from the link is passed without a group.
    EXPECT_EQ(previews.last(), second);

    answerOnce(QStringLiteral("/v1/groups/by-handle/nobody_here"), "GET",
               model::Json{{"message", "群组不存在"}}, 404);
    mine.setToken(QStringLiteral("@nobody_here"));
    run(mine.checkTokenAsync());
    // An unknown handle gets the page's own text, not the server's message, and the count of two
    // below shows that no preview was opened for it.
    EXPECT_EQ(mine.error(), QString::fromUtf8(GroupAdmissionsState::kGone));
    EXPECT_EQ(previews.size(), 2);
}

TEST_F(GroupAdmissionsTest, FurtherPagesSkipRepeatsAndRefuseARepeatedCursor) {
    // The items differ in id alone, so a repeat can be recognised by nothing else.
    const auto request = [&](const char* id) {
        return model::Json{{"id", QStringLiteral("%1").arg(QLatin1String(id)).toStdString()},
                           {"groupId", groupId.toStdString()},
                           {"requesterId", ben.id.toStdString()},
                           {"inviteId", "00000000-0000-4000-8000-00000000aaaa"},
                           {"status", "pending"},
                           {"createdAt", "2026-03-03T09:05:00Z"}};
    };
    // Pads the number to twelve digits: 3 gives the id ending in "000000000003".
    const auto uuid = [](int n) {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0'));
    };
    const QString mine = QStringLiteral("/v1/groups/join-requests/mine");
    const auto page = [&](std::vector<int> ids, const char* cursor) {
        model::Json items = model::Json::array();
        for (const int id : ids) {
            items.push_back(request(uuid(id).toUtf8().constData()));
        }
        return model::Json{{"items", items}, {"nextCursor", cursor}};
    };
    // Three answers for three loads. The first gives 1 and 2; the second repeats 2 and adds 3,
    // making three items; the third brings 4 but points back to "c1", so it is refused whole and 4
    // does not appear.
    answerOnce(mine, "GET", page({1, 2}, "c1"));
    answerOnce(mine, "GET", page({2, 3}, "c2"));
    answerOnce(mine, "GET", page({4}, "c1"));

    GroupAdmissionsState& bens = admissions(ben);
    ASSERT_EQ(bens.requests().size(), 2u) << bens.error().toStdString();
    ASSERT_TRUE(bens.hasMoreRequests());
    run(bens.moreAsync(false));
    ASSERT_EQ(bens.requests().size(), 3u) << bens.error().toStdString();
    EXPECT_EQ(bens.requests()[2].id(), uuid(3));

    // "c1" was spent already: nothing changes, the cursor stays for another try.
    run(bens.moreAsync(false));
    EXPECT_EQ(bens.requests().size(), 3u);
    EXPECT_EQ(bens.error(), QString::fromUtf8(GroupAdmissionsState::kUnconfirmed));
    // The refused page must not be taken for the end of the list, so more can still be asked for.
    EXPECT_TRUE(bens.hasMoreRequests());
    // The page shows local time, so the expected text is converted as well and holds in any time
    // zone. Month and day are unpadded: in UTC this reads "3/3 09:05".
    const auto local =
        QDateTime::fromString(QStringLiteral("2026-03-03T09:05:00Z"), Qt::ISODate).toLocalTime();
    EXPECT_EQ(bens.requestModel()->rows()[0].subtitle, QStringLiteral("提交于 %1/%2 %3")
                                                           .arg(local.date().month())
                                                           .arg(local.date().day())
                                                           .arg(local.toString(QStringLiteral("HH:mm"))));
}

TEST_F(GroupAdmissionsTest, AMemberWhoCannotManageSeesNeitherSection) {
    // Ben belongs to this group but is no manager, so the page opens with an error instead of the
    // lists.
    GroupAdmissionsState& members = admissions(ben, groupId);
    EXPECT_FALSE(members.canManage());
    EXPECT_FALSE(members.showRequests());
    EXPECT_EQ(members.error(), QString::fromUtf8(GroupAdmissionsState::kGone));
    members.createInvite();
    // Asking for an invitation without the right is ignored: no question appears, so there is
    // nothing to confirm.
    EXPECT_TRUE(members.dialog().isEmpty());
}

// Pins the label of each listed status, which the rows above show after the kind of invitation or
// alone for a request.
TEST(GroupAdmissionTexts, StatusLabels) {
    const std::pair<const char*, const char*> cases[] = {{"pending", "待处理"},  {"accepted", "已通过"},
                                                         {"declined", "已拒绝"}, {"cancelled", "已取消"},
                                                         {"revoked", "已撤回"},  {"expired", "已失效"}};
    for (const auto& [status, label] : cases) {
        EXPECT_EQ(ui::admission_text::state(QString::fromUtf8(status)), QString::fromUtf8(label));
    }
}

}  // namespace
}  // namespace corvena::apitest
