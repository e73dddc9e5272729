#pragma once
// Small media files made with libavcodec for the media tests: flat grey frames whose level tells
// the frame's index, and a sine tone. Shared by every test of the media layer.
#include "Platform/Base/Error.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tq::testmedia {

struct Options {
    QString container = QStringLiteral("mov"); // muxer name
    QString videoCodec = QStringLiteral("mpeg4"); // empty: no video
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 10;
    int fpsDen = 1;                 // frames per second fps/fpsDen (30000/1001: 29.97)
    int gop = 5;
    int bFrames = 0;                // mov cuts the last frame of B-frame streams; use matroska
    bool interlaced = false;
    // Variable rate: frames after this index are shown gapFrames frame lengths later.
    int gapAfterFrame = -1;
    int gapFrames = 0;
    int videoDelayFrames = 0;       // every frame stamped this many frame lengths later
    int rotation = 0;               // degrees clockwise, written as a display matrix
    int sarNum = 1, sarDen = 1;     // sample aspect ratio
    QString audioCodec = QStringLiteral("pcm_s16le"); // empty: no sound
    int sampleRate = 8000;
    int channels = 1;
    double toneHz = 440;
    double toneStart = 0;           // seconds of silence before the tone
    double amplitude = 0.5;
    double audioSeconds = -1;       // -1: as long as the video (or 1 s without video)
    // Clicks: one millisecond at full level at these times of the sound as written (on top of
    // the tone; an amplitude of 0 leaves only the clicks).
    std::vector<double> clickTimes;
    // A hole in the sound's timestamps: packets from this time of the sound as written on are
    // stamped soundGapSeconds later (a negative gap stamps them over the sound before).
    double soundGapAfter = -1;
    double soundGapSeconds = 0;
    // One stamp of the sound far off: the packet holding this time of the sound as written is
    // shown soundStraySeconds later, the packets around it where they were.
    double soundStrayAt = -1;
    double soundStraySeconds = 0;
    bool encrypt = false;           // protect the samples (mp4 with H.264 and AAC only)
    bool coverArt = false;
    bool fragmented = false;        // mov/mp4: fragments at each keyframe (each one's data found from its own header), no sample table
    bool indexInFront = false;      // mov/mp4: the sample table before the samples          // a PNG attached as cover art (mov, mp4, ipod, mp3 muxers)
    // Benchmarks: a moving noisy texture around the grey index block in the middle, so that
    // encoders produce real work for decoders; encoder threads (0: automatic), x264 preset and
    // bit rate (0: the encoder's default).
    bool textured = false;
    // Frames only in the darkest grey levels (the levels repeat sooner): pictures that still
    // show where they darken a light background rather than cover it.
    bool darkFrames = false;
    int threads = 1;
    QString preset = QStringLiteral("ultrafast");
    int64_t videoBitRate = 0;
};

// Writes the movie; false with the reason on failure.
bool writeMovie(const QString &path, const Options &options, tq::Error *error = nullptr);
// The bytes of such a movie (written to a temporary file and read back).
QByteArray movieBytes(const Options &options);

// The movie at from played times times in a row, written to to without decoding (packets copied
// with shifted times). Every stream is cut to the length of the first video stream (or of the
// first stream); the movie must start with a keyframe.
bool writeRepeatedMovie(const QString &from, const QString &to, int times, tq::Error *error = nullptr);

// The streams of every movie of from, in order, as the tracks of one movie written to to (the
// muxer chosen by its name), copied without decoding.
bool writeMergedMovie(const QStringList &from, const QString &to, tq::Error *error = nullptr);

// Recordings of these lengths (seconds) joined end to end, the stamps of each starting again as
// they were written (camcorder transport streams put together; for fragmented MP4, the fragments
// of each after the first one's header): otherwise as options, with clicks every
// kRecordingClickSpacing from kRecordingClickStart of each. Each recording's own bytes go to
// recordings; empty on failure.
constexpr double kRecordingClickStart = 0.25, kRecordingClickSpacing = 0.5;
QByteArray joinedRecordings(const Options &options, const std::vector<double> &seconds, std::vector<QByteArray> *recordings);

// The movie from start seconds on, cut as ffmpeg cuts without decoding (`ffmpeg -ss start -i from
// -c copy`, in the muxer named format): every stream copied from the keyframe before the cut, an
// edit list starting inside the samples. Needs the ffmpeg program.
bool writeStreamCopyCut(const QString &from, const QString &to, double start, const QString &format,
                        tq::Error *error = nullptr);

// Damaged stamps. An MPEG transport stream whose sound is stamped by seconds more from the time
// from of the sound on (each PES header's times; negative: the stamps jump back).
QByteArray withTransportSoundShifted(QByteArray ts, double from, double by);
// A fragmented MPEG-4 movie whose fragments from the time from on (at most count of them, -1 for
// all) are stamped by seconds more (each track fragment's decode time), of the tracks of that
// handler ("soun", "vide"; empty for every track).
QByteArray withFragmentsShifted(QByteArray mp4, double from, double by, const QByteArray &handler, int count = -1);

// An MPEG-4 movie's bytes with every duration it states made 0: the movie's, each track's and
// media's, each edit's and each sample's (its sample table kept otherwise).
QByteArray withoutDurations(QByteArray mp4);

// The same with the sample table kept: the movie's, each track's, media's and edit's duration 0.
QByteArray withoutStatedDurations(QByteArray mp4);

// Other programs that make test files (ffmpeg, mkvmerge, gst-launch-1.0): whether one is
// installed, and a run of it, false with what it said when it fails.
bool hasProgram(const QString &program);
bool runProgram(const QString &program, const QStringList &arguments, tq::Error *error = nullptr);

// A PDF of pages in the given colours, 200 x 100 points each.
bool writePagesPdf(const QString &path, const QList<QColor> &colours);

// A container whose video stream claims a frame of width x height with a few junk packets.
bool writeClaimedFrameSizeMovie(const QString &path, int width, int height);

// The times (seconds from the first sample) where clicks begin in interleaved sound: a sample
// of one channel above the level after at least 50 ms below it.
std::vector<double> clickOnsets(const float *samples, int64_t frames, int channels, int sampleRate, float level = 0.3f);

// Luma level of frame i, and the index a decoded grey RGB level stands for (-1 when none).
int lumaOfFrame(int index);
int frameIndexOfGrey(int grey);

// Runs the main thread's event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()> &condition, int milliseconds = 10000);

} // namespace tq::testmedia
