/*
 * Runs the registered benchmarks while a QCoreApplication is alive, returning 1 before any of them
 * starts if an argument is not recognised.
 */
#include "run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace corvena::bench {

int runBenchmarks(int argc, char** argv, const std::function<void()>& afterwards) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Empty by default, and calling an empty std::function would throw.
    if (afterwards) {
        afterwards();
    }
    return 0;
}

}  // namespace corvena::bench
