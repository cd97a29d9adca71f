// libFuzzer entry for the realtime link: an input is one server frame as the
// socket hands it over (UTF-8 text). It goes through the client's frame
// checks and, when they pass, through the repository's event handling over
// a state that knows one direct and one group chat; nothing may crash, and
// an event that fails a check is answered with a resynchronisation.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/api/realtime/realtime_frame.h"
#include "core/chat/chat_preferences.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/realtime_events.h"
#include "core/storage/preferences_store.h"

namespace {

using namespace corvena;
using namespace corvena::repository::server;

// Timers are never fired: a wait for an own encrypted message stays pending.
class IdleTimers final : public api::TimerSource {
public:
    std::unique_ptr<api::TimerHandle> start(std::chrono::milliseconds, bool, std::function<void()>) override {
        return std::make_unique<api::TimerHandle>();
    }
};

const QString kDirectChat = QStringLiteral("3f2b8c1e-5d4a-4b7c-9e1f-2a3b4c5d6e7f");
const QString kGroupChat = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

struct World {
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    chat::ChatPreferences chatPreferences{preferences, "chat_settings"};
};

World& world() {
    static int argc = 1;
    static char name[] = "realtime_frame_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static World instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& shared = world();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<api::RealtimeFrame> frame = api::readRealtimeFrame(text);
    if (!frame) {
        return 0;
    }
    ChatReadingState state;
    state._chatKinds.insert(kDirectChat, QStringLiteral("direct"));
    state._chatKinds.insert(kGroupChat, QStringLiteral("group"));
    CollectionState collections;
    collections._knownChats = {kDirectChat, kGroupChat};
    ChatRowReader reader(state, shared.chatPreferences, QStringLiteral("u1"),
                         model::MediaHostRules{{QStringLiteral("media.corvena.example")}, QString()});
    int resyncs = 0;
    RealtimeEventHooks hooks;
    hooks.requestResync = [&resyncs](std::optional<QStringList>) { ++resyncs; };
    RealtimeEvents events(reader, collections, QStringLiteral("u1"), std::make_shared<IdleTimers>(),
                          std::move(hooks));
    events._onRealtimeEvent(frame->value);  // never throws
    events.dispose();
    return 0;
}
