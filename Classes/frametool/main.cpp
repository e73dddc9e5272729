// stillcutter: serves the frames of one movie to the application over a named connection.
#include "Classes/frametool/TQStillcutter.h"

int main(int argc, char **argv) { return tq::stillcutterMain(argc, argv); }
