#pragma once
// The quick mode of the benchmarks (SCENIRA_BENCH_QUICK set and not "0", as scripts/test runs
// them): a few steps on small sizes through the same code paths, so that a benchmark that
// breaks fails the run. Its figures are not to be judged.
#include <cstdlib>
#include <cstring>

inline bool benchQuick()
{
    const char *value = std::getenv("SCENIRA_BENCH_QUICK");
    return value && *value && std::strcmp(value, "0") != 0;
}

// `full` in a full run, `quick` in a quick one.
template <typename T>
T benchSize(T full, T quick)
{
    return benchQuick() ? quick : full;
}
