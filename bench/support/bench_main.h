#pragma once

#include <QtGlobal>

#include <benchmark/benchmark.h>

// Runs the benchmarks the command line picks, after the program has made its
// application object and whatever the benchmarks share. 1 for an argument
// Google Benchmark does not know.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Benchmarks that draw windows draw them off screen unless told otherwise.
inline void drawOffScreenUnlessTold()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
