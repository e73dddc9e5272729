#include "Platform/Media/Movie.h"
#include "Platform/Media/SoundExtraction.h"
#include "Platform/Media/ResultCodes.h"
#include "TestMedia.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tq;
namespace test = tq::testmedia;

namespace {

// Rising zero crossings per second of one channel: the tone's frequency.
double frequencyOf(const SoundBuffer &sound, int channel)
{
    int crossings = 0;
    for (int64_t i = 1; i < sound.frameCount(); ++i)
        if (sound.samples[(i - 1) * sound.channels + channel] < 0 && sound.samples[i * sound.channels + channel] >= 0)
            ++crossings;
    return crossings * double(sound.sampleRate) / double(sound.frameCount());
}

float peakOf(const SoundBuffer &sound)
{
    float peak = 0;
    for (float s : sound.samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

class SoundExtractionTest : public ::testing::Test {
protected:
    QString write(const QString &name, test::Options options)
    {
        const QString path = folder.filePath(name);
        Error error;
        EXPECT_TRUE(test::writeMovie(path, options, &error)) << error.localizedDescription().toStdString();
        return path;
    }
    QTemporaryDir folder;
};

} // namespace

TEST_F(SoundExtractionTest, FloatPcmAtAnyRateAndChannelCountOverARange)
{
    test::Options options;
    options.frames = 20; // 2 s of video and sound, 440 Hz at 8 kHz mono
    const MediaSource source = MediaSource::fromPath(write(QStringLiteral("tone.mov"), options));
    const struct { double start, duration; int rate, channels; int64_t frames; } cases[] = {
        {0.25, 0.5, 16000, 2, 8000}, {0.0, 1.0, 8000, 1, 8000}, {1.5, -1, 44100, 1, 22050}, {1.9, 5.0, 48000, 2, 4800},
    };
    for (const auto &c : cases) {
        Error error;
        auto sound = extractSound(source, c.start, c.duration, c.rate, c.channels, &error);
        ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
        EXPECT_EQ(sound->sampleRate, c.rate);
        EXPECT_EQ(sound->channels, c.channels);
        EXPECT_NEAR(double(sound->frameCount()), double(c.frames), c.rate * 0.002) << c.start;
        EXPECT_NEAR(frequencyOf(*sound, 0), 440.0, 15.0) << c.start;
        EXPECT_NEAR(peakOf(*sound), 0.5, 0.05);
        if (c.channels == 2) {
            for (int64_t i = 0; i < sound->frameCount(); i += 97)
                EXPECT_FLOAT_EQ(sound->samples[i * 2], sound->samples[i * 2 + 1]);
        }
    }
    auto beyond = extractSound(source, 10.0, 1.0, 8000, 1);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->frameCount(), 0);
}

TEST_F(SoundExtractionTest, ReadsInPiecesAndSeeksToTheExactSample)
{
    test::Options options;
    options.videoCodec.clear();
    options.container = QStringLiteral("wav");
    options.audioSeconds = 2.0;
    const MediaSource source = MediaSource::fromPath(write(QStringLiteral("tone.wav"), options));
    auto whole = extractSound(source, 0, -1, 8000, 1);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->frameCount(), 16000);

    Error error;
    auto extractor = SoundExtractor::open(source, 8000, 1, &error);
    ASSERT_TRUE(extractor) << error.localizedDescription().toStdString();
    EXPECT_EQ(extractor->sourceSampleRate(), 8000);
    EXPECT_EQ(extractor->sourceChannels(), 1);
    EXPECT_NEAR(extractor->sourceDuration(), 2.0, 0.01);
    for (double start : {1.25, 0.5, 0.0}) {
        ASSERT_TRUE(extractor->seek(start));
        std::vector<float> piece(300);
        int64_t got = 0;
        for (int part = 0; part < 3; ++part) // three reads continue one another
            got += extractor->read(piece.data() + part * 100, 100);
        ASSERT_EQ(got, 300);
        const int64_t first = std::llround(start * 8000);
        for (int i = 0; i < 300; ++i)
            ASSERT_FLOAT_EQ(piece[i], whole->samples[first + i]) << "at " << start << " + " << i;
    }
    std::vector<float> rest(20000);
    ASSERT_TRUE(extractor->seek(1.5));
    EXPECT_EQ(extractor->read(rest.data(), 20000), 4000);
    EXPECT_EQ(extractor->read(rest.data(), 100), 0);
}

