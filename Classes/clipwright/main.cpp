// clipwright: makes posters, attributes and mini movies for the movie cache.
#include "Classes/clipwright/TQClipwright.h"

int main(int argc, char **argv) { return tq::clipwright::clipwrightMain(argc, argv); }
