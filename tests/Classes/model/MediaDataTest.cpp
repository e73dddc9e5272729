// Media records: the search for moved files, exact matching by URL, bytes kept in the
// document, and the images and movies they give after a document is reopened.
#include "ModelTestSupport.h"

#include "Classes/model/TQMediaData.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TestMedia.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tq;
using namespace tq::test;

namespace {

// Missing parent folders are made first and old contents are replaced, so a test can write the
// same path twice. The result is true only if every byte was accepted.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A PNG whose every pixel differs from its neighbours, so that a flipped or shifted decode shows.
QByteArray patternedPngBytes(int width, int height)
{
    // The format keeps colour and alpha unmultiplied. At 9 by 6, pixel (1, 0) is red 28, green 0,
    // blue 7, alpha 129, while (0, 1) is red 0, green 42, blue 13, alpha 129. Alpha stays between
    // 128 and 255, so the picture is translucent without losing its colours.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 255 / width, y * 255 / height, (x * 7 + y * 13) % 256, 128 + (x + y) % 128));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QString fileURL(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

// Each row plants files, stores one URL in a new document and checks where url() ends up. A row
// with no expected path must keep an error instead.
TEST(MediaData, SearchOrderForMovedFiles)
{
    QTemporaryDir dir;
    const QString docPath = dir.filePath("doc/movie.tqdoc");
    QDir().mkpath(dir.filePath("doc"));
    const QString gone = dir.filePath("old/picture.png");   // never written
    const QString resourceName = QStringLiteral("CIFilter_inputImage_0.png");
    // Without this resource the bare-name row would fail for a reason that has nothing to do with
    // the search.
    ASSERT_TRUE(QFileInfo::exists(Bundle::main().resourcePath() + "/" + resourceName));

    struct Case {
        const char *what;
        QStringList files;       // relative to dir
        QString urlString;
        QString expected;        // path found, empty: the stored location with error 4
    };
    // Taken together, the rows put the stored location before the document's folder, and Media
    // before that folder too. In the escaped-slash row the name decodes to "../doc/picture.png",
    // which joined to the doc folder would reach the planted file, so the expected failure shows
    // that the decoded name is not followed.
    const std::vector<Case> cases = {
        {"Media folder first", {"doc/Media/picture.png", "doc/picture.png"}, fileURL(gone), dir.filePath("doc/Media/picture.png")},
        {"then the document's folder", {"doc/picture.png"}, fileURL(gone), dir.filePath("doc/picture.png")},
        {"the stored file when it is there", {"old/picture.png", "doc/picture.png"}, fileURL(gone), gone},
        {"a bare name in the resources", {}, resourceName, Bundle::main().resourcePath() + "/" + resourceName},
        {"an escaped slash never leaves the folder", {"doc/picture.png"}, fileURL(dir.filePath("old")) + "/..%2Fdoc%2Fpicture.png", {}},
        {"an escaped dot-dot never leaves the folder", {"picture.png"}, "file:///x/%2E%2E", {}},
        {"a name of dots is no file", {}, "..", {}},
    };
    for (const Case &c : cases) {
        // The three places a row can write to are emptied first, or a file left by an earlier row
        // could answer the search. Removing doc also removes the previous row's document.
        QDir(dir.filePath("doc")).removeRecursively();
        QDir(dir.filePath("old")).removeRecursively();
        QFile::remove(dir.filePath("picture.png"));
        for (const QString &f : c.files)
            ASSERT_TRUE(writeFile(dir.filePath(f), pngBytes(4, 4)));
        // Rows that plant nothing under doc leave the folder missing, and the store needs it for
        // its file.
        QDir().mkpath(dir.filePath("doc"));
        ModelDocument doc(kXMLStoreType, docPath);
        auto *media = TQImageMediaData::imageMediaDataWithURLString(c.urlString, doc.context.get());
        ASSERT_TRUE(media);
        ASSERT_TRUE(doc.context->save());
        // url() runs before error() is read, because the checks below are about what the search
        // leaves behind.
        const QUrl url = media->url();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(media->error().code(), kFileNotFoundErrorCode) << c.what;
            EXPECT_EQ(media->error().localizedDescription(), "File not found") << c.what;
        } else {
            // Canonical paths are compared because a temporary folder may be reached through a
            // symbolic link. A missing file has an empty canonical path, so a wrong answer cannot
            // match by accident.
            EXPECT_EQ(QFileInfo(url.toLocalFile()).canonicalFilePath(), QFileInfo(c.expected).canonicalFilePath()) << c.what;
            EXPECT_TRUE(media->error().isNull()) << c.what;
        }
    }
}

TEST(MediaData, UnsavedDocumentsSearchOnlyResourcesAndNetworkURLsAreLeftAlone)
{
    // With no path given, the document has no folder of its own to search.
    ModelDocument doc;
    auto *network = TQMovieMediaData::movieMediaDataWithURLString("http://example.invalid/clip.mov", doc.context.get());
    // Asking for a network URL gives it back unchanged and without an error. The error appears
    // only after qtMovie() is asked for a movie and refuses. The .invalid domain is reserved and
    // never resolves.
    EXPECT_EQ(network->url(), QUrl("http://example.invalid/clip.mov"));
    EXPECT_TRUE(network->error().isNull());
    EXPECT_EQ(network->qtMovie(), nullptr);   // never opened
    EXPECT_FALSE(network->error().isNull());
    auto *networkImage = TQImageMediaData::imageMediaDataWithURLString("https://example.invalid/p.png", doc.context.get());
    EXPECT_TRUE(networkImage->ciImage().isNull());
    EXPECT_TRUE(networkImage->bitmap().isNull());
    EXPECT_FALSE(networkImage->fetchData());

    auto *missing = TQImageMediaData::imageMediaDataWithURLString("file:///nowhere/gone.png", doc.context.get());
    // A failed search still answers with the stored URL, so callers have to look at error() to
    // learn that the file is missing.
    EXPECT_EQ(missing->url(), QUrl("file:///nowhere/gone.png"));
    const Error first = missing->error();
    EXPECT_EQ(first.code(), kFileNotFoundErrorCode);
    EXPECT_EQ(first.userInfo().value(kFilePathErrorKey).toString(), "/nowhere/gone.png");
    missing->url();
    EXPECT_TRUE(missing->error().isSameObject(first));   // set once
    EXPECT_TRUE(missing->ciImage().isNull());
    EXPECT_EQ(missing->defaultImageScale(), Size(1.0, 1.0));

    // Repointing clears the error and searches again.
    missing->setUrlString("CIFilter_inputImage_1.png");
    // Read before url() is called again, this shows that the setter itself clears the error. The
    // same check after url() shows that the new search succeeded.
    EXPECT_TRUE(missing->error().isNull());
    EXPECT_TRUE(missing->url().isLocalFile());
    EXPECT_TRUE(missing->error().isNull());
    EXPECT_FALSE(missing->ciImage().isNull());
}

TEST(MediaData, RecordsAreMatchedByExactURL)
{
    ModelDocument doc;
    ManagedObjectContext *c = doc.context.get();
    // Records whose names a pattern would match come first: "*" and "?" are plain characters.
    auto *plain = TQMovieMediaData::movieMediaDataWithURLString("file:///m/clip2.mov", c);
    auto *plainImage = TQImageMediaData::imageMediaDataWithURLString("file:///m/pic1.png", c);
    auto *star = TQMovieMediaData::movieMediaDataWithURLString("file:///m/clip*.mov", c);
    auto *query = TQImageMediaData::imageMediaDataWithURLString("file:///m/pic?.png", c);
    ASSERT_TRUE(plain && plainImage && star && query);
    // If the stored URL were used as a wildcard pattern, asking for clip*.mov would have returned
    // the earlier clip2.mov record instead of making a new one.
    EXPECT_NE(star, plain);
    EXPECT_NE(query, plainImage);
    EXPECT_EQ(TQMovieMediaData::movieMediaDataWithURLString("file:///m/clip*.mov", c), star);
    EXPECT_EQ(TQMovieMediaData::movieMediaDataWithURLString("file:///m/clip2.mov", c), plain);
    EXPECT_EQ(TQImageMediaData::imageMediaDataWithURLString("file:///m/pic?.png", c), query);
    // Seven calls were made: four created records and three found existing ones. The fetch by the
    // shared entity counts movies and images together.
    EXPECT_EQ(doc.fetch<TQMediaData>("MediaData").size(), 4u);
    EXPECT_EQ(star->filename(), "clip*.mov");
}

TEST(MediaData, BytesFromFileAndMetadata)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p q.png");
    const QByteArray bytes = pngBytes(6, 3);
    ASSERT_TRUE(writeFile(path, bytes));
    ModelDocument doc;
    auto *media = TQImageMediaData::imageMediaDataWithURLString(fileURL(path), doc.context.get());
    EXPECT_EQ(media->filename(), "p q.png");
    // fetchData() gives an optional. An empty array stands in for a failure, so the comparison
    // fails instead of reading a missing value. The next check shows that the bytes also stay in
    // the record.
    EXPECT_EQ(media->fetchData().value_or(QByteArray()), bytes);
    EXPECT_EQ(media->data(), bytes);
    // The bytes win over the file once they are there.
    ASSERT_TRUE(writeFile(path, pngBytes(2, 2)));
    // The file now holds a 2 by 2 picture, so a size of 6 by 3 can only come from the stored
    // bytes.
    EXPECT_EQ(media->bitmap().size(), QSize(6, 3));