TEST_F(SoundExtractionTest, EnvelopeSamplesAreSignedMonoBytesAtMostEightKilohertz)
{
    test::Options options;
    options.videoCodec.clear();
    options.container = QStringLiteral("wav");
    options.sampleRate = 44100;
    options.channels = 2;
    options.audioSeconds = 1.0;
    auto envelope = extractEnvelopeSamples(MediaSource::fromPath(write(QStringLiteral("stereo.wav"), options)), 0.5, -1);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->sampleRate, 8000);
    EXPECT_NEAR(double(envelope->samples.size()), 4000, 10);
    const auto [low, high] = std::minmax_element(envelope->samples.begin(), envelope->samples.end());
    EXPECT_NEAR(*high, 63, 3);
    EXPECT_NEAR(*low, -63, 3);

    options.sampleRate = 4000;
    auto slow = extractEnvelopeSamples(MediaSource::fromPath(write(QStringLiteral("slow.wav"), options)), 0, -1);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->sampleRate, 4000);
}

TEST_F(SoundExtractionTest, MoviesWithoutSoundSayWhy)
{
    test::Options options;
    options.audioCodec.clear();
    const QString path = write(QStringLiteral("silent.mov"), options);
    Error error;
    EXPECT_FALSE(extractSound(MediaSource::fromPath(path), 0, 1, 8000, 1, &error));
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("silent.mov"))) << error.localizedDescription().toStdString();
    auto movie = Movie::openFile(path);
    ASSERT_TRUE(movie);
    EXPECT_FALSE(movie->hasAudio());
    EXPECT_FALSE(movie->extractSound(0, 1, 8000, 1, &error));
    EXPECT_FALSE(SoundExtractor::open(MediaSource::fromPath(write(QStringLiteral("tone.mov"), {})), 0, 2, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("invalid"))) << error.localizedDescription().toStdString();
}

TEST_F(SoundExtractionTest, StreamsThatChangeTheirChannelCountMidwayDecodeToTheEnd)
{
    // MPEG audio may switch between stereo and mono from one frame to the next.
    auto part = [](int channels, double hz) {
        test::Options options;
        options.container = QStringLiteral("mp2");
        options.videoCodec.clear();
        options.audioCodec = QStringLiteral("mp2");
        options.sampleRate = 48000;
        options.channels = channels;
        options.toneHz = hz;
        options.audioSeconds = 0.5;
        return test::movieBytes(options);
    };
    const QByteArray stereo = part(2, 440), mono = part(1, 880);
    ASSERT_FALSE(stereo.isEmpty());
    ASSERT_FALSE(mono.isEmpty());
    for (const QByteArray &bytes : {stereo + mono, mono + stereo}) {
        Error error;
        auto sound = extractSound(MediaSource::fromBytes(bytes, QStringLiteral("switch.mp2")), 0, -1, 48000, 2, &error);
        ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
        const int64_t half = sound->frameCount() / 2;
        ASSERT_GT(sound->frameCount(), 48000 * 9 / 10);
        SoundBuffer first, second;
        first.sampleRate = second.sampleRate = sound->sampleRate;
        first.channels = second.channels = sound->channels;
        first.samples.assign(sound->samples.begin() + 4800 * 2, sound->samples.begin() + (half - 4800) * 2);
        second.samples.assign(sound->samples.begin() + (half + 4800) * 2, sound->samples.end() - 4800 * 2);
        const bool stereoFirst = bytes.startsWith(stereo);
        for (int channel : {0, 1}) {
            EXPECT_NEAR(frequencyOf(first, channel), stereoFirst ? 440 : 880, 20);
            EXPECT_NEAR(frequencyOf(second, channel), stereoFirst ? 880 : 440, 20);
        }
    }
}

