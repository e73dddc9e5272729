#pragma once
// Decodes a sound stream of a container (the main one unless told) into interleaved float PCM at a chosen rate and
// channel count, optionally through atempo so that rate changes keep the pitch. Sound is placed at its timestamps:
// a gap between packets is played as silence and sound stamped over what was already played is dropped, so that
// a movie whose sound has holes (screen and broadcast recordings) stays in sync after them. Internal.
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/FilterGraphLibrary.h"

#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

namespace tq::media {

class AudioDecoder {
public:
    ~AudioDecoder();
    // The sound stream of that index, or the main one for kMainSoundStream.
    static constexpr int kMainSoundStream = -1;
    static std::unique_ptr<AudioDecoder> open(const MediaSource &source, QString *error, int streamIndex = kMainSoundStream);
    static std::unique_ptr<AudioDecoder> open(std::unique_ptr<FormatInput> input, QString *error,
                                              int streamIndex = kMainSoundStream);

    // Output format; tempo 1 is plain resampling, any other value runs atempo (pitch kept).
    bool configure(int sampleRate, int channels, double tempo = 1.0);
    // Output continues exactly at movie time t (seconds).
    bool seek(double t);
    // Up to frames frames of interleaved float; fewer only at the end, -1 at an error (a read
    // that fails midway included, so that it never passes for the end).
    int64_t read(float *out, int64_t frames, QString *error);

    int sampleRate() const { return myRate; }
    int channels() const { return myChannels; }
    double tempo() const { return myTempo; }
    int sourceSampleRate() const { return myCodec->sample_rate; }
    int sourceChannels() const { return myCodec->ch_layout.nb_channels; }
    double duration() const; // seconds, 0 when unknown
    double endTime() const { return mySoundStart + duration(); } // movie time; the start when unknown
    const FormatInput &input() const { return *myInput; }

private:
    AudioDecoder() = default;
    void findFirstPresentedTime();   // at open; leaves the input at its start
    bool rewindToFirstPacket();
    // The decoder's own steps; a flush that would keep samples still to skip opens it afresh.
    int sendPacket();   // myPacket, which it unrefs
    int receiveFrame(); // into myDecoded
    void flushDecoder();
    bool produce(QString *error); // appends to myPending; false at the end or an error
    // The steps of produce: the resampler's and atempo's last samples once the decoder is
    // drained (true when that gave samples), a decoded frame converted into myPending (false at
    // an error), and the next packet into the decoder (false at an error).
    bool flushAtEnd();
    bool convertDecoded(QString *error);
    bool feedPacket(int &failedPackets, QString *error);
    PacketRead readPacket(QString *error); // the packet looked at ahead first
    void keepToTheRun();                   // a lone stamp far ahead of the others is damage
    void forgetTheRun();                   // at a seek
    bool resetPipeline();
    bool makeTempoGraph();
    // A gap before the decoded frame: what the resampler and atempo hold is delivered, the gap
    // is owed as silence, and the frame waits in myHeldFrame until the silence is read.
    void holdAfterGap(double frameTime);
    void deliverSilence(int64_t frames);
    // The resampler for frames of this layout, format and rate (streams may change them midway).
    bool openResampler(const AVChannelLayout &layout, int format, int rate);
    bool resamplerTakes(const AVFrame *frame) const;
    int drainResampler(); // the samples it still holds, into myScratch
    void deliver(int converted); // myScratch's first converted frames, past any discard
    void append(const float *data, int frames);
    bool pushTempo(const float *data, int frames); // frames 0 flushes

    std::unique_ptr<FormatInput> myInput;
    AVStream *myStream = nullptr;
    CodecPtr myCodec;
    PacketPtr myPacket;
    PacketPtr myAheadPacket;              // read to judge a stamp ahead of the others
    bool myHaveAhead = false;
    PacketRead myAheadRead = PacketRead::Ended;
    QString myAheadError;
    int64_t myRunEnd = AV_NOPTS_VALUE;    // stream time where the packets so far end
    int64_t myLastPacketLength = 0;
    FramePtr myDecoded;
    SwrContext *myResampler = nullptr;
    AVChannelLayout myInLayout{}; // what the resampler takes
    int myInFormat = AV_SAMPLE_FMT_NONE;
    int myInRate = 0;
    AVFilterGraph *myGraph = nullptr;
    AVFilterContext *myTempoSource = nullptr;
    AVFilterContext *myTempoSink = nullptr;
    int myRate = 44100;
    int myChannels = 2;
    double myTempo = 1.0;
    double myOrigin = 0;      // stream time (seconds) of the movie's time 0, shared with its picture
    double mySoundStart = 0;  // movie time of the first sample shown
    int64_t myFirstPacketTime = AV_NOPTS_VALUE;   // stream time of the first packet
    std::vector<float> myPending;
    size_t myPendingOffset = 0;
    std::vector<float> myScratch;
    double myDiscardUntil = -1; // drop output before this movie time (after a seek)
    double myOutputTime = -1;   // movie time of the next resampled frame, -1 until known
    double myNextInputTime = -1; // movie time the next decoded frame should start at, by the samples so far
    int64_t mySilenceFrames = 0; // output frames of silence owed before the held frame
    FramePtr myHeldFrame;        // the frame after a gap, converted once the silence is read
    double myLongestFrameSeconds = 0; // of the frames decoded so far
    bool myTrimmingOverlap = false;   // an overlap beyond the slack is being dropped
    int64_t myTempoPts = 0;
    bool myInputEnded = false;
    bool myDecoderEnded = false;
    bool myFlushed = false;
    bool myFailed = false;
    bool mySkipPending = false; // a packet said to skip samples and no frame has come out since
};

} // namespace tq::media