    auto *gone = TQImageMediaData::imageMediaDataWithURLString("file:///nowhere/x.png", doc.context.get());
    EXPECT_FALSE(gone->fetchData());
    EXPECT_FALSE(gone->error().isNull());
    EXPECT_TRUE(gone->data().isEmpty());

    media->setMetadataDict({{"kind", "photo"}, {"rating", 3}});
    EXPECT_EQ(media->metadataDict().value("kind").toString(), "photo");
    EXPECT_EQ(media->metadataDict().value("rating").toInt(), 3);
    const auto conditions = media->missingFilePredicates();
    // This has to stop the test on a wrong count, because the next lines index the list. Only the
    // first condition, a match on the file name, is pinned down here.
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_EQ(conditions[0].format, "kMDItemFSName == %@");
    EXPECT_EQ(conditions[0].argument, "p q.png");
}

TEST(MediaData, DamagedOrUnknownFilesFailWithoutCrashing)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.mov");
    ASSERT_TRUE(writeFile(text, "this is no movie at all"));
    ModelDocument doc;
    auto *movie = TQMovieMediaData::movieMediaDataWithURLString(fileURL(text), doc.context.get());
    // A movie object comes back even for a text file, because loading goes on in the background
    // and the failure is known only later.
    ASSERT_TRUE(movie->qtMovie());
    // Each try runs the main run loop for a hundredth of a second, so that results from the
    // background can be delivered. The inner condition is constantly false, so it never ends that
    // turn early.
    ASSERT_TRUE(testmedia::waitUntil([&] { RunLoop::main().runUntil([] { return false; }, 0.01); return !movie->error().isNull(); }));
    EXPECT_EQ(movie->qtMovie(), nullptr);   // not tried again while the error stands

    auto *image = TQImageMediaData::imageMediaDataWithURLString(fileURL(text), doc.context.get());
    EXPECT_TRUE(image->ciImage().isNull());
    // The data starts with a correct PNG signature, so recognising the format is not enough and
    // the decoding itself has to fail.
    image->setData("\x89PNG\r\n\x1a\n damaged");
    EXPECT_TRUE(image->ciImage().isNull());
}