TEST_F(SoundExtractionTest, AfterASeekCompressedSoundStartsOnItsSample)
{
    // Silence, then a tone from 1 s: read from a seek, a span is the same span of the whole
    // sound read from the start, neither delayed by the decoder's warm-up (MP3's bit
    // reservoir) nor early by the samples the stream says to skip (Opus' pre-skip). Matroska
    // stamps packets to the millisecond, which is as close as its times can say.
    const struct { const char *name; const char *container; const char *codec; int rate; int slack; } cases[] = {
        {"tone.mp3", "mp3", "libmp3lame", 44100, 0},
        {"tone.opus", "ogg", "libopus", 48000, 0},
        {"tone.webm", "webm", "libopus", 48000, 48},
        {"opus.mp4", "mp4", "libopus", 48000, 0},
        {"tone.ogg", "ogg", "libvorbis", 44100, 0},
        {"tone.m4a", "ipod", "aac", 44100, 0},
        {"aac.mov", "mov", "aac", 48000, 0},
        {"tone.wav", "wav", "pcm_s16le", 44100, 0},
    };
    for (const auto &c : cases) {
        test::Options options;
        options.videoCodec.clear();
        options.container = QString::fromLatin1(c.container);
        options.audioCodec = QString::fromLatin1(c.codec);
        options.sampleRate = c.rate;
        options.audioSeconds = 3.0;
        options.toneStart = 1.0;
        const MediaSource source = MediaSource::fromPath(write(QString::fromLatin1(c.name), options));
        Error error;
        auto whole = extractSound(source, 0, -1, c.rate, 1, &error);
        ASSERT_TRUE(whole) << c.name << ": " << error.localizedDescription().toStdString();
        // The tone begins at 1 s, give or take the codec's smearing of its onset.
        int64_t onset = 0;
        while (onset < whole->frameCount() && std::abs(whole->samples[std::size_t(onset)]) < 0.1f)
            ++onset;
        EXPECT_NEAR(double(onset) / c.rate, 1.0, 0.004) << c.name;
        for (double start : {0.95, 1.3, 2.1}) {
            auto part = extractSound(source, start, 0.2, c.rate, 1, &error);
            ASSERT_TRUE(part) << c.name << ": " << error.localizedDescription().toStdString();
            ASSERT_GE(part->frameCount(), int64_t(0.19 * c.rate)) << c.name << " at " << start;
            // The shift (within 10 ms) at which the span matches the whole sound best.
            const int64_t first = std::llround(start * c.rate);
            const int range = c.rate / 100;
            int bestLag = 0;
            double bestError = 1e9;
            for (int lag = -range; lag <= range; ++lag) {
                double sum = 0;
                for (int64_t i = 0; i < part->frameCount(); ++i) {
                    const int64_t j = std::clamp<int64_t>(first + i + lag, 0, whole->frameCount() - 1);
                    sum += std::abs(part->samples[std::size_t(i)] - whole->samples[std::size_t(j)]);
                }
                if (sum < bestError) {
                    bestError = sum;
                    bestLag = lag;
                }
            }
            EXPECT_LE(std::abs(bestLag), c.slack) << c.name << " from " << start;
            EXPECT_LT(bestError / double(part->frameCount()), 0.005) << c.name << " from " << start;
        }
    }
}

TEST_F(SoundExtractionTest, AMovieCutWithoutDecodingSoundsFromEverySeekAsFromItsStart)
{
    // Cut by stream copy, the sound starts a second before the cut and the edit list skips it:
    // read from any time, the clicks come where a read from the start has them.
    test::Options options;
    options.container = QStringLiteral("mp4");
    options.videoCodec = QStringLiteral("libx264");
    options.audioCodec = QStringLiteral("aac");
    options.sampleRate = 48000;
    options.fps = 25;
    options.frames = 100;
    options.gop = 50;
    options.amplitude = 0;
    options.clickTimes = {1.5, 2.0, 2.5, 3.0, 3.5};
    const QString whole = write(QStringLiteral("whole.mp4"), options);
    constexpr double kCut = 1.3;
    for (const char *format : {"mp4", "mov"}) {
        const QString path = folder.filePath(QStringLiteral("cut.") + QString::fromLatin1(format));
        Error error;
        ASSERT_TRUE(test::writeStreamCopyCut(whole, path, kCut, QString::fromLatin1(format), &error))
            << error.localizedDescription().toStdString();
        const MediaSource source = MediaSource::fromPath(path);
        auto fromStart = extractSound(source, 0, -1, options.sampleRate, 1, &error);
        ASSERT_TRUE(fromStart) << format << ": " << error.localizedDescription().toStdString();
        const std::vector<double> clicks = test::clickOnsets(fromStart->samples.data(), fromStart->frameCount(), 1, options.sampleRate);
        ASSERT_EQ(clicks.size(), options.clickTimes.size()) << format;
        EXPECT_NEAR(clicks.front(), options.clickTimes.front() - kCut, 0.03) << format;
        for (double start : {0.1, 0.6, 1.1, 1.6}) {
            constexpr double kSpan = 0.5;
            auto part = extractSound(source, start, kSpan, options.sampleRate, 1, &error);
            ASSERT_TRUE(part) << format << ": " << error.localizedDescription().toStdString();
            const std::vector<double> heard = test::clickOnsets(part->samples.data(), part->frameCount(), 1, options.sampleRate);
            std::vector<double> expected;
            for (double click : clicks)
                if (click >= start && click < start + kSpan)
                    expected.push_back(click - start);
            ASSERT_EQ(heard.size(), expected.size()) << format << " from " << start;
            for (size_t i = 0; i < heard.size(); ++i)
                EXPECT_NEAR(heard[i], expected[i], 0.5 / 1000) << format << " from " << start;
        }
    }
}

