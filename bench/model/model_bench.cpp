// Reading message records from one JSON array of 10,000 server rows, against
// nlohmann's parse of the same text alone. The record layer should not cost
// more than the parse itself; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <QString>
#include <QUuid>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/model/chat_models.h"

namespace {

using corvena::BigInt;
using corvena::model::Json;
using namespace corvena::model;

constexpr int kRows = 10000;

const MediaHostRules kHosts{{QStringLiteral("media.example.net")}, QStringLiteral("bucket.cos.example.com")};

std::string uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string hex(int length, int seed) {
    static const char digits[] = "0123456789abcdef";
    std::string text(std::size_t(length), '0');
    for (int i = 0; i < length; ++i) {
        text[std::size_t(i)] = digits[(seed * 7 + i * 13) % 16];
    }
    return text;
}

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
    for (int i = 0; i < kRows; ++i) {
        Json row{{"id", uuid()},
                 {"chatId", chatId},
                 {"sequence", std::to_string(1000000000000LL + i)},
                 {"senderId", uuid()},
                 {"body", "消息 " + std::to_string(i) + " — see you at 9, bring the slides"},
                 {"createdAt", "2026-01-02T03:04:05.123456Z"}};
        if (i % 3 == 0) {
            row["attachment"] = attachmentRow(chatId, i);
        }
        if (i % 10 == 0) {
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

const std::string& messageText() {
    static const std::string text = messageArrayText();
    return text;
}

// The model's part of reading one row: its records, validated, in a Message.
Message readMessage(const Json& row) {
    Message::Fields fields;
    fields.id = QString::fromStdString(row.at("id").get<std::string>());
    fields.text = QString::fromStdString(row.at("body").get<std::string>());
    fields.createdAt = QString::fromStdString(row.at("createdAt").get<std::string>());
    fields.sequence = BigInt(row.at("sequence").get<std::string>());
    if (const auto it = row.find("attachment"); it != row.end()) {
        fields.attachment = MessageAttachment::fromJson(*it, kHosts);
    }
    if (const auto it = row.find("attachments"); it != row.end()) {
        for (const Json& item : *it) {
            fields.attachments.push_back(MessageAttachment::fromJson(item, kHosts));
        }
    }
    if (const auto it = row.find("reply"); it != row.end()) {
        fields.reply = MessageReply::fromJson(*it);
    }
    if (const auto it = row.find("call"); it != row.end()) {
        fields.call = MessageCallRecord::fromJson(*it);
    }
    return Message(std::move(fields));
}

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
    const Json parsed = Json::parse(messageText());
    for (auto _ : state) {
        std::vector<Message> messages;
        messages.reserve(parsed.size());
        for (const Json& row : parsed) {
            messages.push_back(readMessage(row));
        }
        benchmark::DoNotOptimize(messages);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                _seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