TEST(MediaData, StoredBytesThatDoNotOpenGiveWayToTheFile)
{
    QTemporaryDir dir;
    const QString movieFile = dir.filePath("take.mov");
    Error reason;
    ASSERT_TRUE(testmedia::writeMovie(movieFile, {}, &reason)) << reason.localizedDescription().toStdString();
    ModelDocument doc;
    auto *movie = TQMovieMediaData::movieMediaDataWithURLString(fileURL(movieFile), doc.context.get());
    movie->setData("damaged bytes of a movie stored in the document");
    ASSERT_TRUE(movie->qtMovie());
    // The bytes fail in the background; the file opens in their place, and no error stands.
    ASSERT_TRUE(testmedia::waitUntil([&] {
        RunLoop::main().runUntil([] { return false; }, 0.01);
        // The movie is asked for anew on every pass, because the one made from the file takes the
        // place of the one made from the bytes. A pointer kept from before the wait could be out
        // of date.
        Movie *m = movie->qtMovie();
        return !movie->error().isNull() || (m && m->loadState() != MovieLoadState::Loading);
    }));
    EXPECT_TRUE(movie->error().isNull()) << movie->error().localizedDescription().toStdString();
    ASSERT_TRUE(movie->qtMovie());
    EXPECT_TRUE(movie->qtMovie()->isLoaded());
    // This tells the two sources apart: a movie made from the stored bytes would report an
    // in-memory source.
    EXPECT_FALSE(movie->qtMovie()->source().isInMemory());

    // Without a file to fall back on, the failure stands.
    auto *nowhere = TQMovieMediaData::movieMediaDataWithURLString("file:///nowhere/take.mov", doc.context.get());
    nowhere->setData("damaged bytes of a movie stored in the document");
    ASSERT_TRUE(nowhere->qtMovie());
    // The missing file may be told while the bytes still load: the end is the failure with the
    // movie let go.
    ASSERT_TRUE(testmedia::waitUntil([&] {
        RunLoop::main().runUntil([] { return false; }, 0.01);
        return !nowhere->error().isNull() && !nowhere->qtMovie();
    }));
    EXPECT_EQ(nowhere->qtMovie(), nullptr);
}

