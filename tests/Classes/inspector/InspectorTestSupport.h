/*
 * Gives each test a fresh document in its own temporary folder and drives the inspector through
 * its widgets and array controllers. The cache, search scopes and openers go in through static
 * setters, so they are shared by the whole process and TearDown has to put them back. A test
 * usually makes its records first and then calls open(), which sets the inspector pointer that the
 * row, cell, selection and drop helpers go through. Those helpers find a record by its place among
 * the arranged objects, so a record hidden by the filter has no row.
 */
#pragma once
// The media inspector's tests: a document made in the test with media records, the inspector
// opened on it as a user meets it, a movie cache and search scopes of the test's own, and the
// help and reveal openers recorded instead of started.
#include "Classes/inspector/TQMediaInspector.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Reveal.h"
#include "Platform/Kit/TableView.h"
#include "support/RunLoopTurn.h"
#include "tests/Platform/Media/TestMedia.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace tq::test {

// The inspector's turns run on a little longer than the model's.
inline constexpr double kInspectorTurnLingerSeconds = 0.03;
inline void endTurn() { endRunLoopTurn(kInspectorTurnLingerSeconds); }
// Runs the main loop instead of sleeping, so the work that done() waits for can arrive meanwhile.
// Callers assert on the result to tell a met condition from the seconds running out.
inline bool waitFor(const std::function<bool()> &done, double seconds = 20) { return RunLoop::main().runUntil(done, seconds); }

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    // QFile does not create folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

inline QByteArray pngBytes(QColor color, QSize size = QSize(32, 32))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes into bytes through a pointer, so bytes has to be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Percent-encoded, so a space becomes %20. Tests compare this text with urlString(), which needs
// both in one form.
inline QString fileURLString(const QString &path) { return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()); }

class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        document = std::make_unique<TQBasicMovieDocument>();
        ASSERT_TRUE(document->initWithType(kSceniraMovieDocumentType));
        TQMovieCacheOptions options;
        options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
        // Names no program, so posters come only from what a test stores in the cache.
        options.workerPath = QStringLiteral("/nonexistent/clipwright");
        options.cleansAtStart = false;
        cache = std::make_unique<TQMovieCacheDB>(options);
        TQMediaInspector::setMovieCache(cache.get());
        // Only files below tree() are in reach of a search; what a test writes elsewhere in dir is
        // out of scope.
        TQMediaInspector::setSearchScopes({tree()});
        TQMediaInspector::setHelpOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        setRevealFolderOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        // A service name that nobody owns, which makes a reveal fall back to the folder opener
        // above.
        setFileManagerService(QStringLiteral("org.scenira.tests.NoFileManager"));
    }
    void TearDown() override
    {
        document.reset();   // the inspector goes with its document
        // The class holds a bare pointer to the cache, so it is cleared before cache.reset()
        // destroys the object.
        TQMediaInspector::setMovieCache(nullptr);
        TQMediaInspector::setSearchScopes({});
        TQMediaInspector::setHelpOpener({});
        setRevealFolderOpener({});
        setFileManagerService({});
        cache.reset();
    }

    QString tree() const { return dir.filePath(QStringLiteral("tree")); }
    QString path(const QString &relative) const { return dir.filePath(relative); }
    ManagedObjectContext *context() const { return document->managedObjectContext(); }

    // The file need not exist; tests pass paths of missing files to get records in error.
    TQImageMediaData *imageRecord(const QString &file)
    {
        return TQImageMediaData::imageMediaDataWithURLString(fileURLString(file), context());
    }
    TQMovieMediaData *movieRecord(const QString &file)
    {
        return TQMovieMediaData::movieMediaDataWithURLString(fileURLString(file), context());
    }
    QString writeMovie(const QString &file, const testmedia::Options &options = {})
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        Error error;
        EXPECT_TRUE(testmedia::writeMovie(file, options, &error)) << error.localizedDescription().toStdString();
        return file;
    }

    // The inspector as the document shows it, after its first turn.
    TQMediaInspector *open()
    {
        context()->processPendingChanges();
        inspector = TQMediaInspector::inspectorForDocument(*document, nullptr);
        inspector->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(inspector->window()));
        endTurn();
        return inspector;
    }
    QList<TQMediaData *> shownRecords() const
    {
        QList<TQMediaData *> records;
        for (const QVariant &v : inspector->mediaDataArrayController()->arrangedObjects())
            records << qobject_cast<TQMediaData *>(objectFromVariant(v));
        return records;
    }
    // Gives -1 for a record the filter hides, and cellText then reads an invalid index and returns
    // an empty text.
    int rowOf(TQMediaData *record) const { return int(shownRecords().indexOf(record)); }
    void select(const QList<TQMediaData *> &records)
    {
        QVariantList objects;
        for (TQMediaData *r : records)
            objects << toVariant(r);
        inspector->mediaDataArrayController()->setSelectedObjects(objects);
    }
    QString cellText(TQMediaData *record, const QString &column) const
    {
        return inspector->mediaTable()->model()->index(rowOf(record), inspector->columnOf(column)).data().toString();
    }
    UndoManager *undoManager() const { return inspector->windowWillReturnUndoManager(); }

    // A drag of `data` onto the record's row, dropped there; answers whether the drop was taken.
    bool dropOnto(TQMediaData *record, const QMimeData &data)
    {
        TableView *table = inspector->mediaTable();
        const QPoint at = table->visualRect(table->model()->index(rowOf(record), 0)).center();
        QWidget *viewport = table->viewport();
        // The enter event precedes the drop, as in a real drag. Both go to the viewport because
        // visualRect answers in its coordinates.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }

    // Declared first and so destroyed last, after the document and the cache that use the folder.
    QTemporaryDir dir;
    std::unique_ptr<TQBasicMovieDocument> document;
    std::unique_ptr<TQMovieCacheDB> cache;
    // Not owned: it dangles once the document is replaced, until open() sets it again.
    TQMediaInspector *inspector = nullptr;
    // Filled by both the help and the folder opener, so a test using both clears it in between.
    QList<QUrl> opened;
};

} // namespace tq::test