TEST_F(SoundExtractionTest, SoundWhoseStampsStartAgainAloneIsReadByItsSamplesFromAnyTime)
{
    // The picture's stamps run on; the sound's jump back 5 s at 6 s, its samples going on: the
    // sound is placed by its samples, so every click comes at its time however it is entered.
    constexpr double kSeconds = 12, kRestartAt = 6, kJump = -5;
    test::Options options;
    options.videoCodec = QStringLiteral("libx264");
    options.fps = 10;
    options.frames = int(kSeconds * options.fps);
    options.gop = 10;
    options.sampleRate = 48000;
    options.amplitude = 0;
    for (double t = 0.25; t < kSeconds; t += 0.5)
        options.clickTimes.push_back(t);
    test::Options fragmented = options;
    options.container = QStringLiteral("mpegts");
    options.audioCodec = QStringLiteral("mp2");
    fragmented.container = QStringLiteral("mp4");
    fragmented.audioCodec = QStringLiteral("aac");
    fragmented.fragmented = true;
    const struct { const char *name; QByteArray bytes; } cases[] = {
        {"restart.ts", test::withTransportSoundShifted(test::movieBytes(options), kRestartAt, kJump)},
        {"restart.mp4", test::withFragmentsShifted(test::movieBytes(fragmented), kRestartAt, kJump, "soun")},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        const MediaSource source = MediaSource::fromPath(path);
        Error error;
        auto movie = Movie::openFile(path, &error);
        ASSERT_TRUE(movie) << c.name << ": " << error.localizedDescription().toStdString();
        EXPECT_NEAR(movie->duration().seconds(), kSeconds, 0.1) << c.name;
        // Within a decoder's delay (mp2) or AAC's priming of the time written.
        constexpr double kTolerance = 0.035;
        for (double start : {0.0, 5.0, 7.0, 9.1}) {
            const double span = start == 0 ? -1 : 1.0;
            auto sound = extractSound(source, start, span, options.sampleRate, 1, &error);
            ASSERT_TRUE(sound) << c.name << ": " << error.localizedDescription().toStdString();
            const std::vector<double> heard = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, options.sampleRate);
            std::vector<double> expected;
            for (double click : options.clickTimes)
                if (click >= start && (span < 0 || click < start + span - kTolerance))
                    expected.push_back(click - start);
            ASSERT_EQ(heard.size(), expected.size()) << c.name << " from " << start;
            for (size_t i = 0; i < heard.size(); ++i)
                EXPECT_NEAR(heard[i], expected[i], kTolerance) << c.name << " from " << start << ", click " << i;
        }
    }
}