TEST(MediaData, MediaLoadAfterReopeningSelfContainedAndMovedDocuments)
{
    QTemporaryDir dir;
    const QString original = dir.filePath("elsewhere/shot.png");
    const QString movieFile = dir.filePath("elsewhere/take.mov");
    ASSERT_TRUE(writeFile(original, pngBytes(8, 5, Qt::blue)));
    Error reason;
    ASSERT_TRUE(testmedia::writeMovie(movieFile, {}, &reason)) << reason.localizedDescription().toStdString();
    const QString selfContained = dir.filePath("a/inside.tqdoc");
    const QString moved = dir.filePath("b/moved.tqdoc");
    QDir().mkpath(dir.filePath("a"));
    QDir().mkpath(dir.filePath("b/Media"));
    // Both documents refer to the same two files and differ only in that the first also takes in
    // their bytes before saving. Each is closed at the end of its pass, so the later loop reads
    // what was written to disk.
    for (const QString &path : {selfContained, moved}) {
        ModelDocument doc(kSQLiteStoreType, path);
        auto *image = TQImageMediaData::imageMediaDataWithURLString(fileURL(original), doc.context.get());
        auto *movie = TQMovieMediaData::movieMediaDataWithURLString(fileURL(movieFile), doc.context.get());
        if (path == selfContained) {
            ASSERT_TRUE(image->fetchData());
            ASSERT_TRUE(movie->fetchData());
        }
        ASSERT_TRUE(doc.context->save());
    }
    // The files move: beside the second document, and away from the first.
    ASSERT_TRUE(QFile::rename(original, dir.filePath("b/Media/shot.png")));
    // The picture goes into Media and the movie directly beside the document, so one reopening
    // exercises both folders. Nothing is left for the first document to find, neither at the old
    // place nor beside it.
    ASSERT_TRUE(QFile::rename(movieFile, dir.filePath("b/take.mov")));

    for (const QString &path : {selfContained, moved}) {
        ModelDocument doc(kSQLiteStoreType, path);
        auto images = doc.fetch<TQImageMediaData>("ImageMediaData");
        auto movies = doc.fetch<TQMovieMediaData>("MovieMediaData");
        ASSERT_EQ(images.size(), 1u);
        ASSERT_EQ(movies.size(), 1u);
        const Image image = images[0]->ciImage();
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.extent(), Rect(0, 0, 8, 5));
        Movie *movie = movies[0]->qtMovie();
        ASSERT_TRUE(movie) << path.toStdString();
        ASSERT_TRUE(testmedia::waitUntil([&] { RunLoop::main().runUntil([] { return false; }, 0.01); return movie->loadState() != MovieLoadState::Loading; }));
        EXPECT_TRUE(movie->isLoaded()) << movie->error().localizedDescription().toStdString();
        EXPECT_EQ(movie->source().isInMemory(), path == selfContained);
        if (path == moved) {
            EXPECT_TRUE(images[0]->error().isNull());
            // Only the expected side is made canonical here, so url() must itself give a path with
            // links resolved.
            EXPECT_EQ(movies[0]->url().toLocalFile(), QFileInfo(dir.filePath("b/take.mov")).canonicalFilePath());
        }
    }
}

