/*
 * Runs whole exports and checks them from three sides: the result code, the times asked of the
 * frame source, and what a read-back of the written file reports. A test opens a component by its
 * four-character subtype, may change its settings, adds generated video and sound sources, and
 * then exports to a temporary folder. Settings and sources go in before the export call, which
 * pulls frames and sound through the callbacks. Those callbacks point into local objects of the
 * test, so these have to outlive the export.
 */
#include "ExportTestSupport.h"

#include <QFileInfo>
#include <csignal>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <thread>

using namespace tq;
using namespace tq::test;

namespace {

// Records the progress messages in order and can cancel from inside the callback. The returned
// function holds this object's address, so the object must not move or go away while the component
// may still call it.
struct Progress {
    std::vector<int> messages;
    // Counts from 1; -1 matches no count and so leaves the export running.
    int cancelAtUpdate = -1;
    ExportProgressProc proc()
    {
        return [this](int message, FourCharCode, int32_t percent) -> int16_t {
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 0x10000);
            messages.push_back(message);
            // The message just pushed is included, so with cancelAtUpdate at 5 the fifth update
            // returns the cancel code. Open and close messages return 0 whatever the count.
            const int updates = int(std::count(messages.begin(), messages.end(), int(ExportProgressUpdate)));
            return message == ExportProgressUpdate && updates == cancelAtUpdate ? ResultCode::UserCancelled : 0;
        };
    }
};

} // namespace

TEST(ExportFromProcedures, H264AtNTSCRateKeepsExactFrameTimesAndScalesOddSizesToEven)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ntsc.mp4");
    auto component = openComponent("mpg4");
    ExportSettings s = component->settings();
    // Given as the rounded decimal, while the checks below expect the exact ratio 30000/1001.
    s.frameRate = 29.97;
    EXPECT_EQ(component->setSettingsFromAtomContainer(s.toAtomContainer()), 0);
    FrameSource frames;
    frames.width = 321;
    frames.height = 241;
    frames.seconds = 4.0;
    Progress progress;
    component->setProgressProc(progress.proc());
    ASSERT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    ASSERT_EQ(component->addSoundDataSource(std::make_shared<ToneSource>(4.0)), 0);
    ASSERT_EQ(component->exportFromProceduresToFile(path), 0) << component->lastError().localizedDescription().toStdString();

    // 4 s at 30000/1001 fps: frames 0..119; frame i asked for at i * 20.02 units, rounded, never
    // accumulated.
    ASSERT_EQ(frames.requested.size(), 120u);
    EXPECT_EQ(frames.requested[1], 20);
    // This frame tells exact times from accumulated ones: adding a rounded step of 20 would give
    // 1000 here instead of 50 * 20.02 = 1001.
    EXPECT_EQ(frames.requested[50], 1001);
    EXPECT_EQ(frames.requested[119], 2382);   // 119 * 20.02 = 2382.38
    EXPECT_EQ(progress.messages.front(), ExportProgressOpen);
    EXPECT_EQ(progress.messages.back(), ExportProgressClose);
    EXPECT_EQ(std::count(progress.messages.begin(), progress.messages.end(), int(ExportProgressUpdate)), 120);

    const MovieFacts facts = readMovie(path);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.video.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(facts.video.width, 320) << "scaled to the even size below, never padded";
    EXPECT_EQ(facts.video.height, 240);
    // Cross-multiplied, so the ratio is compared exactly and need not be in lowest terms.
    EXPECT_EQ(facts.video.realFrameRate.num * 1001, facts.video.realFrameRate.den * 30000);
    EXPECT_EQ(facts.video.packets, 120);
    // 120 whole frames would last 120 * 1001 / 30000 = 4.004 s; the tolerance is tight enough to
    // notice those 4 ms.
    EXPECT_NEAR(facts.video.duration, 4.0, 1e-4) << "the last of 120 frames is cut at the end of the 4 s";
    EXPECT_TRUE(facts.sound.present);
    EXPECT_EQ(facts.sound.codec, AV_CODEC_ID_AAC);
    // The tone is generated at 44100 Hz and the test sets no sample rate, so this also shows that
    // the sound was converted.
    EXPECT_EQ(facts.sound.sampleRate, 48000);
    // AAC comes in packets of 1024 samples, about 21 ms at 48000 Hz, so the length cannot be held
    // as tightly as the video's.
    EXPECT_NEAR(facts.sound.duration, 4.0, 0.05);
    EXPECT_NEAR(facts.duration, 4.0, 0.05);
}

