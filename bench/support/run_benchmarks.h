#pragma once

#include <functional>

namespace corvena::bench {

// Runs the benchmarks named on the command line inside a QCoreApplication,
// then `afterwards` (a benchmark's summary, such as its ratio to a reference).
int runBenchmarks(int argc, char** argv, const std::function<void()>& afterwards = {});

}  // namespace corvena::bench