TEST_F(SoundExtractionTest, AFragmentStampedFarAheadIsDamageWhenTheNextCarriesOn)
{
    // One fragment's decode times 30 s ahead, the next one's going on from the fragments before:
    // the lone fragment is damage, as a lone stamp is, and the movie keeps its 10 s and every click.
    constexpr double kSeconds = 10, kAheadFrom = 4, kAhead = 30;
    test::Options options;
    options.container = QStringLiteral("mp4");
    options.fragmented = true;
    options.videoCodec = QStringLiteral("libx264");
    options.audioCodec = QStringLiteral("aac");
    options.fps = 10;
    options.frames = int(kSeconds * options.fps);
    options.gop = 10;
    options.sampleRate = 48000;
    options.amplitude = 0;
    for (double t = 0.25; t < kSeconds; t += 0.5)
        options.clickTimes.push_back(t);
    const QString path = folder.filePath(QStringLiteral("ahead.mp4"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::withFragmentsShifted(test::movieBytes(options), kAheadFrom, kAhead, {}, 1));
    }
    Error error;
    auto movie = Movie::openFile(path, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    EXPECT_NEAR(movie->duration().seconds(), kSeconds, 0.1);
    constexpr double kTolerance = 0.035; // AAC's priming
    for (double start : {0.0, 3.5, 4.6, 6.0}) {
        const double span = start == 0 ? -1 : 1.0;
        auto sound = extractSound(MediaSource::fromPath(path), start, span, options.sampleRate, 1, &error);
        ASSERT_TRUE(sound) << error.localizedDescription().toStdString();
        const std::vector<double> heard = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, options.sampleRate);
        std::vector<double> expected;
        for (double click : options.clickTimes)
            if (click >= start && (span < 0 || click < start + span - kTolerance))
                expected.push_back(click - start);
        ASSERT_EQ(heard.size(), expected.size()) << "from " << start;
        for (size_t i = 0; i < heard.size(); ++i)
            EXPECT_NEAR(heard[i], expected[i], kTolerance) << "from " << start << ", click " << i;
    }
    // The frames of the damaged fragment show at their place.
    for (int index : {38, 41, 45, 52}) {
        auto frame = movie->frameImageAtTime((index + 0.5) / options.fps, QSize(), &error);
        ASSERT_TRUE(frame) << index << ": " << error.localizedDescription().toStdString();
        EXPECT_EQ(test::frameIndexOfGrey(frame->pixel(frame->width() / 2, frame->height() / 2)[0]), index % 12) << index;
    }
}

TEST_F(SoundExtractionTest, ASoundStartingLessThanAFrameAfterThePictureIsPlacedAlikeFromTheStartAndASeek)
{
    // The sound starts 8 or 20 ms after the picture, less than one of its frames: read from the
    // start it begins with that silence, as a read from a seek places it. Matroska stamps to the
    // millisecond, which is as close as its times can say.
    const struct { const char *codec; double delay; } cases[] = {
        {"pcm_s16le", 0.008}, {"pcm_s16le", 0.020}, {"libvorbis", 0.008}, {"libopus", 0.020},
    };
    for (const auto &c : cases) {
        test::Options options;
        options.container = QStringLiteral("matroska");
        options.fps = 25;
        options.frames = 50;
        options.audioCodec = QString::fromLatin1(c.codec);
        options.sampleRate = 48000;
        options.amplitude = 0;
        options.clickTimes = {0.1, 1.1};
        options.soundGapAfter = 0;
        options.soundGapSeconds = c.delay;
        const MediaSource source = MediaSource::fromPath(write(QStringLiteral("late.mkv"), options));
        std::vector<double> firstClicks;
        for (double start : {0.0, 0.05}) {
            Error error;
            auto sound = extractSound(source, start, 0.5, options.sampleRate, 1, &error);
            ASSERT_TRUE(sound) << c.codec << ": " << error.localizedDescription().toStdString();
            const std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, options.sampleRate);
            ASSERT_EQ(clicks.size(), 1u) << c.codec << " from " << start;
            firstClicks.push_back(start + clicks.front());
        }
        EXPECT_NEAR(firstClicks[0], firstClicks[1], 0.001) << c.codec << ", " << c.delay << " s late";
    }
}

