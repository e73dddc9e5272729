// Importing files into a scene: one file of each kind made here, the names, scales and the one
// undo step, files that are refused, and the keyframe added at the current time.
#include "ModelTestSupport.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextReaders.h"
#include "Platform/Media/ExportTestSupport.h"
#include "Platform/Media/TestMedia.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

using namespace tq;
using namespace tq::test;

namespace {

// An inch is 0.0254 m, so this is about 39.37. It turns dots per inch into the dots per metre that
// QImage stores.
constexpr double kInchesPerMetre = 1 / 0.0254;

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // The QFile closes when the function returns, which flushes the bytes, so the caller can read
    // the path straight away. The check is an EXPECT because the ASSERT macros need a function
    // that returns void.
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// A PNG of the size stating the density in its header.
QString writePng(const QTemporaryDir &dir, const QString &name, int width, int height, double dpi)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The density is stored as whole dots per metre, so it is rounded: 72 dpi becomes 2835 and
    // reads back as about 72.009. The scale checks have to allow for that.
    image.setDotsPerMeterX(int(std::lround(dpi * kInchesPerMetre)));
    image.setDotsPerMeterY(int(std::lround(dpi * kInchesPerMetre)));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// One second of a moving picture with a tone, written by the media layer's exporter.
QString writeMovieWithSound(const QTemporaryDir &dir, const QString &name)
{
    std::unique_ptr<ExportComponent> exporter = ExportComponentRegistry::open(ExportComponentRegistry::defaultDescription());
    EXPECT_TRUE(exporter);
    // EXPECT_TRUE notes the failure but carries on, so this return keeps the null exporter from
    // being used. The caller then gets an empty path.
    if (!exporter)
        return {};
    // The export below draws its pictures through procs taken from this object, so it has to live
    // until the export call returns.
    FrameSource frames;
    frames.seconds = 1.0;
    EXPECT_EQ(exporter->addVideoDataSource(600, frames.propertyProc(), frames.dataProc()), 0);
    EXPECT_EQ(exporter->addSoundDataSource(std::make_shared<ToneSource>(1.0)), 0);
    const QString path = dir.filePath(name);
    EXPECT_EQ(exporter->exportFromProceduresToFile(path), 0) << exporter->lastError().localizedDescription().toStdString();
    return path;
}

QUrl fileURL(const QString &path) { return QUrl::fromLocalFile(path); }

// Returns the scale keyed at attribute time 0 and counts the keyframes whose value is not 1 by 1.
// Without such a keyframe the answer is 1 by 1 with a count of 0, which is how an unscaled import
// reads.
Size keyframedScale(TQGraphic *graphic, int *keyframes)
{
    TQGraphicAttribute *scale = graphic->graphicAttributeForKey("scale");
    *keyframes = 0;
    // A graphic without a scale attribute gives an empty Size, which differs from the 1 by 1 of an
    // unscaled one.
    if (!scale)
        return {};
    TQTimedValue *atZero = nullptr;
    for (TQTimedValue *k : scale->timedValues())
        if (k->value().value<Size>() != Size(1, 1)) {
            ++*keyframes;
            // A keyframe at another time is counted but does not become the answer.
            atZero = k->attributeTime() == 0 ? k : atZero;
        }
    return atZero ? atZero->value().value<Size>() : Size(1, 1);
}

struct ImportFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the document goes before the directory that holds
    // the files it refers to.
    QTemporaryDir dir;
    ModelDocument doc;
    // The scene is taken from doc, so it has to be declared after it.
    TQScene *scene = doc.scene();
    void SetUp() override
    {
        // Making the scene is itself a change. The turn settles it and the undo actions are then
        // dropped, so a test counts its own steps from zero.
        ModelDocument::turn();
        doc.undo.removeAllActions();
    }
    bool inContext(ManagedObject *o)
    {
        // This finds objects that were inserted and not yet saved. It works as a test for being in
        // the document because no test here saves doc's own context.
        const auto inserted = doc.context->insertedObjects();
        return std::find(inserted.begin(), inserted.end(), o) != inserted.end();
    }
};

} // namespace

