// The main of benchmarks that need a Qt event loop's application object and nothing else.
#include "run_benchmarks.h"

int main(int argc, char** argv) {
    return corvena::bench::runBenchmarks(argc, argv);
}
