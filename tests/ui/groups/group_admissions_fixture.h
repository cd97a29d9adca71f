// The admissions page's state opened by one of the group fixture's accounts,
// with its services recorded.
#pragma once

#include "ui/groups/group_admissions_state.h"
#include "ui/groups/group_management_fixture.h"

namespace corvena::apitest {

using ui::GroupAdmissionsState;

class GroupAdmissionsTest : public GroupPageTest {
protected:
    GroupAdmissionsState& admissions(Account& account, const QString& group = {}) {
        GroupAdmissionsState::Services services;
        services.notify = [this](const QString& text) { notice.show(text); };
        services.copyLink = [this](const QString& link) { copied.append(link); };
        services.openProfile = [this](QString userId) { openedProfiles.append(userId); };
        services.openGroupPreview = [this](QString id,
                                           std::optional<model::GroupSummary> found) -> QCoro::Task<void> {
            previews.append(id + (found ? QStringLiteral("|fetched") : QString()));
            co_return;
        };
        services.origins = links::LinkOrigins{QStringLiteral("https://corvena.test"), {}};
        pages.push_back(
            std::make_unique<GroupAdmissionsState>(account.repo.get(), group, QString(), services));
        GroupAdmissionsState& page = *pages.back();
        page.start();
        EXPECT_TRUE(waitUntil([&] { return !page.loading(); }));
        return page;
    }

    // Answers the page's next dialog.
    static void reply(GroupAdmissionsState& page, bool yes) {
        ASSERT_TRUE(waitUntil([&] { return !page.dialog().isEmpty(); }));
        page.answer(yes);
    }
    static void settled(GroupAdmissionsState& page) {
        // The answered dialog goes first, then the action runs to its end.
        ASSERT_TRUE(waitUntil([&] { return page.dialog().isEmpty() && !page.busy() && !page.loading(); }))
            << page.error().toStdString();
    }

    // A manager page's new invitation: days index 0 (long-lived), 1, 2 (7 days) or 3.
    void invite(GroupAdmissionsState& page, bool approval, int daysIndex) {
        // A change of the group reloads the page; the button waits for it.
        ASSERT_TRUE(waitUntil([&] { return !page.loading() && !page.busy() && page.canManage(); }));
        page.createInvite();
        ASSERT_TRUE(waitUntil([&] { return !page.dialog().isEmpty(); }));
        EXPECT_TRUE(page.inviteApproval());
        EXPECT_EQ(page.inviteDaysIndex(), 0);
        page.setInviteApproval(approval);
        page.setInviteDaysIndex(daysIndex);
        const QString before = page.created() ? page.created()->token() : QString();
        page.answer(true);
        ASSERT_TRUE(waitUntil([&] {
            return page.created().has_value() && page.created()->token() != before && !page.busy();
        })) << page.error().toStdString();
    }

    // A second group of the owner's that ben and cy are not in.
    QString outsideGroup() {
        const auto group = run(owner.repo->createGroup(QStringLiteral("暗房二组"), QStringLiteral("夜班"),
                                                       QStringLiteral("public")));
        settle(owner);
        return group.id();
    }

    // The body of the last request of this method on the path.
    model::Json lastBody(const QString& path, const QByteArray& method) const {
        model::Json found;
        for (const auto& request : server->log().withPath(path)) {
            if (request.method == method) {
                found = model::Json::parse(request.body.toStdString());
            }
        }
        return found;
    }

    // An account outside the fixture's group (@dan), signed in on first use.
    Account& outsider() {
        if (!dan.repo) {
            dan.id = server->state().addUser(dan.handle, dan.name).id;
            dan.preferences =
                std::make_unique<PreferencesStore>(folder.filePath(dan.handle + QStringLiteral(".json")));
            signIn(dan);
        }
        return dan;
    }

    void TearDown() override {
        pages.clear();
        dan.repo.reset();
        GroupPageTest::TearDown();
    }

    Account dan{QStringLiteral("dan"), QStringLiteral("小丹"), {}, {}, {}};
    std::vector<std::unique_ptr<GroupAdmissionsState>> pages;
    QStringList copied;
    QStringList previews;
};

}  // namespace corvena::apitest
