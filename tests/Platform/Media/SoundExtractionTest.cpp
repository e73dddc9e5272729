#include "Platform/Media/Movie.h"
#include "Platform/Media/SoundExtraction.h"
#include "TestMedia.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
