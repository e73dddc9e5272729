#pragma once
// The process's memory as the kernel counts it, for the open's memory figures.
#include <cstdlib>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB ("VmRSS": resident now, "VmHWM": the peak).
inline double statusKB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr);
    return 0;
}