TEST_F(ImportFixture, EveryKindBecomesItsGraphicWithItsNameAsOneUndoStep)
{
    struct Case {
        QString file;
        QByteArray bytes;   // empty: made below
        const char *className;
        QString name;
    };
    const QByteArray text = "Hello from a plain text\n";
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0\\fs24 Rich {\\b bold} text}";
    const QByteArray html = "<!DOCTYPE html><html><body><p>Some <i>HTML</i> text</p></body></html>";
    // The media files are made by the media layer and by test helpers, since they cannot be
    // written out as short byte strings like the three texts.
    const QString movie = writeMovieWithSound(dir, "Clip.mp4");
    const QString pdf = dir.filePath("Pages.pdf");
    ASSERT_TRUE(testmedia::writePagesPdf(pdf, {Qt::red, Qt::blue}));
    const QString sound = dir.filePath("Tone.wav");
    testmedia::Options soundOnly;
    soundOnly.container = "wav";
    // Clearing the video codec leaves sound alone in the file, so the import must make a movie
    // clip without any picture.
    soundOnly.videoCodec.clear();
    ASSERT_TRUE(testmedia::writeMovie(sound, soundOnly));
    const QString picture = writePng(dir, "Beach.png", 64, 32, 72);
    // Two rules for names show here: media and pictures lose their suffix, while texts keep the
    // whole file name. Sound and PDF files become movie clips like the movie itself.
    const Case cases[] = {
        {movie, {}, "tq::TQMovieClip", "Clip"},
        {sound, {}, "tq::TQMovieClip", "Tone"},
        {pdf, {}, "tq::TQMovieClip", "Pages"},
        {picture, {}, "tq::TQImage", "Beach"},
        {writeFile(dir, "Notes.txt", text), {}, "tq::TQText", "Notes.txt"},
        {writeFile(dir, "Letter.rtf", rtf), {}, "tq::TQText", "Letter.rtf"},
        {writeFile(dir, "Page.html", html), {}, "tq::TQText", "Page.html"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The answer for a drag must agree with the import that follows: a file that can be
        // imported is offered as a copy.
        EXPECT_EQ(scene->dragOperationForURL(fileURL(c.file)), kTQDragOperationCopy);
        Error error;
        TQGraphic *graphic = scene->importGraphicsFromURL(fileURL(c.file), &error);
        ASSERT_TRUE(graphic) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.isNull());
        // inherits() also accepts subclasses, so the check holds for the picture image a test
        // program may have registered in place of TQImage.
        EXPECT_TRUE(graphic->inherits(c.className)) << graphic->metaObject()->className();
        EXPECT_EQ(graphic->name(), c.name);
        // Importing makes the graphic but does not place it on a track.
        EXPECT_FALSE(graphic->track());
        ModelDocument::turn();
        EXPECT_EQ(doc.undo.undoActionName(), "Add Graphics");
        // The import inserts several objects, such as a graphic and its media record, yet it must
        // be undone in one step.
        EXPECT_EQ(doc.undo.undoCount(), 1);

        if (auto *clip = qobject_cast<TQMovieClip *>(graphic)) {
            ASSERT_TRUE(clip->qtMovie());
            EXPECT_TRUE(clip->qtMovie()->isLoaded());
            // The sources last about a second; half a second is asked for, so the check does not
            // depend on how a format rounds its length.
            EXPECT_GT(clip->duration(), 0.5);
            EXPECT_EQ(clip->mediaData()->urlString(), fileURL(c.file).toString(QUrl::FullyEncoded));
        }
        if (auto *t = qobject_cast<TQText *>(graphic)) {
            const QVariant value = t->graphicAttributeForKey("attributedString")->currentValue();
            ASSERT_TRUE(value.canConvert<TQAttributedString>());
            const QString string = value.value<TQAttributedString>().string;
            // Each sample holds the word "text". A left-over "<" would mean HTML tags were taken
            // as content, and a left-over backslash would mean the same for RTF control words.
            EXPECT_TRUE(string.contains("text") && !string.contains('<') && !string.contains('\\')) << string.toStdString();
        }

        // Undo takes every object of the import out; redo brings them back.
        doc.undo.undo();
        ModelDocument::turn();
        EXPECT_FALSE(inContext(graphic));
        doc.undo.redo();
        ModelDocument::turn();
        EXPECT_TRUE(inContext(graphic));
        // The next case expects a count of 1 again, so this one's step has to go.
        doc.undo.removeAllActions();
    }
    // The movie with sound has both.
    const auto clips = doc.fetch<TQMovieClip>("MovieClip");
    // The redo in each pass left the imported clips in the document, which is why the fetch still
    // finds them here.
    ASSERT_FALSE(clips.empty());
    EXPECT_TRUE(clips.front()->qtMovie()->hasVideo());
    EXPECT_TRUE(clips.front()->qtMovie()->hasAudio());
}

