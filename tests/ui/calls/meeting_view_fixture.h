// The meeting page offscreen on a scripted room: this user hosts the group
// meeting "产品周会", the other members join as remotes of the fake room, and
// the page's policy runs on manual timers and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include "core/calls/call_controller.h"
#include "core/calls/livekit_meeting_session.h"
#include "core/calls/meeting_policy.h"
#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/fake_livekit_room.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "support/task_helpers.h"
#include "support/theme_screens.h"
#include "ui/calls/meeting_page_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {

inline const QSize kMeetingWide(1100, 720);
inline const QSize kMeetingCompact(420, 760);
inline const char* const kMeetingNames[] = {"林晓", "陈雨", "周航", "Ada", "王珂",
                                            "李想", "许诺", "赵一", "孙悦"};

class MeetingViewFixture : public ::testing::Test {
protected:
    ~MeetingViewFixture() override { closeMeeting(); }

    static QString sizeName(QSize size) {
        return size == kMeetingWide ? QStringLiteral("wide") : QStringLiteral("compact");
    }

    // Member `i` of the meeting: the first is this user and the host, the first three may speak.
    static api::Json member(int i) {
        return {{"userId", i == 0 ? std::string("me") : "u" + std::to_string(i)},
                {"uid", 100 + i},
                {"displayName", kMeetingNames[i % 9]},
                {"isHost", i == 0},
                {"canSpeak", i < 3},
                {"microphoneEnabled", i % 2 == 1},
                {"connectedAt", "2026-01-01T00:00:00Z"}};
    }

    // The meeting as the server sends it, at the next revision; `extra` replaces fields.
    api::Json meeting(const api::Json& participants, const api::Json& extra) {
        api::Json map = {{"callId", "0b0e5a7c-1111-4a2b-8c3d-000000000001"},
                         {"status", "accepted"},
                         {"scope", "group"},
                         {"kind", "video"},
                         {"revision", ++revision},
                         {"callerId", "me"},
                         {"canManage", true},
                         {"peer", {{"displayName", "产品周会"}}},
                         {"participantCount", static_cast<int>(participants.size())},
                         {"participants", participants}};
        map.update(extra);
        return map;
    }

    // The page's room, connected for `count` members; nobody else is in it yet.
    void connectRoom(int count) {
        session = std::make_unique<calls::LiveKitMeetingSession>(kit.client(),
                                                                 calls::LiveKitMeetingCallbacks{}, timers);
        testing::waitForTask(session->connect(count, false, QStringLiteral("tok"),
                                              QStringLiteral("wss://m.test"), std::nullopt));
    }

    // Member `i` as a remote of the room, not joined yet.
    std::shared_ptr<testing::FakeRemoteParticipant> remote(int i) {
        return kit.last->addRemote(QStringLiteral("u%1").arg(i),
                                   QStringLiteral(R"({"uid": %1})").arg(100 + i),
                                   QString::fromUtf8(kMeetingNames[i % 9]));
    }

    void startPolicy(bool joined) {
        policy =
            std::make_unique<calls::MeetingPolicy>(controller, calls::MeetingPolicyHooks{}, timers, clock);
        policy->useLiveKit(session.get());
        policy->media().joined = joined;
    }

    MeetingPageServices pageServices() {
        MeetingPageServices services;
        services.controller = &controller;
        services.policy = policy.get();
        services.session = session.get();
        return services;
    }

    // MeetingPage.qml in a window of `size`, with `properties` ("meeting" at least).
    void showPage(QSize size, const QVariantMap& properties) {
        harness = std::make_unique<testing::QmlViewHarness>(size);
        harness->failOnQmlWarnings();
        ThemeTokens::install(harness->engine(), &theme);
        harness->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/calls/MeetingPage.qml")), properties);
        QTest::qWait(100);
    }

    void closeMeeting() {
        harness.reset();
        page.reset();
        policy.reset();
        if (session) {
            testing::waitForTask(session->dispose());
        }
        session.reset();
    }

    QQuickItem* item(const QString& name) { return harness->find(name); }
    bool shown(const QString& name) {
        QQuickItem* found = item(name);
        return found != nullptr && found->isVisible();
    }
    void saveBothThemes(const QString& name) {
        testing::saveScreensInBothThemes(*harness, theme, name, std::chrono::milliseconds(300));
    }

    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore themePreferences{folder.filePath(QStringLiteral("theme.json"))};
    session::ThemeController theme{themePreferences};
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    calls::CallController controller{
        std::weak_ptr<api::RuvexApiClient>(), QStringLiteral("me"), preferences,
        calls::CallControllerOptions{QStringLiteral("space"), timers, [] { return 7U; }}};
    testing::FakeLiveKit kit;
    std::unique_ptr<calls::LiveKitMeetingSession> session;
    std::unique_ptr<calls::MeetingPolicy> policy;
    std::unique_ptr<MeetingPageState> page;
    std::unique_ptr<testing::QmlViewHarness> harness;
    int revision = 0;
};

}  // namespace corvena::ui