TEST(ExportFromProcedures, RateFromTheFramesWhenNothingElseGivesIt)
{
    // The settings leave the rate to the source, which answers no 'frat': the duration per
    // sample of the first frame (24 units of 600: 25 fps) sets it.
    QTemporaryDir dir;
    auto component = openComponent("mpg4");
    FrameSource frames;
    // With 0 the property callback answers an error for the frame rate.
    frames.frameRateFixed = 0;
    frames.durationPerSample = 24;
    frames.seconds = 2.0;
    EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    ASSERT_EQ(component->exportFromProceduresToFile(dir.filePath("rate.mp4")), 0) << component->lastError().localizedDescription().toStdString();
    // 2 s are 1200 units of 600, and 1200 / 24 gives 50 frames.
    ASSERT_EQ(frames.requested.size(), 50u);
    EXPECT_EQ(frames.requested[1], 24);
    const MovieFacts facts = readMovie(dir.filePath("rate.mp4"));
    EXPECT_EQ(facts.video.frameRate.num, 25 * facts.video.frameRate.den);
    EXPECT_EQ(facts.video.packets, 50);
}

TEST(ExportFromProcedures, WritesEveryEncoderOfTheQuickTimeComponent)
{
    // Each row is one export that pairs a video codec with a sound format. The three sound formats
    // come up twice each, beside different video codecs.
    const struct { FourCharCode video; AVCodecID videoId; FourCharCode sound; AVCodecID soundId; } cases[] = {
        {kCodecH264, AV_CODEC_ID_H264, kSoundFormatAAC, AV_CODEC_ID_AAC},
        {kCodecMPEG4, AV_CODEC_ID_MPEG4, kSoundFormatPCM, AV_CODEC_ID_PCM_S16LE},
        {kCodecProRes, AV_CODEC_ID_PRORES, kSoundFormatALAC, AV_CODEC_ID_ALAC},
        {kCodecMotionJPEG, AV_CODEC_ID_MJPEG, kSoundFormatAAC, AV_CODEC_ID_AAC},
        {kCodecPNG, AV_CODEC_ID_PNG, kSoundFormatPCM, AV_CODEC_ID_PCM_S16LE},
        {kCodecAnimation, AV_CODEC_ID_QTRLE, kSoundFormatALAC, AV_CODEC_ID_ALAC},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        auto component = openComponent("MooV");
        ExportSettings s = component->settings();
        s.videoCodec = c.video;
        s.soundFormat = c.sound;
        // The source itself answers 25 fps, which would make 20 frames of 0.8 s. The 8 packets
        // expected below show that the rate in the settings wins.
        s.frameRate = 10;
        s.sampleRate = 44100;
        ASSERT_EQ(component->setSettingsFromAtomContainer(s.toAtomContainer()), 0);
        FrameSource frames;
        frames.seconds = 0.8;
        EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
        // Mono at 22050 Hz on purpose: the file must come out as stereo at 44100 Hz, so both the
        // rate and the channel count are converted.
        EXPECT_EQ(component->addSoundDataSource(std::make_shared<ToneSource>(0.8, 22050, 1)), 0);
        // Codes shorter than four letters are padded with spaces, which are trimmed from the file
        // name.
        const QString path = dir.filePath(fourCharCodeString(c.video).trimmed() + ".mov");
        ASSERT_EQ(component->exportFromProceduresToFile(path), 0) << component->lastError().localizedDescription().toStdString();
        const MovieFacts facts = readMovie(path);
        EXPECT_EQ(facts.video.codec, c.videoId) << fourCharCodeString(c.video).toStdString();
        EXPECT_EQ(facts.video.packets, 8);
        EXPECT_EQ(facts.sound.codec, c.soundId);
        EXPECT_EQ(facts.sound.sampleRate, 44100);
        EXPECT_EQ(facts.sound.channels, 2);
    }
}

// Stops the export in four ways and expects the closing message, a file that opens, and the frames
// delivered up to that point.
TEST(ExportFromProcedures, CancelAndFailuresStillFinaliseAReadableFile)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        // -1 switches a trigger off. The frame triggers count from 0, so 12 serves frames 0 to 11
        // and refuses the next; the progress trigger counts from 1, and the frame whose update
        // cancels is still in the file.
        int cancelFrame, endFrame, cancelProgress;
        // In sample frames of the tone, so 44100 fails one second into the sound.
        int64_t soundFailFrom;
        // An early end of the video is a normal end and gives no error, unlike a cancel or a lost
        // sound source.
        int16_t expected;
        // 0 means that the exact count is not fixed, because it depends on how far the video got
        // when the sound failed; then only some video is required.
        int frames;   // in the file
    } cases[] = {
        {"cancel from the frame source", 12, -1, -1, -1, ResultCode::UserCancelled, 12},
        {"cancel from the progress", -1, -1, 5, -1, ResultCode::UserCancelled, 5},
        {"video ends early", -1, 20, -1, -1, ResultCode::NoError, 20},
        {"sound source disappears", -1, -1, -1, 44100, ResultCode::FileNotFound, 0},
    };
    for (const Case &c : cases) {
        auto component = openComponent("MooV");
        FrameSource frames;
        frames.seconds = 2.0;
        frames.cancelAtFrame = c.cancelFrame;
        frames.endAtFrame = c.endFrame;
        Progress progress;
        progress.cancelAtUpdate = c.cancelProgress;
        auto sound = std::make_shared<ToneSource>(2.0);
        sound->failFrom = c.soundFailFrom;
        component->setProgressProc(progress.proc());
        EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
        EXPECT_EQ(component->addSoundDataSource(sound), 0);
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".mov");
        EXPECT_EQ(component->exportFromProceduresToFile(path), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_FALSE(component->lastError().localizedDescription().isEmpty()) << c.what;
        }
        // Close has to come last on failure too, since a caller may rely on it to take down its
        // progress display.
        EXPECT_EQ(progress.messages.back(), ExportProgressClose) << c.what;
        const MovieFacts facts = readMovie(path);
        ASSERT_TRUE(facts.opened) << c.what;
        if (c.frames > 0)
            EXPECT_EQ(facts.video.packets, c.frames) << c.what;
        else
            EXPECT_GT(facts.video.packets, 0) << c.what;   // the part before the failure
        EXPECT_TRUE(facts.sound.present) << c.what;
    }
}