TEST_F(SoundExtractionTest, ASoundThatStartsAtOnceIsWholeFromItsFirstSample)
{
    // Read where the reader opened or after a seek to its start, the first milliseconds of a
    // tone are at full level: AAC's priming packet, stamped before time 0, is decoded and
    // skipped as the file says, never passed over.
    const struct { const char *name; const char *container; const char *codec; int rate; } cases[] = {
        {"start.mov", "mov", "aac", 48000}, {"start.m4a", "ipod", "aac", 44100},
        {"start.mp3", "mp3", "libmp3lame", 44100}, {"start.opus", "ogg", "libopus", 48000},
    };
    for (const auto &c : cases) {
        test::Options options;
        options.videoCodec.clear();
        options.container = QString::fromLatin1(c.container);
        options.audioCodec = QString::fromLatin1(c.codec);
        options.sampleRate = c.rate;
        options.audioSeconds = 1.0;
        const MediaSource source = MediaSource::fromPath(write(QString::fromLatin1(c.name), options));
        Error error;
        auto opened = SoundExtractor::open(source, c.rate, 1, &error);
        ASSERT_TRUE(opened) << c.name << ": " << error.localizedDescription().toStdString();
        SoundBuffer fromOpen{std::vector<float>(std::size_t(c.rate / 5)), c.rate, 1};
        ASSERT_EQ(opened->read(fromOpen.samples.data(), fromOpen.frameCount()), fromOpen.frameCount()) << c.name;
        ASSERT_TRUE(opened->seek(0));
        SoundBuffer afterSeek{std::vector<float>(fromOpen.samples.size()), c.rate, 1};
        ASSERT_EQ(opened->read(afterSeek.samples.data(), afterSeek.frameCount()), afterSeek.frameCount()) << c.name;
        for (const SoundBuffer *sound : {&fromOpen, &afterSeek}) {
            const int window = c.rate / 400;   // 2.5 ms: a whole period of 440 Hz
            for (int w = 0; w < 4; ++w) {
                float peak = 0;
                for (int i = w * window; i < (w + 1) * window; ++i)
                    peak = std::max(peak, std::abs(sound->samples[std::size_t(i)]));
                EXPECT_GT(peak, 0.4f) << c.name << (sound == &fromOpen ? " from its opening" : " after a seek to 0") << ", "
                                      << w * 2.5 << " ms in";
            }
        }
    }
}

// Sound is placed at its timestamps: a hole between packets plays as silence (however long), so
// that the clicks after it come at their stamped times, whether read from the start or after a
// seek into the hole or past it.
TEST_F(SoundExtractionTest, SoundAfterAGapInItsTimestampsComesAtItsTime)
{
    constexpr int kRate = 8000;   // packets of 1024 samples: 0.128 s, stamped exactly in milliseconds
    const struct {
        const char *what;
        std::vector<double> written;   // click times of the sound as written
        double gapAfter, gap;
        double start, duration;        // the range extracted
        std::vector<double> expected;  // click times in the extracted range
        double seconds;                // its length
    } cases[] = {
        {"a 2 s gap, from the start", {0.5, 1.5, 2.5, 3.0, 3.5}, 2.048, 2.0, 0, -1, {0.5, 1.5, 4.5, 5.0, 5.5}, 6.0},
        {"a 2 s gap, after a seek before it", {0.5, 1.5, 2.5, 3.0, 3.5}, 2.048, 2.0, 1.3, 3.6, {0.2, 3.2}, 3.6},
        {"a 2 s gap, after a seek past it", {0.5, 1.5, 2.5, 3.0, 3.5}, 2.048, 2.0, 4.25, 1.5, {0.25, 0.75, 1.25}, 1.5},
        {"a 2 s gap, from inside it", {0.5, 1.5, 2.5, 3.0, 3.5}, 2.048, 2.0, 3.0, 2.0, {1.5}, 2.0},
        {"a ten-hour gap, before it", {0.5, 1.5}, 1.024, 36000, 0, 1.5, {0.5}, 1.5},
        {"a ten-hour gap, across its end", {0.5, 1.5}, 1.024, 36000, 36000.5, 1.5, {1.0}, 1.5},
    };
    for (const auto &c : cases) {
        test::Options options;
        options.videoCodec.clear();
        options.container = QStringLiteral("matroska");
        options.sampleRate = kRate;
        options.amplitude = 0;
        options.audioSeconds = c.written.back() + 0.5;
        options.clickTimes = c.written;
        options.soundGapAfter = c.gapAfter;
        options.soundGapSeconds = c.gap;
        const MediaSource source = MediaSource::fromPath(write(QStringLiteral("gap.mkv"), options));
        Error error;
        const std::optional<SoundBuffer> sound = extractSound(source, c.start, c.duration, kRate, 1, &error);
        ASSERT_TRUE(sound) << c.what << ": " << error.localizedDescription().toStdString();
        EXPECT_NEAR(double(sound->frameCount()) / kRate, c.seconds, 0.13) << c.what;
        const std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, kRate);
        QStringList heard;
        for (const double click : clicks)
            heard << QString::number(click, 'f', 4);
        ASSERT_EQ(clicks.size(), c.expected.size()) << c.what << ": clicks at " << heard.join(", ").toStdString();
        for (size_t i = 0; i < clicks.size(); ++i)
            EXPECT_NEAR(clicks[i], c.expected[i], 0.001) << c.what << ", click " << i;
    }
}

