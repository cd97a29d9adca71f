// Applying "message.created" events to one open chat, and opening a chat that
// already holds every message, at 1,000 and 10,000 messages. Each case reports
// the time per message and the process's peak resident size; the cases run
// smallest first so the peak of the larger one is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "core/api/timer_source.h"
#include "core/chat/chat_preferences.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_message_views.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/realtime_events.h"
#include "core/storage/preferences_store.h"

namespace {

using namespace corvena;
using repository::server::Json;

const QString kChat = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
// Uses kChat, so it must stay below it: objects at namespace scope in one file are initialised in
// the order they are defined.
const Json kChatRow{
    {"id", kChat.toStdString()}, {"title", "Chat"}, {"kind", "group"}, {"updatedAt", "2026-01-02T10:00:00Z"}};

// n runs from 1 to count, so event and message ids never repeat, and the sequence, sent as a
// decimal string, rises with n: the third event has e3, m3 and 1000000000003. All messages share
// one createdAt, so time cannot tell them apart.
std::vector<Json> createdEvents(int count) {
    std::vector<Json> events;
    events.reserve(std::size_t(count));
    for (int n = 1; n <= count; ++n) {
        events.push_back(Json{{"type", "message.created"},
                              {"id", "e" + std::to_string(n)},
                              {"chat", kChatRow},
                              {"message",
                               {{"state", "local_server"},
                                {"id", "m" + std::to_string(n)},
                                {"chatId", kChat.toStdString()},
                                {"senderId", "u2"},
                                {"body", "message " + std::to_string(n) + " — see you at 9"},
                                {"createdAt", "2026-01-02T13:07:00Z"},
                                {"sequence", std::to_string(1000000000000LL + n)}}}});
    }
    return events;
}

// One account's in-memory chat state with the event applier and the views
// wired as the repository wires them.
struct Account {
    explicit Account(const QString& folder)
        : preferences(folder + QStringLiteral("/preferences.json")),
          chatPreferences(preferences, "choices"),
          reader(reading, chatPreferences, QStringLiteral("me"), {}),
          views(reading, collections),
          events(reader, collections, QStringLiteral("me"), api::TimerSource::qt(), hooks(*this)) {
        // Both benchmarks get an account whose chat is already known and open before the first
        // event is applied.
        collections._knownChats.insert(kChat);
        views.openChat(kChat);
    }

    // Called while `events` is still being constructed, so it only captures the reference and
    // touches no member. The lambda keeps that reference, so an Account must not be moved or
    // copied while its events are in use.
    static repository::server::RealtimeEventHooks hooks(Account& account) {
        repository::server::RealtimeEventHooks h;
        h.markHistoryDirty = [&account](const QString& chatId) {
            account.views.invalidate(chatId);
            account.reading._visibleMessages.remove(chatId);
        };
        return h;
    }

    // Members are constructed in this order, whatever the initialiser list says. The reader, views
    // and events take members declared above them, so moving one up would hand it an unconstructed
    // object.
    PreferencesStore preferences;
    chat::ChatPreferences chatPreferences;
    repository::server::ChatReadingState reading;
    repository::server::CollectionState collections;
    repository::server::ChatRowReader reader;
    repository::server::ChatMessageViews views;
    repository::server::RealtimeEvents events;
};

void reportPerMessage(benchmark::State& state, int messages) {
    // The rate is messages times iterations over the measured time, and kInvert turns it into
    // seconds per message: 1,000 messages in 10 iterations over 0.5 s give 20,000 per second,
    // shown as 50 µs.
    state.counters["per_message"] =
        benchmark::Counter(double(messages) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // ru_maxrss is a high-water mark for the whole process and never falls, so OpenChat also
    // reports any higher peak left by the ApplyMessageCreated run before it.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kb"] = double(usage.ru_maxrss);
}

void applyCreatedEvents(benchmark::State& state) {
    const int count = int(state.range(0));
    const auto events = createdEvents(count);
    QTemporaryDir folder;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from an empty account, since the same events are applied again;
        // building it is kept out of the measured time.
        auto account = std::make_unique<Account>(folder.path());
        state.ResumeTiming();
        for (const auto& event : events) {
            account->events._onRealtimeEvent(event);
        }
        state.PauseTiming();
        if (account->reading._messagesByChat.value(kChat).size() != count) {
            state.SkipWithError("not every event was applied");
        }
        // Destroyed while timing is paused, so freeing thousands of messages does not count as
        // applying them.
        account.reset();
        state.ResumeTiming();
    }
    reportPerMessage(state, count);
}

void openLargeChat(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir folder;
    Account account(folder.path());
    // The chat is filled once, before the loop, so only the openings are timed.
    for (const auto& event : createdEvents(count)) {
        account.events._onRealtimeEvent(event);
    }
    for (auto _ : state) {
        // A new message since the last opening: the visible list is rebuilt.
        account.reading._messageRevisions[kChat] += 1;
        account.views.openChat(kChat);
        const auto visible = account.views.messagesFor(kChat);
        benchmark::DoNotOptimize(visible.size());
    }
    // Checked after the loop, so a list holding only part of the chat fails the case instead of
    // passing as a fast one.
    if (account.views.messagesFor(kChat).size() != count) {
        state.SkipWithError("the open chat does not show every message");
    }
    reportPerMessage(state, count);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Benchmarks run in the order registered: both cases at 1,000, then both at 10,000.
    for (const int count : {1000, 10000}) {
        benchmark::RegisterBenchmark("ApplyMessageCreated", applyCreatedEvents)
            ->Arg(count)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("OpenChat", openLargeChat)->Arg(count)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