TEST_F(ImportFixture, ImagesTakeTheirScaleFromTheirDensityAndTheScene)
{
    // A 1280 x 720 scene (the default size).
    struct Case {
        // The size is in pixels. What counts against the scene is the size after the density is
        // applied, so 2000 by 1000 at 144 dpi is 1000 by 500 and fits.
        int width, height;
        double dpi;
        bool scaleLarge;
        int keyframes;     // keyframes of a scale other than 1
        Size scale;
    } const cases[] = {
        {2000, 1000, 72, true, 1, {0.64, 0.64}},
        {2000, 1000, 144, true, 1, {0.5, 0.5}},
        {2000, 1000, 72, false, 0, {1, 1}},
        {1290, 1000, 72, true, 0, {1, 1}},   // wider by less than 1.01 times
        {640, 360, 72, true, 0, {1, 1}},     // 72 dpi is scale 1 exactly: no keyframe
        {2000, 700, 72, true, 0, {1, 1}},    // larger one way only
    };
    int n = 0;
    // At 72 dpi, 2000 by 1000 is too large both ways; 1280 / 2000 is 0.64 and 720 / 1000 is 0.72,
    // and the smaller one makes it fit. 1290 / 1280 is about 1.008, below the 1.01 limit, so that
    // picture stays as it is. The one 700 high is below 720 and stays too, although it is far too
    // wide.
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.dpi << " dpi, scaling " << c.scaleLarge);
        // Each case gets its own file name, because importing the same file again would share the
        // record of the earlier picture.
        const QString path = writePng(dir, QString("Picture%1.png").arg(n++), c.width, c.height, c.dpi);
        TQGraphic *image = scene->importGraphicsFromURLScaleLargeGraphics(fileURL(path), c.scaleLarge);
        ASSERT_TRUE(image);
        int keyframes = 0;
        const Size scale = keyframedScale(image, &keyframes);
        EXPECT_EQ(keyframes, c.keyframes);
        // The tolerance covers the rounded density: 144 dpi is stored as 5669 dots per metre,
        // about 143.993 dpi, which gives a scale near 0.50003 and not 0.5.
        EXPECT_NEAR(scale.width, c.scale.width, 1e-4);
        EXPECT_NEAR(scale.height, c.scale.height, 1e-4);
    }
}

TEST_F(ImportFixture, TheSameImageTwiceSharesItsRecordUnderTwoNames)
{
    // Two suffixes show that just the last one is taken off: the name keeps ".jpg".
    const QString path = writePng(dir, "Beach.jpg.png", 16, 16, 72);
    auto *first = qobject_cast<TQImage *>(scene->importGraphicsFromURL(fileURL(path)));
    auto *second = qobject_cast<TQImage *>(scene->importGraphicsFromURL(fileURL(path)));
    ASSERT_TRUE(first && second);
    // The two graphics point to one record object, not to two records with equal contents.
    EXPECT_EQ(first->mediaData(), second->mediaData());
    EXPECT_EQ(first->name(), "Beach.jpg");
    // The test fixes that the second name differs, not what it is.
    EXPECT_NE(second->name(), first->name());
}

