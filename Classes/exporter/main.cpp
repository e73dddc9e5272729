// Reelbinder: exports a saved document into a movie.
#include "Classes/exporter/TQExporterMain.h"

#if defined(SCENIRA_SANITIZED)
// Under AddressSanitizer the exporter records whole stacks for its allocations: Mesa, which it
// loads to render, unloads its driver before the leak report, and a fast-unwound stack that
// ends in the unloaded driver names no function the leak suppressions could match.
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

int main(int argc, char **argv) { return tq::exporterMain(argc, argv); }
