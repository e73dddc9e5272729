/*
 * Exercises remuxMovieWithChapters on small movies that the tests write into a temporary
 * directory. A helper exports a movie with picture and sound through the export component; the
 * tests then copy it and read the copy back with readMovie, or walk its atoms directly. Between
 * them they check the chapters and layout of a copy, the codes and errors of refused requests, and
 * progress reporting with cancellation. Each test owns its QTemporaryDir, so its files last only
 * as long as the test body.
 */
#include "ExportTestSupport.h"
#include "Platform/Media/Remux.h"
#include "TestMedia.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

using namespace tq;
using namespace tq::test;

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. The
// path is therefore returned even when the export failed, and the caller's own checks then fail on
// it.
QString exportMovie(const QTemporaryDir &dir, const char *name, double seconds)
{
    auto component = openComponent("mpg4");
    FrameSource frames;
    frames.seconds = seconds;
    EXPECT_EQ(component->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    EXPECT_EQ(component->addSoundDataSource(std::make_shared<ToneSource>(seconds)), 0);
    const QString path = dir.filePath(name);
    EXPECT_EQ(component->exportFromProceduresToFile(path), 0);
    return path;
}

// Offsets of the top-level atoms of a QuickTime or MPEG-4 file.
qint64 topLevelAtom(const QString &path, const char *type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 offset = 0;
    // An atom header is a 32-bit big-endian size and a four-character type, so at least 8 bytes
    // must remain.
    while (offset + 8 <= file.size()) {
        file.seek(offset);
        const QByteArray header = file.read(8);
        quint64 size = readBigEndian32(header.constData());
        // A size of 1 means the real size follows the type as 64 bits, high half first.
        if (size == 1) {
            const QByteArray large = file.read(8);
            size = (quint64(readBigEndian32(large.constData())) << 32) | readBigEndian32(large.constData() + 4);
        }
        // Compared before the size is checked, so a matching atom is found even if its size is 0,
        // which means it runs to the end of the file.
        if (header.mid(4, 4) == type)
            return offset;
        // A size below the header's own 8 bytes cannot be stepped over; without this return, a
        // size of 0 would loop forever.
        if (size < 8)
            return -1;
        offset += qint64(size);
    }
    return -1;
}

} // namespace

TEST(Remux, AddsChaptersInOrderWithEndsAndMovesTheIndexToTheFront)
{
    QTemporaryDir dir;
    const QString exported = exportMovie(dir, "exported.mp4", 6.0);
    // Times are value over scale: 125/25 is 5 s, 25/25 is 1 s and 75/25 is 3 s. They are given out
    // of order on purpose, so the copy must sort them into "1", "End", "Intro".
    const std::vector<Chapter> chapters = {{"Intro", {125, 25}}, {"1", {25, 25}}, {"End", {75, 25}}};
    const struct { const char *name; } targets[] = {{"chapters.mov"}, {"chapters.m4v"}};
    for (const auto &target : targets) {
        const QString path = dir.filePath(target.name);
        Error error;
        ASSERT_EQ(remuxMovieWithChapters(exported, path, chapters, &error), 0) << error.localizedDescription().toStdString();
        const MovieFacts facts = readMovie(path);
        ASSERT_EQ(facts.chapters.size(), 3u) << target.name;
        EXPECT_EQ(facts.chapters[0].second, "1");
        EXPECT_EQ(facts.chapters[1].second, "End");
        EXPECT_EQ(facts.chapters[2].second, "Intro");
        // A chapter track covers the whole movie: its first chapter reaches back to the start.
        EXPECT_NEAR(facts.chapters[0].first, 0.0, 0.01);
        EXPECT_NEAR(facts.chapters[1].first, 3.0, 0.01);
        EXPECT_NEAR(facts.chapters[2].first, 5.0, 0.01);
        EXPECT_NEAR(facts.lastChapterEnd, facts.duration, 0.05);
        // 150 packets over 6 s is 25 a second: the whole picture was copied.
        EXPECT_EQ(facts.video.packets, 150);
        EXPECT_TRUE(facts.sound.present);
        // With the index ahead of the media data, a player can start before it has the whole file.
        EXPECT_LT(topLevelAtom(path, "moov"), topLevelAtom(path, "mdat")) << target.name;
    }

    // Copying a movie that has a chapter track gives one chapter track, with the new chapters.
    const QString once = dir.filePath("chapters.mov");
    const int streamsOnce = readMovie(once).streamCount;
    const QString twice = dir.filePath("twice.mov");
    ASSERT_EQ(remuxMovieWithChapters(once, twice, {{"Only", {0, 600}}}), 0);
    const MovieFacts again = readMovie(twice);
    // An equal stream count shows that the old chapter track was replaced, not copied alongside
    // the new one.
    EXPECT_EQ(again.streamCount, streamsOnce);
    ASSERT_EQ(again.chapters.size(), 1u);
    EXPECT_EQ(again.chapters[0].second, "Only");
    EXPECT_EQ(again.video.packets, 150);
}