TEST_F(ImportFixture, RefusedFilesInsertNothingAndNameTheFile)
{
    // Our own documents of both store types, even when named like text.
    QStringList documents;
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        const QString path = dir.filePath(type == kXMLStoreType ? "Saved.xml" : "Saved.scenira");
        // This document lives for one pass of the loop, so it is closed before its file is
        // imported below.
        ModelDocument saved(type, path);
        // Called for its effect: the saved file then belongs to a document with a scene in it.
        saved.scene();
        Error error;
        ASSERT_TRUE(saved.context->save(&error)) << error.localizedDescription().toStdString();
        documents << path;
    }
    // The junk follows a formula, so each run sees the same bytes: 0, 138, 25 and so on, repeating
    // after 251. The same bytes go into three files, and the suffix decides the error: a known
    // kind is unreadable, an unknown one is refused as such.
    QByteArray junk(4096, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919) % 251);
    struct Case {
        QUrl url;
        int code;
        QString named;   // a text the error must hold
    } const cases[] = {
        {fileURL(documents[0]), kTQImportDocumentFileError, "Saved.xml"},
        {fileURL(documents[1]), kTQImportDocumentFileError, "Saved.scenira"},
        {fileURL(writeFile(dir, "Broken.mp4", junk)), kTQImportUnreadableFileError, "Broken.mp4"},
        {fileURL(writeFile(dir, "Broken.png", junk)), kTQImportUnreadableFileError, "Broken.png"},
        {fileURL(writeFile(dir, "Data.bin", junk)), kTQImportUnknownKindError, "Data.bin"},
        {fileURL(dir.filePath("Missing.png")), kTQImportFileNotFoundError, "Missing.png"},
        {QUrl("https://example.org/Movie.mp4"), kTQImportNotALocalFileError, "Movie.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        // The count before and after shows that a refused import leaves nothing behind, not even a
        // media record made before the file turned out to be bad.
        const qsizetype before = doc.context->insertedObjects().size();
        Error error;
        EXPECT_FALSE(scene->importGraphicsFromURL(c.url, &error));
        EXPECT_EQ(error.domain(), kTQImportErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_TRUE(error.localizedDescription().contains(c.named)) << error.localizedDescription().toStdString();
        EXPECT_EQ(doc.context->insertedObjects().size(), size_t(before));
        ModelDocument::turn();
        // A refusal must not leave an empty undo step either.
        EXPECT_EQ(doc.undo.undoCount(), 0);
        // The drag answer is checked for documents and unknown kinds alone. For the other refusals
        // this test says nothing about what a drag is told.
        if (c.code == kTQImportDocumentFileError || c.code == kTQImportUnknownKindError) {
            EXPECT_EQ(scene->dragOperationForURL(c.url), kTQDragOperationNone);
        }
    }
}

TEST_F(ImportFixture, NewKeyframeStepsPastTheKeyframesAtTheCurrentTime)
{
    TQGraphicsTrack *track = doc.track();
    // The image starts at 10, so attribute time is scene time less 10: the values set at 12 and 13
    // below become keyframes at 2 and 3.
    TQImage *image = doc.image(track, 10, 20);
    TQGraphicAttribute *angle = image->graphicAttributeForKey("angle");
    ASSERT_TRUE(angle);
    for (TQTimedValue *k : angle->timedValues())
        angle->removeTimedValuesObject(k);
    angle->setValueAtTime(0.5, 12.0, true);
    angle->setValueAtTime(1.5, 13.0, true);
    TQTimedValue *atThree = angle->closestTimedValueAtTime(13.0);
    // The new keyframe will follow this one, so its own setting, checked below, shows that it
    // copies the keyframe before it and not a default.
    atThree->setInterpolates(false);
    // The scene must be long enough to hold the time set next.
    scene->setDuration(40);
    scene->setTime(12.005);

    TQTimedValue *made = scene->insertTimedValueForGraphicAttribute(angle);
    ASSERT_TRUE(made);
    // The current time is 2.005 in the attribute. That is too close to the keyframe at 2, a second
    // later 3.005 is too close to the one at 3, and 4.005 is free.
    EXPECT_NEAR(made->attributeTime(), 4.005, 1e-9);
    EXPECT_FALSE(made->interpolates());
    EXPECT_EQ(made->graphicAttribute(), angle);
    EXPECT_NEAR(made->value().toDouble(), 1.5, 1e-6);   // held after the last keyframe

    // Without keyframes: at the current time, with the attribute's default.
    TQGraphicAttribute *offset = image->graphicAttributeForKey("offset");
    ASSERT_TRUE(offset);
    for (TQTimedValue *k : offset->timedValues())
        offset->removeTimedValuesObject(k);
    // With nothing to step past, the keyframe goes to 2.005 itself, the scene time 12.005 less the
    // start at 10.
    made = scene->insertTimedValueForGraphicAttribute(offset);
    ASSERT_TRUE(made);
    EXPECT_NEAR(made->attributeTime(), 2.005, 1e-9);
    EXPECT_EQ(made->value(), offset->defaultValue());

    // A null attribute is an error of the caller and throws; it is not answered with a null
    // keyframe.
    EXPECT_THROW(scene->insertTimedValueForGraphicAttribute(nullptr), Exception);
}

TEST_F(ImportFixture, NewKeyframeAtATimeWhereASecondIsLostEnds)
{
    TQImage *image = doc.image(doc.track(), 0, 1);
    TQGraphicAttribute *angle = image->graphicAttributeForKey("angle");
    ASSERT_TRUE(angle);
    // Doubles near 1e17 lie 16 apart, so a step of one second rounds back to the same value. A
    // search that steps until it finds a free time would never end here.
    const double huge = 1e17;   // adding 1.0 changes nothing
    // The image starts at 0, so these keyframes lie exactly at the scene time set below.
    for (TQTimedValue *k : angle->timedValues())
        k->setAttributeTime(huge);
    scene->setDuration(std::numeric_limits<double>::max());
    scene->setTime(huge);
    const qsizetype before = angle->timedValues().size();
    // The way out is a null result with no keyframe added, which the caller has to expect.
    EXPECT_FALSE(scene->insertTimedValueForGraphicAttribute(angle));
    EXPECT_EQ(angle->timedValues().size(), size_t(before));
}

TEST_F(ImportFixture, TheKindComesFromTheLinkedFileAndTheNameFromTheLink)
{
    const QString picture = writePng(dir, "Real.png", 8, 8, 72);
    // The link is named like a text but leads to a picture, so a kind taken from the link's own
    // suffix would give a text graphic.
    const QString link = dir.filePath("Notes.txt");
    ASSERT_TRUE(QFile::link(picture, link));
    TQGraphic *graphic = scene->importGraphicsFromURL(fileURL(link));
    auto *image = qobject_cast<TQImage *>(graphic);
    ASSERT_TRUE(image);
    // The suffix is gone, as for any picture; a text would have been called "Notes.txt".
    EXPECT_EQ(image->name(), "Notes");
    // The record keeps the path of the link and not the file behind it.
    EXPECT_EQ(image->mediaData()->urlString(), fileURL(link).toString(QUrl::FullyEncoded));
}

// An imported text keeps the frame every new text has, however long the text: the import sets
// the text and nothing else.
// A text file that cannot be read still becomes a text, named after the file, holding the text
// every new one has; it is one undo step like any import.
TEST_F(ImportFixture, ATextFileThatCannotBeReadStillBecomesAText)
{
    QByteArray nested = "<!DOCTYPE html><html><body>";
    // The loop runs one time more than the limit, so the lists are nested one level too deep.
    for (int i = 0; i <= kTQMaximumTextNesting; ++i)
        nested += "<ul><li>";
    const QString huge = writeFile(dir, "Huge.txt", "Hello");
    // The content is plain and readable, so it is the size, one byte over the limit, that makes
    // the reader refuse it.
    ASSERT_TRUE(QFile::resize(huge, kTQMaximumTextFileBytes + 1));   // sparse: no disk space
    const QString files[] = {
        writeFile(dir, "Broken.rtf", "{\\rtf1 " + QByteArray(200, '{')),
        writeFile(dir, "Nested.html", nested),
        huge,
    };
    // A new text is made just to learn the default string, then deleted and its undo actions
    // dropped, so that each import below still counts as one step.
    auto *fresh = qobject_cast<TQText *>(doc.context->insertNewObject(QStringLiteral("Text")));
    ASSERT_TRUE(fresh);
    const QVariant newText = fresh->graphicAttributeForKey("attributedString")->currentValue();
    doc.context->deleteObject(fresh);
    ModelDocument::turn();
    doc.undo.removeAllActions();
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        // This makes sure the reader really fails. If it read the file after all, the checks below
        // would no longer be about the fallback.
        ASSERT_FALSE(tqReadTextFile(file).has_value()) << "the fixture is unreadable";
        Error error;
        auto *text = qobject_cast<TQText *>(scene->importGraphicsFromURL(fileURL(file), &error));
        ASSERT_TRUE(text) << error.localizedDescription().toStdString();
        // The failed read is not reported: the import succeeds and the error stays null.
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(text->name(), QFileInfo(file).fileName());
        const QVariant value = text->graphicAttributeForKey("attributedString")->currentValue();
        EXPECT_EQ(value.value<TQAttributedString>().string, newText.value<TQAttributedString>().string);
        ModelDocument::turn();
        EXPECT_EQ(doc.undo.undoActionName(), "Add Graphics");
        EXPECT_EQ(doc.undo.undoCount(), 1);
        doc.undo.undo();
        ModelDocument::turn();
        EXPECT_FALSE(inContext(text));
        doc.undo.removeAllActions();
    }
}

