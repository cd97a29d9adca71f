// The chat list at 1,000 and 5,000 chats: building its model from the
// repository, and one new message in the oldest chat, which moves that row to
// the top (the rows are read again from the repository, as on every change,
// and the model applies the difference). Each case reports the time per
// operation and the process's peak resident size; the cases run smallest
// first so the peak of the larger one is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QSet>

#include "repository/probe_repository.h"
#include "ui/shell/chat_list_model.h"

namespace {

using namespace corvena;
using model::ChatPreview;

// A repository that only holds chats, a tenth of them pinned and muted.
class ListRepository final : public corvena::testing::ProbeRepository {
public:
    QList<ChatPreview> list;
    QSet<QString> pinned;
    QSet<QString> muted;

    QList<ChatPreview> chats() const override { return list; }
    bool isChatPinned(const QString& id) const override { return pinned.contains(id); }
    bool isChatMuted(const QString& id) const override { return muted.contains(id); }
};

ChatPreview chatAt(int n, const QString& preview) {
    ChatPreview::Fields fields;
    fields.id = QStringLiteral("chat-%1").arg(n);
    fields.title = QStringLiteral("会话 %1").arg(n);
    fields.initials = QStringLiteral("会");
    fields.preview = preview;
    fields.time = QStringLiteral("10:%1").arg(n % 60, 2, 10, QLatin1Char('0'));
    fields.kind = n % 3 == 0 ? QStringLiteral("group") : QStringLiteral("direct");
    if (fields.kind == u"direct") {
        fields.peerId = QStringLiteral("user-%1").arg(n);
    }
    fields.unreadCount = n % 7;
    return ChatPreview(std::move(fields));
}

void fill(ListRepository& repository, int count) {
    for (int n = 0; n < count; ++n) {
        repository.list.append(chatAt(n, QStringLiteral("第 %1 条消息，明天见").arg(n)));
        if (n % 10 == 5) {
            repository.pinned.insert(repository.list.back().id());
            repository.muted.insert(repository.list.back().id());
        }
    }
}

// What the panel does on every repository change without a filter.
std::vector<ui::ChatListRow> rowsOf(ListRepository& repository) {
    std::vector<ui::ChatListRow> rows;
    const QList<ChatPreview> ordered = ui::chat_list::orderedChats(repository);
    rows.reserve(std::size_t(ordered.size()));
    for (const ChatPreview& chat : ordered) {
        rows.push_back(ui::ChatListRow::of(repository, chat));
    }
    return rows;
}

void report(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kb"] = double(usage.ru_maxrss);
}

void buildModel(benchmark::State& state) {
    ListRepository repository;
    fill(repository, int(state.range(0)));
    for (auto _ : state) {
        ui::ChatListModel model;
        model.update(rowsOf(repository));
        benchmark::DoNotOptimize(model.rowCount());
    }
    report(state);
}

void moveOnNewMessage(benchmark::State& state) {
    const int count = int(state.range(0));
    ListRepository repository;
    fill(repository, count);
    ui::ChatListModel model;
    model.update(rowsOf(repository));
    int moves = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&moves] { ++moves; });
    int serial = 0;
    for (auto _ : state) {
        // The oldest unpinned chat gets a message and leads the repository's list.
        state.PauseTiming();
        ChatPreview last = repository.list.takeLast();
        while (repository.pinned.contains(last.id())) {
            repository.list.prepend(last);
            last = repository.list.takeLast();
        }
        repository.list.prepend(chatAt(last.id().mid(5).toInt(), QStringLiteral("新消息 %1").arg(++serial)));
        state.ResumeTiming();
        model.update(rowsOf(repository));
    }
    if (moves < int(state.iterations())) {
        state.SkipWithError("a new message did not move its row");
    }
    report(state);
}

void applyMoveOnly(benchmark::State& state) {
    const int count = int(state.range(0));
    ListRepository repository;
    fill(repository, count);
    ui::ChatListModel model;
    std::vector<ui::ChatListRow> rows = rowsOf(repository);
    model.update(rows);
    for (auto _ : state) {
        state.PauseTiming();
        ui::ChatListRow row = rows.back();
        rows.pop_back();
        row.preview = QStringLiteral("新消息");
        rows.insert(rows.begin(), row);
        state.ResumeTiming();
        model.update(rows);
    }
    report(state);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const int count : {1000, 5000}) {
        benchmark::RegisterBenchmark("BuildChatListModel", buildModel)
            ->Arg(count)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("NewMessageMovesRow", moveOnNewMessage)
            ->Arg(count)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("ModelMoveOnly", applyMoveOnly)
            ->Arg(count)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