// The whole sound of a movie whose stamps leave a gap of ten hours is more than memory holds
// (13.8 GB at 48 kHz in stereo): the request is refused with the reason, nothing is allocated
// for it, and the sound after the gap is still read to its end.
TEST_F(SoundExtractionTest, ARequestTooLargeToHoldIsRefusedSayingWhy)
{
    test::Options options;
    options.videoCodec.clear();
    options.container = QStringLiteral("matroska");
    options.sampleRate = 48000;
    options.amplitude = 0;
    options.audioSeconds = 2.0;
    options.clickTimes = {0.5, 1.5};
    options.soundGapAfter = 1.024;
    options.soundGapSeconds = 36000;
    const MediaSource source = MediaSource::fromPath(write(QStringLiteral("tenhours.mkv"), options));
    for (const double duration : {-1.0, 36001.0}) {
        Error error;
        EXPECT_FALSE(extractSound(source, 0, duration, 48000, 2, &error)) << duration;
        EXPECT_EQ(error.code(), ResultCode::OutOfMemory) << duration;
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("too long to hold in memory")))
            << error.localizedDescription().toStdString();
    }
    Error error;
    const std::optional<SoundBuffer> end = extractSound(source, 36000.5, -1, 48000, 2, &error);
    ASSERT_TRUE(end) << error.localizedDescription().toStdString();
    EXPECT_NEAR(double(end->frameCount()) / 48000, 1.5, 0.13);
}

