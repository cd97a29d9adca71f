// The text splitter on texts a peer can send: a link followed by many closing
// parentheses, a long run of one-letter labels ("a.a.a."), and an ordinary
// message of the same length for comparison. Each size doubles the text, so a
// linear splitter doubles its time.
#include <benchmark/benchmark.h>

#include <QString>

#include "core/links/social_text.h"

namespace {

using corvena::links::LinkOrigins;
using corvena::links::SocialTextParser;

const SocialTextParser& parser() {
    static const SocialTextParser instance(
        LinkOrigins{QStringLiteral("https://corvena.example"), QStringLiteral("legacy.example")});
    return instance;
}

void split(benchmark::State& state, const QString& text) {
    for (auto _ : state) {
        auto parts = parser().split(text);
        benchmark::DoNotOptimize(parts);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size() * 2);
}

void BM_LinkThenClosingParentheses(benchmark::State& state) {
    split(state, QStringLiteral("https://example.com/a") + QString(state.range(0), u')'));
}
BENCHMARK(BM_LinkThenClosingParentheses)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Unit(benchmark::kMillisecond);

void BM_OneLetterLabels(benchmark::State& state) {
    split(state, QStringLiteral("a.").repeated(state.range(0) / 2));
}
BENCHMARK(BM_OneLetterLabels)->RangeMultiplier(2)->Range(10000, 80000)->Unit(benchmark::kMillisecond);

void BM_OrdinaryMessage(benchmark::State& state) {
    const QString sentence = QStringLiteral(
        "见面聊 @ann，资料在 https://example.com/docs/a?b=1 和 www.example.org，#周会 记得带上。 ");
    split(state, sentence.repeated(int(state.range(0) / sentence.size())));
}
BENCHMARK(BM_OrdinaryMessage)->RangeMultiplier(2)->Range(10000, 80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