TEST(Remux, RefusesWhatItCannotCopyAndLeavesNoPartialFile)
{
    QTemporaryDir dir;
    const QString exported = exportMovie(dir, "exported.mov", 0.5);
    QFile text(dir.filePath("notes.mov"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie at all");
    // Closing flushes the text to disk before the remux reads it.
    text.close();
    const QString matroska = dir.filePath("clip.mkv");
    tq::testmedia::Options options;
    options.container = QStringLiteral("matroska");
    ASSERT_TRUE(tq::testmedia::writeMovie(matroska, options));
    // Apart from the movie copied onto itself, each case has its own destination, so a file left
    // by one cannot be mistaken for another's.
    const struct { const char *what; QString source, destination; std::vector<Chapter> chapters; int16_t code; } cases[] = {
        {"missing source", dir.filePath("gone.mov"), dir.filePath("a.mov"), {}, ResultCode::FileNotFound},
        {"not a movie", dir.filePath("notes.mov"), dir.filePath("b.mov"), {}, ResultCode::FileNotFound},
        {"a movie of another format", matroska, dir.filePath("e.mov"), {}, ResultCode::FileNotFound},
        {"onto itself", exported, exported, {}, ResultCode::ParameterError},
        {"chapter without time scale", exported, dir.filePath("c.mov"), {{"x", {1, 0}}}, ResultCode::ParameterError},
        {"unknown format", exported, dir.filePath("d.unknownext"), {}, ResultCode::ParameterError},
    };
    for (const auto &c : cases) {
        Error error;
        EXPECT_EQ(remuxMovieWithChapters(c.source, c.destination, c.chapters, &error), c.code) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what; // the code travels inside the error
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << c.what;
        // Copying onto itself names the source as destination, so that file must still exist; it
        // is reopened after the loop to show it survived.
        if (c.destination != exported) {
            EXPECT_FALSE(QFile::exists(c.destination)) << c.what;
        }
    }
    EXPECT_TRUE(readMovie(exported).opened);
}

TEST(Remux, ToldItsProgressAndCancelledByIt)
{
    QTemporaryDir dir;
    const QString exported = exportMovie(dir, "long.mp4", 8.0);
    std::vector<double> told;
    const QString copied = dir.filePath("copied.mp4");
    // Returning true lets the copy go on. The empty chapter list makes this a plain copy.
    ASSERT_EQ(remuxMovieWithChapters(exported, copied, {}, nullptr, [&](double fraction) {
                  told.push_back(fraction);
                  return true;
              }),
              0);
    // With fewer than two reports, the ordering check below would pass without proving anything.
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << "progress only grows";
    EXPECT_DOUBLE_EQ(told.back(), 1.0);

    Error error;
    const QString cancelled = dir.filePath("cancelled.mp4");
    // Returning false at the first report cancels the copy, which comes back as -128 both as the
    // result and in the error.
    EXPECT_EQ(remuxMovieWithChapters(exported, cancelled, {}, &error, [](double) { return false; }), -128);
    EXPECT_EQ(error.code(), -128);
    EXPECT_FALSE(QFile::exists(cancelled)) << "a cancelled copy leaves nothing behind";
}