// Packets stamped over sound already played (an FLV whose tags from a time on are stamped
// earlier) are trimmed: what overlaps is dropped and the rest comes at its stamped time. Stamps
// that start again from 0 (a restarted recording) are a new run of times: nothing is dropped.
TEST_F(SoundExtractionTest, SoundStampedOverWhatWasPlayedIsTrimmed)
{
    constexpr int kRate = 11025;
    const struct {
        const char *what;
        uint32_t from, shift;          // tags from this millisecond on are stamped this much earlier
        std::vector<double> expected;  // click times
        double seconds;
    } cases[] = {
        // The click at 1.5 s lies in the overlap (1.3 to 1.8 s as written); the one at 2.5 s comes at 2.0 s.
        {"an overlap of half a second", 1300, 500, {0.5, 2.0}, 2.5},
        {"stamps that start again", 2500, 2500, {0.5, 1.5, 2.5}, 3.0},
    };
    for (const auto &c : cases) {
        test::Options options;
        options.videoCodec.clear();
        options.container = QStringLiteral("flv");
        options.sampleRate = kRate;
        options.amplitude = 0;
        options.audioSeconds = 3.0;
        options.clickTimes = {0.5, 1.5, 2.5};
        QByteArray bytes = test::movieBytes(options);
        ASSERT_GT(bytes.size(), 13);
        // Tags after the 9-byte header and its 4-byte trailer: type, 24-bit size, 24-bit time in
        // milliseconds and its high byte, stream id, data, then the 4-byte size of the tag.
        int shifted = 0;
        for (qsizetype at = 13; at + 11 <= bytes.size();) {
            const auto byte = [&](qsizetype i) { return uint32_t(uint8_t(bytes[at + i])); };
            const uint32_t size = byte(1) << 16 | byte(2) << 8 | byte(3);
            const uint32_t time = byte(7) << 24 | byte(4) << 16 | byte(5) << 8 | byte(6);
            if (byte(0) == 8 && time >= c.from) {
                const uint32_t early = time - c.shift;
                bytes[at + 4] = char(early >> 16);
                bytes[at + 5] = char(early >> 8);
                bytes[at + 6] = char(early);
                bytes[at + 7] = char(early >> 24);
                ++shifted;
            }
            at += 11 + qsizetype(size) + 4;
        }
        ASSERT_GT(shifted, 5) << c.what;
        QFile file(folder.filePath(QStringLiteral("overlap.flv")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        Error error;
        const std::optional<SoundBuffer> sound = extractSound(MediaSource::fromPath(file.fileName()), 0, -1, kRate, 1, &error);
        ASSERT_TRUE(sound) << c.what << ": " << error.localizedDescription().toStdString();
        EXPECT_NEAR(double(sound->frameCount()) / kRate, c.seconds, 0.1) << c.what;
        const std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, kRate);
        ASSERT_EQ(clicks.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < clicks.size(); ++i)
            EXPECT_NEAR(clicks[i], c.expected[i], 0.001) << c.what << ", click " << i;
    }
}

TEST_F(SoundExtractionTest, SoundOfMoviesOtherToolsWroteIsPlacedAlikeFromTheStartAndASeek)
{
    // Files as mkvmerge and GStreamer write them: a picture shifted 300 ms back, so the sound
    // starts a little after it; the second part of a linked split, whose sound starts 8 ms after
    // its picture; Opus in MPEG-4 whose first sample's duration leaves out the decoder's priming.
    // Each click is at the same time read from the start and after a seek.
    const QString mkvmerge = QStringLiteral("mkvmerge"), gstreamer = QStringLiteral("gst-launch-1.0");
    if (!test::hasProgram(mkvmerge) || !test::hasProgram(gstreamer) || !test::hasProgram(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "needs mkvmerge, gst-launch-1.0 and ffmpeg (scripts/setup installs them)";
    test::Options options;
    options.container = QStringLiteral("matroska");
    options.videoCodec = QStringLiteral("libx264");
    options.audioCodec = QStringLiteral("aac");
    options.fps = 25;
    options.frames = 100;
    options.gop = 25;
    options.sampleRate = 48000;
    options.amplitude = 0;
    options.clickTimes = {0.25, 1.25, 2.25, 3.25};
    const QString source = write(QStringLiteral("source.mkv"), options);
    Error error;
    const QString shifted = folder.filePath(QStringLiteral("shifted.mkv")), split = folder.filePath(QStringLiteral("split.mkv"));
    ASSERT_TRUE(test::runProgram(mkvmerge, {QStringLiteral("-q"), QStringLiteral("-o"), shifted, QStringLiteral("--sync"), QStringLiteral("0:-300"), source}, &error))
        << error.localizedDescription().toStdString();
    ASSERT_TRUE(test::runProgram(mkvmerge, {QStringLiteral("-q"), QStringLiteral("-o"), split, QStringLiteral("--split"), QStringLiteral("timestamps:2s"),
                                            QStringLiteral("--link"), source}, &error))
        << error.localizedDescription().toStdString();
    test::Options clicks = options;
    clicks.container = QStringLiteral("wav");
    clicks.videoCodec.clear();
    clicks.audioCodec = QStringLiteral("pcm_s16le");
    clicks.audioSeconds = 4;
    const QString wave = write(QStringLiteral("clicks.wav"), clicks), opus = folder.filePath(QStringLiteral("opus.mp4"));
    ASSERT_TRUE(test::runProgram(gstreamer, {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + wave, QStringLiteral("!"),
                                             QStringLiteral("wavparse"), QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
                                             QStringLiteral("opusenc"), QStringLiteral("!"), QStringLiteral("mp4mux"), QStringLiteral("!"),
                                             QStringLiteral("filesink"), QStringLiteral("location=") + opus}, &error))
        << error.localizedDescription().toStdString();
    // Where known, the click's time as written (-1: the muxer moved the picture).
    const struct { QString path; double seekTo, written; } cases[] = {
        {shifted, 0.1, -1}, {folder.filePath(QStringLiteral("split-002.mkv")), 0.1, -1}, {opus, 0.1, 0.25},
    };
    for (const auto &c : cases) {
        std::vector<std::vector<double>> heard;
        for (double start : {0.0, c.seekTo}) {
            auto sound = extractSound(MediaSource::fromPath(c.path), start, 1.0, options.sampleRate, 1, &error);
            ASSERT_TRUE(sound) << c.path.toStdString() << ": " << error.localizedDescription().toStdString();
            std::vector<double> clicks = test::clickOnsets(sound->samples.data(), sound->frameCount(), 1, options.sampleRate);
            for (double &click : clicks)
                click += start;
            heard.push_back(clicks);
        }
        ASSERT_EQ(heard[0].size(), 1u) << c.path.toStdString();
        ASSERT_EQ(heard[1].size(), 1u) << c.path.toStdString();
        EXPECT_NEAR(heard[0][0], heard[1][0], 0.001) << c.path.toStdString();
        if (c.written >= 0) {
            EXPECT_NEAR(heard[0][0], c.written, 0.001) << c.path.toStdString();
        }
    }
}
