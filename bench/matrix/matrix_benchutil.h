// The main program of the matrix benchmarks that register their cases at
// run time: what BENCHMARK_MAIN does once the cases are registered.
#ifndef MATRIX_BENCHUTIL_H
#define MATRIX_BENCHUTIL_H

#include <benchmark/benchmark.h>

inline int RunRegisteredBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#endif
