// Reading message rows from one JSON array of 10,000 server rows with the
// repository's row reader, against nlohmann's parse of the same text alone.
// The record layer should not cost more than the parse itself; the ratio is
// printed at the end.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/chat/chat_preferences.h"
#include "core/model/chat_models.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"

namespace {

using corvena::model::Json;
using namespace corvena::model;
using corvena::repository::server::ChatRowReader;

// Used both to build the text and to count items per iteration, so the reported rate follows a
// change here.
constexpr int kRows = 10000;

// The first host is the one attachmentRow puts in its download URLs, so the two have to be changed
// together.
const MediaHostRules kHosts{{QStringLiteral("media.example.net")}, QStringLiteral("bucket.cos.example.com")};

std::string uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Repeatable hex text that needs no random source: seed 0 starts "0da7". Seeds that differ by a
// multiple of 16 give the same text, so neighbouring rows differ but the values are not unique.
std::string hex(int length, int seed) {
    static const char digits[] = "0123456789abcdef";
    std::string text(std::size_t(length), '0');
    for (int i = 0; i < length; ++i) {
        text[std::size_t(i)] = digits[(seed * 7 + i * 13) % 16];
    }
    return text;
}

// The hash is 64 digits long, the length of a SHA-256 in hex, and the file name is 32. The chat id
// in the URL is the same as in the chatId field.
Json attachmentRow(const std::string& chatId, int i) {
    const std::string file = hex(32, i);
    return Json{{"id", uuid()},
                {"chatId", chatId},
                {"name", "photo-" + std::to_string(i) + ".jpg"},
                {"kind", "image"},
                {"contentType", "image/jpeg"},
                {"sha256", hex(64, i)},
                {"downloadUrl", "https://media.example.net/chat/" + chatId + "/" + file + ".jpg"},
                {"byteSize", 100000 + i}};
}

// A chat page as the server sends it: texts, photos, albums, replies, calls.
std::string messageArrayText() {
    const std::string chatId = uuid();
    Json rows = Json::array();
    // The kinds overlap, since each test below stands alone. Of the 10,000 rows 3,334 have a
    // photo, 1,000 an album, 2,500 a reply and 500 a call; rows 0, 60, 120 and so on have all
    // four.
    for (int i = 0; i < kRows; ++i) {
        Json row{{"state", "local_server"},
                 {"id", uuid()},
                 {"chatId", chatId},
                 {"sequence", std::to_string(1000000000000LL + i)},
                 {"senderId", uuid()},
                 {"body", "消息 " + std::to_string(i) + " — see you at 9, bring the slides"},
                 {"createdAt", "2026-01-02T03:04:05.123456Z"}};
        if (i % 3 == 0) {
            row["attachment"] = attachmentRow(chatId, i);
        }
        if (i % 10 == 0) {
            // Seeds i + 1 and i + 2 make the two album photos differ from each other and from the
            // row's own photo.
            row["attachments"] = Json::array({attachmentRow(chatId, i + 1), attachmentRow(chatId, i + 2)});
        }
        if (i % 4 == 0) {
            row["reply"] = Json{{"messageId", uuid()},
                                {"senderId", uuid()},
                                {"displayName", "Ann"},
                                {"body", "earlier message"},
                                {"attachmentName", nullptr}};
        }
        if (i % 20 == 0) {
            row["call"] = Json{
                {"callId", uuid()}, {"kind", "video"}, {"outcome", "completed"}, {"durationSeconds", 125}};
        }
        rows.push_back(std::move(row));
    }
    return rows.dump();
}

// Built on first use and then kept. The ids in it are random, so building it twice would give the
// two benchmarks different texts.
const std::string& messageText() {
    static const std::string text = messageArrayText();
    return text;
}

// The repository's reader of message rows, with the state it reads against.
struct Reader {
    // Each member is built from those declared above it: the preferences file lies in the folder,
    // and the reader comes last because it is given the reading state and the chat preferences.
    Reader()
        : preferences(folder.filePath(QStringLiteral("preferences.json"))),
          chatPreferences(preferences, "chat_settings"),
          reader(reading, chatPreferences, QStringLiteral("bench-user"), kHosts) {}

    QTemporaryDir folder;
    corvena::PreferencesStore preferences;
    corvena::chat::ChatPreferences chatPreferences;
    corvena::repository::server::ChatReadingState reading;
    ChatRowReader reader;
};

// The baseline of the ratio. The time includes freeing the parsed tree, which happens at the end
// of each pass.
void BM_ParseOnly(benchmark::State& state) {
    const std::string& text = messageText();
    for (auto _ : state) {
        Json parsed = Json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state) {
    // Parsed once outside the timed loop, so the loop below measures only the step from JSON to
    // records.
    const Json parsed = Json::parse(messageText());
    Reader rows;
    // Every row must be one the reader accepts, or the time would be that of refusals.
    try {
        // An untimed trial pass over all rows. A row that throws ends the benchmark with the
        // reader's message instead of a misleading time.
        for (const Json& row : parsed) {
            rows.reader._messageFromJson(row);
        }
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    for (auto _ : state) {
        std::vector<Message> messages;
        // Room for all rows is taken up front, so the vector does not grow and move records while
        // it is being filled. Freeing the records is part of the time, as freeing the tree is in
        // BM_ParseOnly.
        messages.reserve(parsed.size());
        for (const Json& row : parsed) {
            messages.push_back(rows.reader._messageFromJson(row));
        }
        benchmark::DoNotOptimize(messages);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Takes plain iteration runs and passes over aggregates such as a mean, then lets the base
    // class print its usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                // The time is in the benchmark's own unit. Both benchmarks use milliseconds, so
                // the two values can be divided as they are.
                _seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints nothing unless both benchmarks ran, for example when a filter left one out. A parse
    // of 40 ms and a read of 30 ms print 0.75.
    void printRatio() const {
        const auto parse = _seconds.find("BM_ParseOnly");
        const auto read = _seconds.find("BM_ReadRecords");
        if (parse != _seconds.end() && read != _seconds.end() && parse->second > 0) {
            std::printf("record layer / parse = %.2f (%d message records, %zu bytes)\n",
                        read->second / parse->second, kRows, messageText().size());
        }
    }

private:
    std::map<std::string, double> _seconds;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of argv, so whatever is left for the next check is a
    // mistyped or unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to come after the run, because the reporter's times are filled in while the benchmarks
    // report.
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
