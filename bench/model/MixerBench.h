#pragma once
// The audio mixer against the media layer's own mixdown (MixerBench.cpp).

struct MixerFigures {
    double mixerSeconds = 0;     // the mixer filling a movie and that movie's sound rendered
    double mixdownSeconds = 0;   // the same clips as tracks with envelopes, rendered directly
    double relativeError = 0;    // RMS of the difference over RMS of the mixdown
};

MixerFigures mixerVsMixdown();
