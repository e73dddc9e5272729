// Reelbinder: exports a saved document into a movie.
#include "Classes/exporter/TQExporterMain.h"

int main(int argc, char **argv) { return tq::exporterMain(argc, argv); }