TEST(MediaData, FloatingPointImagesReloadInTheNewFormat)
{
    ModelDocument doc;
    auto *media = TQImageMediaData::imageMediaDataWithURLString("CIFilter_inputImage_0.png", doc.context.get());
    // The setting is written explicitly, so a value already in the defaults cannot decide the
    // first format.
    UserDefaults::standard().setBoolForKey(false, "FloatingPointImages");
    EXPECT_EQ(tqDefaultImagePixelFormat(), PixelFormat::ARGB8);
    // The image must be decoded before the setting changes, or there would be no old one to
    // compare with. Afterwards a different recipe shows that the held image was not simply handed
    // out again.
    const Image first = media->ciImage();
    ASSERT_FALSE(first.isNull());
    UserDefaults::standard().setBoolForKey(true, "FloatingPointImages");
    EXPECT_EQ(media->ciFormat(), PixelFormat::RGBAf);
    EXPECT_FALSE(media->ciImage().isSameRecipe(first));
    UserDefaults::standard().removeObjectForKey("FloatingPointImages");
}

TEST(MediaData, ImagesDecodedTogetherAreTheImagesDecodedOneByOne)
{
    ModelDocument doc;
    // These records get bytes and no URL, so no file can stand in for a picture that fails to
    // decode.
    auto makeRecord = [&](const QByteArray &bytes) {
        auto *media = qobject_cast<TQImageMediaData *>(doc.context->insertNewObject("ImageMediaData"));
        media->setData(bytes);
        return media;
    };
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"a red picture", pngBytes(8, 5, Qt::red)},
        {"a picture of translucent patterns", patternedPngBytes(9, 6)},
        {"a translucent blue one of another size", pngBytes(3, 7, QColor(0, 0, 255, 128))},
        {"a green one", pngBytes(6, 4, Qt::green)},
        {"bytes that are no picture", QByteArrayLiteral("not a picture at all")},
    };
    // Every case gets two records with equal bytes: one goes through the joint decoding, the other
    // is decoded on its own when first asked and serves as the reference.
    std::vector<TQImageMediaData *> together, alone;
    for (const Case &c : cases) {
        together.push_back(makeRecord(c.bytes));
        alone.push_back(makeRecord(c.bytes));
    }
    // One already decoded keeps its image; a record named twice and a null one are harmless.
    auto *decodedBefore = makeRecord(pngBytes(2, 2, Qt::yellow));
    const Image before = decodedBefore->ciImage();
    ASSERT_FALSE(before.isNull());
    std::vector<TQImageMediaData *> asked = together;
    asked.push_back(together[0]);
    asked.push_back(nullptr);
    asked.push_back(decodedBefore);

    TQImageMediaData::decodeImagesTogether(asked);

    EXPECT_TRUE(decodedBefore->ciImage().isSameRecipe(before));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Image mine = together[i]->ciImage();
        const Image expected = alone[i]->ciImage();
        // Bytes that are no picture must give a null image both ways, and must not spoil the other
        // records in the batch.
        ASSERT_EQ(mine.isNull(), expected.isNull());
        if (expected.isNull())
            continue;
        EXPECT_TRUE(together[i]->ciImage().isSameRecipe(mine)); // held, not decoded again
        ASSERT_EQ(mine.extent(), expected.extent());
        const Size pixels(expected.extent().width(), expected.extent().height());
        // The two images come from separate records, so they are compared by their rendered
        // pixels, at one pixel per unit of extent, and not by recipe.
        EXPECT_EQ(RecipeImage(mine, pixels).toQImage(), RecipeImage(expected, pixels).toQImage());
    }
}