TEST(ExportFromProcedures, AFileThatStopsGrowingEndsTheExportWithAnError)
{
    // Writes past 64 KB fail (the size limit of the process, its signal ignored): the failure
    // comes from whichever encoder writes then, and the export stops with it, without a hang.
    QTemporaryDir dir;
    auto component = openComponent("MooV");
    ExportSettings s = component->settings();
    s.videoCodec = kCodecMotionJPEG;
    // Makes the frames large, so that the 64 KB limit is reached early in the export.
    s.spatialQuality = kQualityLossless;
    EXPECT_EQ(component->setSettingsFromAtomContainer(s.toAtomContainer()), 0);
    FrameSource frames;
    frames.width = 320;
    frames.height = 240;
    frames.seconds = 10.0;
    EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    EXPECT_EQ(component->addSoundDataSource(std::make_shared<ToneSource>(10.0)), 0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process; when it is ignored, the write that crosses the
    // limit returns an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int16_t result = component->exportFromProceduresToFile(dir.filePath("limited.mov"));
    // The limit covers the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, ResultCode::IOError) << component->lastError().localizedDescription().toStdString();
    EXPECT_FALSE(component->lastError().localizedDescription().isEmpty());
    EXPECT_GT(frames.requested.size(), 1u);     // it failed on the way, not at the start
    // 250 is the full length: 10 s at the source's 25 fps.
    EXPECT_LT(frames.requested.size(), 250u);   // and did not run on to the end
}

TEST(ExportFromProcedures, SoundOnlyRefusalsAndThreadSafety)
{
    QTemporaryDir dir;
    auto component = openComponent("mpg4");
    // No source has been added yet, so there is nothing to export.
    EXPECT_EQ(component->exportFromProceduresToFile(dir.filePath("none.mp4")), -50);
    EXPECT_EQ(component->addVideoDataSource(0, nullptr, nullptr), -50);

    // Sound only: 'envi' off.
    ExportSettings s = component->settings();
    s.videoEnabled = false;
    EXPECT_EQ(component->setSettingsFromAtomContainer(s.toAtomContainer()), 0);
    FrameSource frames;
    // Adding a video source still succeeds with video disabled; the export then leaves it alone,
    // as the empty request list shows.
    EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    EXPECT_EQ(component->addSoundDataSource(std::make_shared<ToneSource>(1.5, 44100, 1)), 0);
    ASSERT_EQ(component->exportFromProceduresToFile(dir.filePath("sound.m4a")), 0);
    EXPECT_TRUE(frames.requested.empty());
    const MovieFacts facts = readMovie(dir.filePath("sound.m4a"));
    EXPECT_FALSE(facts.video.present);
    EXPECT_NEAR(facts.sound.duration, 1.5, 0.05);

    // A component that is not thread-safe refuses to run off the main thread.
    ExportComponentInfo info = ExportComponentRegistry::find({kMovieExportComponentType, fourCharCode("MooV"), 0, 0, 0}).front();
    info.description.subtype = fourCharCode("tNTS");
    info.description.flags &= ~kComponentIsThreadSafe;
    ExportComponentRegistry::registerComponent(info);
    auto unsafe = openComponent("tNTS");
    ASSERT_TRUE(unsafe);
    EXPECT_EQ(unsafe->addSoundDataSource(std::make_shared<ToneSource>(0.2)), 0);
    int16_t offThread = 0;
    // Joined at once, so the result is written before it is read and the captured locals outlive
    // the thread.
    std::thread([&] { offThread = unsafe->exportFromProceduresToFile(dir.filePath("thread.mov")); }).join();
    EXPECT_EQ(offThread, ResultCode::NotThreadSafe);
    // The same component with the same source succeeds here, so the earlier refusal left it
    // usable.
    EXPECT_EQ(unsafe->exportFromProceduresToFile(dir.filePath("main.mov")), 0);
}
