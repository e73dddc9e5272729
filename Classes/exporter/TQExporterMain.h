#pragma once
// Reelbinder, the exporter: started by the main application with "-NSOpen" and the absolute
// path of a saved document, which it exports into a movie; it quits when its window closes.
namespace tq {

// Exit statuses: a wrong command line, and a document that cannot be opened.
constexpr int kExporterUsageExitStatus = 64;
constexpr int kExporterOpenFailureExitStatus = 66;

int exporterMain(int argc, char **argv);

} // namespace tq