TEST_F(ImportFixture, AnImportedTextKeepsTheFrameOfANewText)
{
    // RTF gives font sizes in half points, so fs48 is 24 point. Twelve long paragraphs at that
    // size ask for far more room than a line or two, so a frame fitted to the text would differ
    // from the default.
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0\\fs48 ";
    for (int line = 0; line < 12; ++line)
        rtf += "Line " + QByteArray::number(line) + " of a letter that runs long enough to wrap somewhere\\par ";
    rtf += "}";
    Error error;
    auto *text = qobject_cast<TQText *>(scene->importGraphicsFromURL(fileURL(writeFile(dir, "Letter.rtf", rtf)), &error));
    ASSERT_TRUE(text) << error.localizedDescription().toStdString();
    auto *fresh = qobject_cast<TQText *>(doc.context->insertNewObject(QStringLiteral("Text")));
    ASSERT_TRUE(fresh);
    const Rect defaultFrame = fresh->graphicAttributeForKey("frame")->currentValue().value<Rect>();
    // Without this check, two empty frames would compare as equal and the test would show nothing.
    ASSERT_GT(defaultFrame.width(), 0);
    EXPECT_EQ(text->graphicAttributeForKey("frame")->currentValue().value<Rect>(), defaultFrame);
    const QString string = text->graphicAttributeForKey("attributedString")->currentValue().value<TQAttributedString>().string;
    EXPECT_TRUE(string.contains("Line 11")) << "the whole text is set";
}
