// The media inspector on documents made in the tests: the search for moved files among decoys,
// using a result and undoing it, the opening filter, statuses, filter words, drops, typed paths,
// posters, the list following the context, and where queries stop.
#include "InspectorTestSupport.h"
#include "support/LogWatch.h"

#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Kit/Pasteboard.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidgetAction>
#include <optional>
#include <unistd.h>

using namespace tq;
using namespace tq::test;

namespace {

// The caller owns the result and must keep it alive while the drag events that point to it are
// delivered.
QMimeData *urlData(const QList<QUrl> &urls)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Renders the widget anew on each call, so repeated calls see later painting. The point is in the
// widget's own coordinates, which for table cells means passing the viewport.
QRgb pixelAt(QWidget *widget, QPoint at) { return widget->grab().toImage().pixel(at); }

} // namespace

// Both records point into "old", which is not there, and each has exactly one true match in the
// tree. Every decoy shares a name with a true match but fails in one respect: its content, a
// hidden folder, or a place outside the scope that only a symbolic link reaches. A count of 1 for
// each record therefore shows that all the decoys were left out.
TEST_F(InspectorTest, TheSearchFindsTheMovedFilesAmongDecoysAndUsingOneRelinksUndoably)
{
    // The files lived in "old" and were moved into the tree, among decoys.
    const QString movie = writeMovie(tree() + QStringLiteral("/Footage/2009/clip.mov"));
    const QString still = tree() + QStringLiteral("/Pictures/summer/still.png");
    writeBytes(still, pngBytes(Qt::red));
    // Has the right name and extension but no picture inside, so matching by name alone would
    // count 2 pictures.
    writeBytes(tree() + QStringLiteral("/Notes/still.png"), "a text file named like the picture\n");
    // A real picture, set apart from the true match only by the hidden folder it lies in.
    writeBytes(tree() + QStringLiteral("/.cache/still.png"), pngBytes(Qt::red));
    writeMovie(tree() + QStringLiteral("/.cache/clip.mov"));
    writeBytes(path(QStringLiteral("elsewhere/still.png")), pngBytes(Qt::red));
    writeMovie(path(QStringLiteral("elsewhere/clip.mov")));
    // The link puts the files of "elsewhere" within reach of the scope. A search that followed it
    // would find 2 of each.
    ASSERT_EQ(symlink(QFile::encodeName(path(QStringLiteral("elsewhere"))).constData(), QFile::encodeName(tree() + QStringLiteral("/Linked")).constData()), 0);
    // The trailing underscore keeps the local name from hiding the fixture's method of the same
    // name.
    TQMovieMediaData *movieRecord_ = movieRecord(path(QStringLiteral("old/clip.mov")));
    TQImageMediaData *imageRecord_ = imageRecord(path(QStringLiteral("old/still.png")));
    // Read before any relink, to compare with after the undo at the end.
    const QString oldImageURL = imageRecord_->urlString();
    // The poster the cache keeps of the movie where it now is.
    const QString posterName = QStringLiteral("poster.png");
    writeBytes(cache->posterImagesDirPath() + QLatin1Char('/') + posterName, pngBytes(Qt::blue));
    // The poster is filed under the movie's new place, so the record can only get it once it has
    // been relinked there.
    cache->movieReferenceWithURL(QUrl::fromLocalFile(movie))->setPosterImageFileName(posterName);

    open();
    ASSERT_EQ(shownRecords().size(), 2) << "both are problems";
    EXPECT_TRUE(inspector->showOnlyProblems());
    select({movieRecord_, imageRecord_});
    // Held in an optional so that the watch can be ended by reset() before the relinking starts.
    std::optional<test::LogWatch> watch(std::in_place);
    inspector->searchForSelectedMedia();
    // The text carries both the state and the count, so one wait covers the end of each search and
    // its single result.
    const QString stoppedFound1 = QStringLiteral("Stopped searching. Found 1");
    ASSERT_TRUE(waitFor([&] { return tqLocalizedStatus(movieRecord_) == stoppedFound1 && tqLocalizedStatus(imageRecord_) == stoppedFound1; }))
        << tqLocalizedStatus(movieRecord_).toStdString() << " / " << tqLocalizedStatus(imageRecord_).toStdString();
    // The log follows each query: what it found, and at the end the query, the count, the
    // conditions and the record.
    const QStringList logged = watch->lines();
    // Copied while the watch still exists, because the failure messages below print it after the
    // reset.
    const std::string log = watch->text();
    watch.reset();
    EXPECT_EQ(logged.filter("search: started gathering").size(), 2) << log;
    // The path is escaped because its dots would otherwise match any character.
    EXPECT_FALSE(logged.filter(QRegularExpression(QStringLiteral("^results:\\(.*%1.*\\)$").arg(QRegularExpression::escape(movie)))).isEmpty())
        << log;
    const QStringList finished = logged.filter("search: finished gathering. Found <");
    ASSERT_EQ(finished.size(), 2) << log;
    // Two queries finished, but the name and the record's class in the pattern fit only the
    // picture's, hence 1 of 2.
    EXPECT_EQ(finished.filter(QRegularExpression(QStringLiteral(" found 1 results for name == \"still\\.png\" .*<tq::TQImageMediaData: 0x"))).size(), 1)
        << log;
    EXPECT_EQ(cellText(imageRecord_, TQMediaInspector::kStatusColumn), stoppedFound1);
    // The count alone could come from a decoy; the path shows that the true file was the one
    // found.
    EXPECT_EQ(movieRecord_->metadataQuery()->resultAtIndex(0).value(kMDItemPath).toString(), movie);
    EXPECT_EQ(imageRecord_->metadataQuery()->resultAtIndex(0).value(kMDItemPath).toString(), still);
    // Both records are still in error here, yet the colour is black and not red: a stopped query
    // is looked at before the error.
    EXPECT_EQ(tqStatusColor(imageRecord_), QColor(Qt::black));

    // The results table shows the last selected record's results; using one relinks it.
    for (TQMediaData *record : {static_cast<TQMediaData *>(imageRecord_), static_cast<TQMediaData *>(movieRecord_)}) {
        // A single selected record decides whose results the lower table shows, so its one row
        // belongs to this record.
        select({record});
        ASSERT_EQ(inspector->searchResultsTable()->model()->rowCount(), 1);
        inspector->searchResultsArrayController()->setSelectionIndex(0);
        inspector->useSelectedSearchResult();
        // Each relink gets a turn of its own; the two undo calls further down count on one undo
        // step per record.
        endTurn();
        EXPECT_TRUE(record->error().isNull());
        EXPECT_EQ(record->metadataQuery(), nullptr) << "used: the query is stopped and cleared";
        EXPECT_EQ(tqLocalizedStatus(record), QStringLiteral("OK"));
        EXPECT_EQ(undoManager()->undoActionName(), QStringLiteral("Replace URL"));
    }
    EXPECT_EQ(imageRecord_->urlString(), fileURLString(still));
    // The search path is a plain file path, while urlString() above is an encoded URL.
    EXPECT_EQ(tqLocalizedSearchPath(movieRecord_), movie);
    EXPECT_EQ(tqPosterImageURL(imageRecord_, cache.get()), QUrl::fromLocalFile(still));
    // The picture serves as its own poster, but the movie's comes from the cache folder under the
    // name stored earlier.
    EXPECT_EQ(tqPosterImageURL(movieRecord_, cache.get()), QUrl::fromLocalFile(cache->posterImagesDirPath() + QLatin1Char('/') + posterName));

    // The posters show, decoded in the background: red for the picture, blue for the movie.
    inspector->setShowOnlyProblems(false);
    TableView *table = inspector->mediaTable();
    // Looks the row up on each call instead of keeping it, so the point stays right if the list is
    // rearranged while the test waits.
    const auto posterCentre = [&](TQMediaData *record) {
        return table->visualRect(table->model()->index(rowOf(record), inspector->columnOf(TQMediaInspector::kPosterColumn))).center();
    };
    ASSERT_TRUE(waitFor([&] {
        return qRed(pixelAt(table->viewport(), posterCentre(imageRecord_))) > 200 && qBlue(pixelAt(table->viewport(), posterCentre(movieRecord_))) > 200;
    })) << "the posters did not show";

    // Undo brings the picture's old URL back, and the record is missing again.
    undoManager()->undo();   // the movie's relink
    // Undo runs backwards: the movie was relinked last, so the picture's step is reached only by
    // this second call.
    undoManager()->undo();   // the picture's
    EXPECT_EQ(imageRecord_->urlString(), oldImageURL);
    // Called for its effect and not its result: the restored URL has to be resolved before the
    // record knows that the file is missing.
    tqLocalizedSearchPath(imageRecord_);
    EXPECT_FALSE(imageRecord_->error().isNull());
}

// Each case fills a new document with the same two existing pictures plus none, one or two missing
// ones, so only the number of missing files can change the opening filter.
TEST_F(InspectorTest, OpeningShowsOnlyProblemsAndFallsBackToAllWithoutAny)
{
    const QStringList present{path(QStringLiteral("media/here.png")), path(QStringLiteral("media/also.png"))};
    for (const QString &file : present)
        writeBytes(file, pngBytes(Qt::green));
    struct Case {
        const char *what;
        QStringList missing;
        bool showsOnlyProblems;
    };
    const Case cases[] = {
        {"no record in error: all show", {}, false},
        {"one record in error: only it", {QStringLiteral("gone1.png")}, true},
        // The document's own check stops at the first missing file; opening resolves them all.
        {"two in error: both", {QStringLiteral("gone1.png"), QStringLiteral("gone2.png")}, true},
    };
    for (const Case &c : cases) {
        // Replacing the document takes its inspector along, so the old pointer must not be used
        // before open() fetches the new one.
        document = std::make_unique<TQBasicMovieDocument>();
        ASSERT_TRUE(document->initWithType(kSceniraMovieDocumentType));
        for (const QString &file : present)
            imageRecord(file);
        // The folder "nowhere" is not created, so resolving these records has to fail.
        for (const QString &name : c.missing)
            imageRecord(path(QStringLiteral("nowhere/") + name));
        open();
        EXPECT_EQ(inspector->showOnlyProblems(), c.showsOnlyProblems) << c.what;
        // With two missing files 2 of the 4 records show; with none missing the filter is off and
        // 2 + 0 = 2 show.
        EXPECT_EQ(shownRecords().size(), c.showsOnlyProblems ? c.missing.size() : present.size() + c.missing.size()) << c.what;
        // The "All"/"Problems" matrix shows the choice.
        for (QRadioButton *cell : inspector->toolbar()->findChildren<QRadioButton *>())
            if (cell->isChecked()) {
                // Tag 1 stands for the problems cell and 0 for the cell that shows all.
                EXPECT_EQ(cell->property("tag").toInt(), c.showsOnlyProblems ? 1 : 0) << c.what;
            }
    }
}

TEST_F(InspectorTest, StatusesAndColoursFollowTheFirstMatchingState)
{
    writeBytes(tree() + QStringLiteral("/a/x.png"), pngBytes(Qt::red));
    TQImageMediaData *record = imageRecord(path(QStringLiteral("x.png")));
    // The query is driven first and handed to the record afterwards. A query started by the
    // inspector's own search stops when gathering finishes, so the state between finished and
    // stopped could not be held still there. The record takes over ownership at the end.
    const auto query = [&](const std::function<void(MetadataQuery &)> &drive) {
        auto q = std::make_unique<MetadataQuery>();
        q->setSearchScopes({tree()});
        q->setConditions({"x.png", {}});
        drive(*q);
        record->setMetadataQuery(std::move(q));
    };
    struct Case {
        const char *what;
        std::function<void()> state;
        QString status;
        QColor color;
    };
    // The order of the cases matters, since all act on one record and build on what the previous
    // ones left. The error that url() raises in the fourth is still there for the fifth, and the
    // URL set in the sixth is what colours the seventh green. A query in no state adds no words of
    // its own, which leaves " Found 0" with its leading space, and the colour then falls through
    // to the error or the URL.
    const Case cases[] = {
        {"stopped", [&] { query([&](MetadataQuery &q) { q.startQuery(); waitFor([&] { return !q.isGathering(); }); q.stopQuery(); }); },
         QStringLiteral("Stopped searching. Found 1"), Qt::black},
        {"gathering", [&] { query([](MetadataQuery &q) { q.startQuery(); }); }, QStringLiteral("Searching... Found 0"), Qt::blue},
        {"started, finished gathering", [&] { query([&](MetadataQuery &q) { q.startQuery(); waitFor([&] { return !q.isGathering(); }); }); },
         QStringLiteral("Started searching... Found 1"), Qt::yellow},
        {"a query in no state, an error", [&] { query([](MetadataQuery &) {}); record->url(); }, QStringLiteral(" Found 0"), Qt::red},
        {"an error", [&] { record->setMetadataQuery(nullptr); record->url(); }, QStringLiteral("File not found"), Qt::red},
        {"a URL", [&] { record->setUrlString(fileURLString(tree() + QStringLiteral("/a/x.png"))); }, QStringLiteral("OK"), Qt::green},
        {"a query in no state, a URL", [&] { query([](MetadataQuery &) {}); }, QStringLiteral(" Found 0"), Qt::green},
        {"no URL", [&] { record->setMetadataQuery(nullptr); record->setUrlString(QString()); }, QStringLiteral("Pending"), Qt::darkGray},
    };
    open();
    for (const Case &c : cases) {
        c.state();
        EXPECT_EQ(tqLocalizedStatus(record), c.status) << c.what;
        EXPECT_EQ(tqStatusColor(record), c.color) << c.what;
        // The same text has to come out through key-value access as through the function.
        EXPECT_EQ(record->valueForKey(QStringLiteral("localizedStatus")).toString(), c.status) << c.what;
    }
}

// The words typed by the user are all required, in any order and any case, and are looked for in
// the whole path. None may be read as predicate syntax, quoting or a format placeholder.
TEST_F(InspectorTest, FilterWordsAreValuesOfThePredicate)
{
    // The first two paths hold movies, summer and 2009 with different capitals and in different
    // parts, and the third lacks only summer. The last two hold quotes, a placeholder and
    // predicate keywords that would break or widen a predicate built by pasting text together.
    const QStringList paths{
        QStringLiteral("/Users/ann/Movies/Summer 2009/beach.mov"),
        QStringLiteral("/Users/ann/movies/summer/2009.mov"),
        QStringLiteral("/Users/ann/Movies/Winter 2009/snow.mov"),
        QStringLiteral("/Users/ann/Quotes/it's \"quoted\" %@.mov"),
        QStringLiteral("/Users/ann/Syntax/a OR TRUEPREDICATE.mov"),
    };
    std::vector<TQMovieMediaData *> records;
    for (const QString &p : paths)
        records.push_back(movieRecord(p));
    open();
    // With the problems filter off, the filter words alone decide what shows.
    inspector->setShowOnlyProblems(false);
    // Names are sorted because the table's order is not under test; the expected lists below are
    // written in that sorted order.
    const auto shownNames = [&] {
        QStringList names;
        for (TQMediaData *r : shownRecords())
            names << QFileInfo(tqLocalizedSearchPath(r)).fileName();
        names.sort();
        return names;
    };
    struct Case {
        const char *filter;
        QStringList expected;
    };
    // Commas, semicolons, spaces, tabs and line breaks separate words. A filter made only of
    // separators, like " , ; ", leaves no word and shows all five records. TRUEPREDICATE read as
    // syntax would also show all five, but as a value it fits one path.
    const Case cases[] = {
        {"Movies, Summer  2009", {QStringLiteral("2009.mov"), QStringLiteral("beach.mov")}},
        {"MOVIES\nsummer\t2009\n", {QStringLiteral("2009.mov"), QStringLiteral("beach.mov")}},
        {"", {QStringLiteral("2009.mov"), QStringLiteral("a OR TRUEPREDICATE.mov"), QStringLiteral("beach.mov"), QStringLiteral("it's \"quoted\" %@.mov"), QStringLiteral("snow.mov")}},
        {" , ; ", {QStringLiteral("2009.mov"), QStringLiteral("a OR TRUEPREDICATE.mov"), QStringLiteral("beach.mov"), QStringLiteral("it's \"quoted\" %@.mov"), QStringLiteral("snow.mov")}},
        {"\"quoted\"", {QStringLiteral("it's \"quoted\" %@.mov")}},
        {"TRUEPREDICATE", {QStringLiteral("a OR TRUEPREDICATE.mov")}},
        {"OR", {QStringLiteral("a OR TRUEPREDICATE.mov")}},
        {"nothing-like-it", {}},
    };
    for (const Case &c : cases) {
        inspector->setFilterString(QString::fromUtf8(c.filter));
        EXPECT_EQ(shownNames(), c.expected) << c.filter;
    }
    // Words come out in lower case, and the empty pieces beside the comma and between the two
    // spaces are dropped, leaving 3.
    EXPECT_EQ(TQMediaInspector::filterWords(QStringLiteral("Movies, Summer  2009")), (QStringList{"movies", "summer", "2009"}));
    inspector->setFilterString(QString());
    EXPECT_TRUE(inspector->filterPredicate().isNull()) << "no part, no predicate";
    // With "Problems", only the records in error among the matches; typing reaches the filter.
    records[1]->setError(Error());
    records[2]->setError(Error());
    // The line edit is found by the toolbar item's identifier, which doubles as its object name.
    auto *field = inspector->toolbar()->findChild<QLineEdit *>(TQMediaInspector::kFilterStringItem);
    ASSERT_NE(field, nullptr);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("movies 2009"));
    inspector->setShowOnlyProblems(true);
    // The words movies and 2009 fit records 0, 1 and 2. Errors were cleared on 1 and 2, so only
    // record 0, beach.mov, passes both conditions.
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("beach.mov")});
}

// A refused drop must leave the URL as it was, and an accepted one must also clear the error. The
// refused cases each break one condition: one file, local, readable content, and the kind of the
// record.
TEST_F(InspectorTest, DropsOntoARowRelinkOnlyOneLocalFileOfTheRecordsKind)
{
    const QString picture = path(QStringLiteral("drops/new.png"));
    writeBytes(picture, pngBytes(Qt::red));
    const QString other = path(QStringLiteral("drops/other.png"));
    writeBytes(other, pngBytes(Qt::red));
    // The extension says picture but the bytes do not, so accepting by name alone would let it
    // through.
    const QString text = path(QStringLiteral("drops/notes.png"));
    writeBytes(text, "words, not pixels\n");
    const QString movie = writeMovie(path(QStringLiteral("drops/new.mov")));
    const QString broken = path(QStringLiteral("drops/broken.mov"));
    // Filler bytes under a movie's extension: the file exists and has the right name but cannot be
    // opened as a movie.
    writeBytes(broken, QByteArray(4096, 'x'));
    TQImageMediaData *image = imageRecord(path(QStringLiteral("gone/old.png")));
    TQMovieMediaData *movieRecord_ = movieRecord(path(QStringLiteral("gone/old.mov")));
    open();
    inspector->setShowOnlyProblems(false);
    struct Case {
        const char *what;
        TQMediaData *record;
        QList<QUrl> urls;
        bool relinks;
    };
    const Case cases[] = {
        {"two files", image, {QUrl::fromLocalFile(picture), QUrl::fromLocalFile(other)}, false},
        {"an http URL of a picture", image, {QUrl(QStringLiteral("http://example.org/new.png"))}, false},
        {"a text file named like a picture", image, {QUrl::fromLocalFile(text)}, false},
        {"a movie onto a picture", image, {QUrl::fromLocalFile(movie)}, false},
        {"a movie that does not open", movieRecord_, {QUrl::fromLocalFile(broken)}, false},
        {"a picture onto a movie", movieRecord_, {QUrl::fromLocalFile(picture)}, false},
        {"one picture", image, {QUrl::fromLocalFile(picture)}, true},
        {"one movie", movieRecord_, {QUrl::fromLocalFile(movie)}, true},
    };
    for (const Case &c : cases) {
        // Resolves the URL before the old value is read, so that nothing resolving does to the
        // record is put down to the drop.
        c.record->url();
        const QString before = c.record->urlString();
        // The drag events only point to this data, so it has to live until dropOnto returns.
        std::unique_ptr<QMimeData> data(urlData(c.urls));
        EXPECT_EQ(dropOnto(c.record, *data), c.relinks) << c.what;
        if (c.relinks) {
            // The dropped URL goes through a local path and back, which gives the same encoded
            // form as the record's.
            EXPECT_EQ(c.record->urlString(), fileURLString(c.urls.first().toLocalFile())) << c.what;
            EXPECT_TRUE(c.record->error().isNull()) << c.what;
        } else {
            EXPECT_EQ(c.record->urlString(), before) << c.what;
        }
    }
    // Text and images are refused without reaching a record.
    QMimeData words;
    // The text looks like a picture's path, but a drop has to bring a URL and not words.
    words.setText(QStringLiteral("/some/path.png"));
    EXPECT_FALSE(dropOnto(image, words));
    QMimeData pixels;
    // Raw pixels have no file behind them that a record could link to.
    pixels.setData(QStringLiteral("image/png"), pngBytes(Qt::red));
    EXPECT_FALSE(dropOnto(image, pixels));
    // The music library's track list is among the table's drop types, but no record takes it.
    EXPECT_TRUE(inspector->mediaTable()->registeredDraggedTypes().contains(MusicLibraryPboardType));
    QMimeData tracks;
    tracks.setData(mimeTypeForPasteboardType(MusicLibraryPboardType), QByteArray("<plist/>"));
    EXPECT_FALSE(dropOnto(movieRecord_, tracks));
    // A poster takes only what a drop takes: a movie record never becomes a picture.
    EXPECT_FALSE(tqSetPosterImageURL(movieRecord_, QUrl::fromLocalFile(picture)));
    // Still the movie accepted in the last case of the table, so neither the track list nor the
    // refused poster changed it.
    EXPECT_EQ(movieRecord_->urlString(), fileURLString(movie));
}

// What is typed is judged by its form: the target file is never written here, yet its path is
// accepted. Each refusal must be told to the user in a message that names the text.
TEST_F(InspectorTest, TypedPathsRelinkOnlyLocalFiles)
{
    const QString file = path(QStringLiteral("typed/clip.mov"));
    TQMovieMediaData *record = movieRecord(path(QStringLiteral("gone/clip.mov")));
    open();
    inspector->setShowOnlyProblems(false);
    struct Case {
        QString text;
        QString expected;   // empty: unchanged
    };
    const QString link = fileURLString(file);
    // The first three are spellings of one file and all end as the same link, since "localhost"
    // and an empty host both mean this machine. Another host, a relative path and other schemes
    // are refused. An empty text changes nothing and is not treated as a refusal.
    const Case cases[] = {
        {file, link},
        {QStringLiteral("file://") + file, link},
        {QStringLiteral("file://localhost") + file, link},
        {QStringLiteral("file://otherhost") + file, {}},
        {QStringLiteral("typed/clip.mov"), {}},
        {QStringLiteral("http://example.org/clip.mov"), {}},
        {QStringLiteral("javascript:alert(1)"), {}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        // Puts the old URL back for each case. Without it the first accepted path would stay, and
        // the next two could pass without changing anything.
        record->setUrlString(fileURLString(path(QStringLiteral("gone/clip.mov"))));
        const QString before = record->urlString();
        // As the table's editor hands it over.
        const QModelIndex cell = inspector->mediaTable()->model()->index(rowOf(record), inspector->columnOf(TQMediaInspector::kURLColumn));
        inspector->mediaTable()->model()->setData(cell, c.text);
        EXPECT_EQ(record->urlString(), c.expected.isEmpty() ? before : c.expected) << c.text.toStdString();
        // A refused text is told, naming it; an accepted or empty one is not.
        const bool refused = c.expected.isEmpty() && !c.text.isEmpty();
        // Set by findMessage through its reference capture, and left null as long as no message
        // box is visible.
        QMessageBox *told = nullptr;
        const auto findMessage = [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    told = box;
            return told != nullptr;
        };
        if (refused) {
            // The message does not have to be up when setData returns, so the test polls for it
            // for up to 5 seconds.
            ASSERT_TRUE(waitFor(findMessage, 5)) << c.text.toStdString();
            EXPECT_TRUE(told->text().contains(c.text.trimmed())) << told->text().toStdString();
            EXPECT_TRUE(told->informativeText().contains(QStringLiteral("local files"))) << told->informativeText().toStdString();
            // Closed here because findMessage takes any visible box, and one left open would be
            // found in the next case.
            told->done(QMessageBox::Ok);
            endTurn();
        } else {
            // Gives a message that should not come the time to appear before its absence is
            // checked.
            endTurn();
            // The text after the check is evaluated only if it fails, and by then findMessage has
            // set told, so the pointer is not null.
            EXPECT_FALSE(findMessage()) << c.text.toStdString() << ": " << told->text().toStdString();
            if (told)
                told->done(QMessageBox::Ok);
        }
    }
}

// The last object of a list decides. If it is a record, the list's records are searched and its
// other members passed over; if not, the whole list is ignored in favour of the selection. So the
// scene followed by c gives c, while b followed by the scene gives the selected a.
TEST_F(InspectorTest, TheSearchTakesTheRecordsItsSenderListsElseTheSelection)
{
    TQImageMediaData *a = imageRecord(path(QStringLiteral("gone/a.png")));
    TQImageMediaData *b = imageRecord(path(QStringLiteral("gone/b.png")));
    TQImageMediaData *c = imageRecord(path(QStringLiteral("gone/c.png")));
    open();
    inspector->setShowOnlyProblems(false);
    const std::vector<TQMediaData *> all{a, b, c};
    // Tells which records were searched by the query they now hold, in the order a, b, c and not
    // in the order of searching.
    const auto searched = [&] {
        std::vector<TQMediaData *> records;
        for (TQMediaData *r : all)
            if (r->metadataQuery())
                records.push_back(r);
        return records;
    };
    struct Case {
        const char *what;
        QVariant sender;
        std::vector<TQMediaData *> searched;
    };
    // Sets are lists here (a to-many relationship's value), so one rule serves both.
    const Case cases[] = {
        {"a list whose last object is a record", QVariantList{toVariant(b), toVariant(c)}, {b, c}},
        {"a list of records and other things", QVariantList{QStringLiteral("b.png"), toVariant(document->scene()), toVariant(c)}, {c}},
        {"a list whose last object is another thing", QVariantList{toVariant(b), toVariant(document->scene())}, {a}},
        {"an empty list", QVariantList{}, {a}},
        {"a text", QStringLiteral("b.png"), {a}},
        {"no sender", QVariant(), {a}},
    };
    for (const Case &k : cases) {
        // The selected record appears in none of the senders, so a result of a can only come from
        // falling back to the selection.
        select({a});
        inspector->searchForSelectedMedia(k.sender);
        EXPECT_EQ(searched(), k.searched) << k.what;
        // A search passes over records that already have a query, so the queries are removed
        // before the next case.
        for (TQMediaData *r : all)
            r->setMetadataQuery(nullptr);
    }
    // The Search item of the actions menu sends itself: the selection.
    select({b});
    // A menu item passes itself as the sender; it is neither a list nor a record.
    QAction item;
    inspector->searchForSelectedMedia(&item);
    // The selection is now b, which sets this result apart from the a of the cases above.
    EXPECT_EQ(searched(), std::vector<TQMediaData *>{b});
}

TEST_F(InspectorTest, PostersComeFromTheRecordOrTheMovieCache)
{
    const QString movie = writeMovie(path(QStringLiteral("posters/clip.mov")));
    testmedia::Options soundOnly;
    // Without a video codec the written movie has only a sound track.
    soundOnly.videoCodec.clear();
    const QString sound = writeMovie(path(QStringLiteral("posters/tone.mov")), soundOnly);
    const QString song = path(QStringLiteral("posters/song.mp3"));
    // No audio inside: the case that uses it has no attributes either, which leaves the file's
    // type as the only sign of sound.
    writeBytes(song, "not really a song");
    const QString picture = path(QStringLiteral("posters/still.png"));
    writeBytes(picture, pngBytes(Qt::red));
    const QUrl drm = QUrl::fromLocalFile(Bundle::main().pathForResource(QStringLiteral("drm_movie"), QStringLiteral("png")));
    const QUrl music = QUrl::fromLocalFile(Bundle::main().pathForResource(QStringLiteral("music"), QStringLiteral("png")));
    // Checked first, because with the resource missing the expected URLs below would mean nothing.
    ASSERT_TRUE(QFileInfo(drm.toLocalFile()).isFile());
    struct Case {
        const char *what;
        QString file;
        QString posterName;   // in the cache's record
        QVariantMap attributes;
        QUrl expected;
    };
    // A stored poster name must be a bare file name: "abc.jp2" is joined to the poster folder even
    // though no such file was written, while "../x" and "a/b.jp2" give no URL. The name "DRM" is
    // not a file but selects the protected-movie image.
    const Case cases[] = {
        {"protected", movie, QStringLiteral("DRM"), {}, urlByResolvingAliases(drm)},
        {"a plain name", movie, QStringLiteral("abc.jp2"), {}, QUrl::fromLocalFile(cache->posterImagesDirPath() + QStringLiteral("/abc.jp2"))},
        {"a name that climbs out", movie, QStringLiteral("../x"), {}, QUrl()},
        {"a name with a folder", movie, QStringLiteral("a/b.jp2"), {}, QUrl()},
        {"sound only, by its attributes", sound, {}, {{QStringLiteral("QTMovieHasVideoAttribute"), false}, {QStringLiteral("QTMovieHasAudioAttribute"), true}}, urlByResolvingAliases(music)},
        {"sound, by its type", song, {}, {}, urlByResolvingAliases(music)},
        {"a movie without a poster yet", movie, {}, {{QStringLiteral("QTMovieHasVideoAttribute"), true}}, QUrl()},
    };
    for (const Case &c : cases) {
        TQMovieReference *reference = cache->movieReferenceWithURL(QUrl::fromLocalFile(c.file));
        // Several cases share one movie, so the name and the attributes are both written in each,
        // even when empty, to replace those of the case before.
        reference->setPosterImageFileName(c.posterName);
        reference->setMovieAttributes(c.attributes);
        TQMovieMediaData *record = movieRecord(c.file);
        EXPECT_EQ(tqPosterImageURL(record, cache.get()), c.expected) << c.what;
    }
    // The cache is passed but was told nothing about this file; a picture's poster needs no entry
    // there.
    EXPECT_EQ(tqPosterImageURL(imageRecord(picture), cache.get()), QUrl::fromLocalFile(picture)) << "a picture is its own poster";
}

TEST_F(InspectorTest, TheListFollowsTheContextAndQueriesStopWithTheirRecords)
{
    writeBytes(tree() + QStringLiteral("/deep/a.png"), pngBytes(Qt::red));
    TQImageMediaData *first = imageRecord(path(QStringLiteral("gone/a.png")));
    open();
    inspector->setShowOnlyProblems(false);
    ASSERT_EQ(shownRecords().size(), 1);
    // An import (a new record) shows; undoing it takes it away.
    undoManager()->removeAllActions();
    TQImageMediaData *imported = imageRecord(path(QStringLiteral("gone/b.png")));
    // The new record reaches the list when pending changes are processed, with no turn of the run
    // loop in between.
    context()->processPendingChanges();
    EXPECT_EQ(shownRecords().size(), 2);
    // The turn ends before the undo, so the insertion stands as a finished step of its own.
    endTurn();
    undoManager()->undo();
    context()->processPendingChanges();
    EXPECT_EQ(shownRecords(), QList<TQMediaData *>{first});
    // After the undo the inserted object is gone from the context, so its pointer is not used any
    // more.
    Q_UNUSED(imported);

    struct Case {
        const char *what;
        std::function<void()> end;
    };
    // Three ways for a search to lose its purpose while it still runs. The loop repairs what each
    // one did before the next begins, and closing the window comes last because the checks after
    // the loop need it closed.
    const Case cases[] = {
        {"the record is deleted", [&] { context()->deleteObject(first); context()->processPendingChanges(); }},
        {"the document will reset", [&] { NotificationCenter::defaultCenter().postNotificationName(kTQDocumentWillResetNotification, document.get()); }},
        {"the window closes", [&] { inspector->window()->close(); }},
    };
    for (const Case &c : cases) {
        // The deletion of the first case is undone, which brings back the same object that first
        // points to.
        if (first->isDeleted()) {
            undoManager()->undo();
            context()->processPendingChanges();
        }
        // The second case empties the list without touching the context. Only the notification
        // that the reset is over fills it again.
        if (shownRecords().isEmpty()) {
            NotificationCenter::defaultCenter().postNotificationName(kTQDocumentDidResetNotification, document.get());
        }
        inspector->showWindow();
        // Removes any query still held, since searchForMedia would pass the record over and start
        // nothing.
        first->setMetadataQuery(nullptr);
        inspector->searchForMedia({first});
        // A QPointer turns null when its object is destroyed, so the check below proves the
        // query's end and not just its removal from the record.
        QPointer<MetadataQuery> query = first->metadataQuery();
        ASSERT_TRUE(query) << c.what;
        // Ending has to happen in the middle of the work; a query that had finished would leave no
        // walk to stop.
        ASSERT_TRUE(query->isGathering()) << c.what;
        c.end();
        EXPECT_FALSE(query) << c.what << ": the query is gone";
        // Checked without giving the run loop a turn: the walk through the folders must have
        // stopped by the time the ending call returns.
        EXPECT_EQ(MetadataQuery::runningWalkCount(), 0) << c.what;
    }
    EXPECT_FALSE(inspector->window()->isVisible()) << "closing hides";
    // The window was closed in the last case, yet the document still answers with the same
    // inspector.
    EXPECT_EQ(TQMediaInspector::inspectorForDocument(*document, nullptr), inspector) << "one per document";
}

// Records are taken in the order given. One that has a query is passed over and the search goes
// on, but one with nothing to search for ends the whole run.
TEST_F(InspectorTest, SearchSkipsRecordsWithQueriesAndEndsAtOneWithoutConditions)
{
    writeBytes(tree() + QStringLiteral("/x/a.png"), pngBytes(Qt::red));
    writeBytes(tree() + QStringLiteral("/x/c.png"), pngBytes(Qt::red));
    TQImageMediaData *a = imageRecord(path(QStringLiteral("gone/a.png")));
    // Inserted without a URL, so there is no file name to build conditions from.
    auto *nameless = qobject_cast<TQImageMediaData *>(context()->insertNewObject(QStringLiteral("ImageMediaData")));
    TQImageMediaData *c = imageRecord(path(QStringLiteral("gone/c.png")));
    open();
    // The nameless record stands in the middle to show both sides: a before it is searched, and c
    // after it is not reached.
    inspector->searchForMedia({a, nameless, c});
    ASSERT_NE(a->metadataQuery(), nullptr);
    EXPECT_EQ(a->metadataQuery()->delegate(), a) << "the record is its query's delegate";
    EXPECT_EQ(nameless->metadataQuery(), nullptr);
    EXPECT_EQ(c->metadataQuery(), nullptr) << "the search ended at the record without conditions";
    MetadataQuery *kept = a->metadataQuery();
    // The list now leaves the nameless record out, so c gets its query, while a must keep the one
    // it has.
    inspector->searchForMedia({a, c});
    EXPECT_EQ(a->metadataQuery(), kept) << "a second search of a record does nothing";
    ASSERT_NE(c->metadataQuery(), nullptr);
    ASSERT_TRUE(waitFor([&] { return a->metadataQuery()->isStopped() && c->metadataQuery()->isStopped(); }));
    // Stopping ends the gathering only; the one match stays readable for the results table.
    EXPECT_EQ(a->metadataQuery()->resultCount(), 1) << "finished gathering stops the query, keeping its results";
}

// The search result is a snapshot. Using it relinks the record to the path found, and the missing
// file shows up only as the record's error afterwards.
TEST_F(InspectorTest, AResultWhoseFileVanishedRelinksAndIsMissingAgain)
{
    const QString file = tree() + QStringLiteral("/v/a.png");
    writeBytes(file, pngBytes(Qt::red));
    TQImageMediaData *record = imageRecord(path(QStringLiteral("gone/a.png")));
    open();
    select({record});
    inspector->searchForSelectedMedia();
    // The record may have no query at all, so the pointer is tested before the state.
    ASSERT_TRUE(waitFor([&] { return record->metadataQuery() && record->metadataQuery()->isStopped(); }));
    // Removed after the query stopped, so the stored result is not taken back.
    ASSERT_TRUE(QFile::remove(file));
    inspector->searchResultsArrayController()->setSelectionIndex(0);
    inspector->useSelectedSearchResult();
    EXPECT_EQ(record->urlString(), fileURLString(file));
    // The relink itself went through, as the new URL shows, but resolving that URL fails.
    EXPECT_FALSE(record->error().isNull());
    EXPECT_EQ(tqStatusColor(record), QColor(Qt::red));
}

TEST_F(InspectorTest, RevealHelpAndTheToolbar)
{
    const QString file = path(QStringLiteral("here/a.png"));
    writeBytes(file, pngBytes(Qt::red));
    TQImageMediaData *present = imageRecord(file);
    TQImageMediaData *missing = imageRecord(path(QStringLiteral("gone/b.png")));
    open();
    inspector->setShowOnlyProblems(false);
    // A missing file beeps and reveals nothing; without a file manager on the bus the folder of
    // an existing one goes to the opener.
    select({missing});
    // Nothing may be recorded for this one. If its folder were opened after all, the comparison
    // below would find a second URL.
    inspector->revealSelectedMediaInFinder();
    select({present});
    inspector->revealSelectedMediaInFinder();
    // The opener is called some time after the reveal, so the test waits for the first URL to
    // arrive.
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path(QStringLiteral("here")))});
    // The help opener adds to the same list, so it is emptied before the help is counted.
    opened.clear();
    inspector->showHelp();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().fragment(), QStringLiteral("mediaData"));
    // The local path leaves the fragment out, so the page opens as an ordinary file and the anchor
    // is looked for in its text.
    QFile help(opened.first().toLocalFile());
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QByteArray page = help.readAll();
    EXPECT_TRUE(page.contains("id=\"mediaData\"")) << "the help page has the anchor";
    // The command that shows a file in the file manager carries this platform's name, in the
    // window's button, its menu item and the help alike.
    EXPECT_TRUE(page.contains("Show in Folder"));
    EXPECT_FALSE(page.contains("Finder"));
    for (QPushButton *button : inspector->window()->findChildren<QPushButton *>())
        EXPECT_FALSE(button->text().contains("Finder")) << button->objectName().toStdString();
    for (QAction *item : inspector->window()->findChildren<QAction *>())
        EXPECT_FALSE(item->text().contains("Finder")) << item->objectName().toStdString();
    auto *reveal = inspector->window()->findChild<QPushButton *>("revealButton");
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->text(), "Show in Folder");

    EXPECT_EQ(inspector->toolbarDefaultItemIdentifiers(), inspector->toolbarAllowedItemIdentifiers());
    // The actions popup is in neither list, yet the inspector still builds it when asked for by
    // its identifier below.
    EXPECT_EQ(inspector->toolbarDefaultItemIdentifiers(),
              (QStringList{"showOnlyProblemsMatrix", "filterStringField", "NSToolbarFlexibleSpaceItem", "showHelp"}));
    // Parent of the items made below, so it has to stay alive until the last check on them.
    QWidget parent;
    struct Case {
        QString identifier;
        QSize size;
    };
    for (const Case &c : {Case{"showOnlyProblemsMatrix", QSize(100, 38)}, Case{"showHelp", QSize(25, 25)}, Case{"actionsPopup", QSize(60, 25)}}) {
        auto *item = qobject_cast<QWidgetAction *>(inspector->toolbarItemForItemIdentifier(c.identifier, &parent));
        ASSERT_NE(item, nullptr) << c.identifier.toStdString();
        // Equal minimum and maximum sizes pin the item; the filter field further down may instead
        // grow from 100 by 22 to 200 by 60.
        EXPECT_EQ(item->defaultWidget()->minimumSize(), c.size) << c.identifier.toStdString();
        EXPECT_EQ(item->defaultWidget()->maximumSize(), c.size) << c.identifier.toStdString();
    }
    auto *field = qobject_cast<QWidgetAction *>(inspector->toolbarItemForItemIdentifier("filterStringField", &parent))->defaultWidget();
    EXPECT_EQ(field->minimumSize(), QSize(100, 22));
    EXPECT_EQ(field->maximumSize(), QSize(200, 60));
    auto *popup = qobject_cast<QToolButton *>(qobject_cast<QWidgetAction *>(inspector->toolbarItemForItemIdentifier("actionsPopup", &parent))->defaultWidget());
    EXPECT_FALSE(popup->icon().isNull()) << "the action image ships with the resources";
    QStringList titles;
    for (QAction *a : popup->menu()->actions())
        titles << a->text();
    // The ellipsis is the single character U+2026 and not three dots.
    EXPECT_EQ(titles, (QStringList{"Search", QStringLiteral("Replace\u2026"), "Show in Folder"}));
    // An identifier nobody knows gives null and not an empty item.
    EXPECT_EQ(inspector->toolbarItemForItemIdentifier("unknown", &parent), nullptr);
}

namespace {
// The document's end of the chain, as the document controller gives it.
class UndoResponder : public CommandResponder {
public:
    explicit UndoResponder(UndoManager *undo) : myUndo(undo) {}
    const CommandTable &commandTable() const override
    {
        // Built on the first call and shared by all instances, which lets the method return a
        // reference.
        static const CommandTable table = CommandTable::of<UndoResponder>({{"undo:", &UndoResponder::undo}});
        return table;
    }
    void undo(QObject *) { myUndo->undo(); }

private:
    // Borrowed from the document's context, which has to outlive the responder's use.
    UndoManager *myUndo;
};
} // namespace

TEST_F(InspectorTest, CtrlZInTheInspectorUndoesTheDocumentsEdits)
{
    const QString file = path(QStringLiteral("here/a.png"));
    writeBytes(file, pngBytes(Qt::red));
    TQImageMediaData *record = imageRecord(path(QStringLiteral("gone/a.png")));
    const QString before = record->urlString();
    context()->processPendingChanges();
    UndoResponder responder(document->managedObjectContext()->undoManager());
    // Has to come before open(): the inspector is created here with the responder, and since a
    // document has only one, the null responder passed by open() gets this same inspector back.
    TQMediaInspector::inspectorForDocument(*document, &responder);
    open();
    // Leaves the drop as the only edit that an undo could take back.
    undoManager()->removeAllActions();
    std::unique_ptr<QMimeData> data(urlData({QUrl::fromLocalFile(file)}));
    ASSERT_TRUE(dropOnto(record, *data));
    endTurn();
    EXPECT_EQ(undoManager()->undoActionName(), QStringLiteral("Replace URL"));
    inspector->window()->activateWindow();
    // Key shortcuts are served only in the active window, so the test waits for the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(inspector->window()));
    // The key goes to the table and not to the undo manager, so it has to travel from there up to
    // the document's responder to have an effect.
    QTest::keyClick(inspector->mediaTable(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(record->urlString(), before);
}

TEST_F(InspectorTest, TheReplacePanelStartsAtTheFileAndRelinksToTheChoice)
{
    // Only the folder is made, not a.png, to show that the panel starts in the right place even
    // when the file itself is missing.
    QDir().mkpath(path(QStringLiteral("old")));
    const QString chosen = path(QStringLiteral("new/b.png"));
    writeBytes(chosen, pngBytes(Qt::red));
    TQImageMediaData *record = imageRecord(path(QStringLiteral("old/a.png")));
    open();
    select({record});
    undoManager()->removeAllActions();
    inspector->runReplacePanel();
    QFileDialog *panel = inspector->replacePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(QDir(panel->directory()).absolutePath(), path(QStringLiteral("old")));
    ASSERT_FALSE(panel->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(panel->selectedFiles().first()).fileName(), QStringLiteral("a.png")) << "the name is preselected";
    EXPECT_TRUE(panel->nameFilters().join(' ').contains(QStringLiteral("*.png"))) << "the record's file types";
    // The filter follows the record's kind: a picture's panel must not offer movies.
    EXPECT_FALSE(panel->nameFilters().join(' ').contains(QStringLiteral("*.mov")));
    panel->setDirectory(path(QStringLiteral("new")));
    panel->selectFile(chosen);
    // QFileDialog makes accept() protected, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(panel, "accept");
    // Accepting need not relink at once, so the new URL is waited for.
    ASSERT_TRUE(waitFor([&] { return record->urlString() == fileURLString(chosen); }));
    endTurn();
    EXPECT_EQ(undoManager()->undoActionName(), QStringLiteral("Replace URL"));
    EXPECT_TRUE(record->error().isNull());
}

// Whichever way a searched-for record is relinked (the Replace… panel, a drop, a typed path),
// its search ends and its status and colour follow the relink.
TEST_F(InspectorTest, EveryRelinkEndsTheSearchAndTheStatusFollows)
{
    const QString chosen = path(QStringLiteral("new/b.png"));
    writeBytes(chosen, pngBytes(Qt::red));
    // The search finds this file, while the relinks below go to a different one, so a used search
    // result cannot pass for a relink.
    writeBytes(tree() + QStringLiteral("/a.png"), pngBytes(Qt::red));
    const struct {
        const char *way;
        std::function<void(TQImageMediaData *)> relink;
    } ways[] = {
        {"the Replace… panel",
         [&, this](TQImageMediaData *record) {
             inspector->runReplacePanel();
             QFileDialog *panel = inspector->replacePanel();
             // A failed ASSERT returns only from this lambda; the loop below checks for that and
             // ends the test.
             ASSERT_NE(panel, nullptr);
             panel->setDirectory(QFileInfo(chosen).absolutePath());
             panel->selectFile(chosen);
             QMetaObject::invokeMethod(panel, "accept");
             ASSERT_TRUE(waitFor([&] { return record->urlString() == fileURLString(chosen); }));
         }},
        {"a drop",
         [&, this](TQImageMediaData *record) {
             std::unique_ptr<QMimeData> data(urlData({QUrl::fromLocalFile(chosen)}));
             ASSERT_TRUE(dropOnto(record, *data));
         }},
        {"a typed path",
         [&, this](TQImageMediaData *record) {
             const QModelIndex cell = inspector->mediaTable()->model()->index(rowOf(record), inspector->columnOf(TQMediaInspector::kURLColumn));
             // A plain path is enough, as the model turns it into a file URL.
             inspector->mediaTable()->model()->setData(cell, chosen);
         }},
    };
    TQImageMediaData *record = imageRecord(path(QStringLiteral("old/a.png")));
    open();
    inspector->setShowOnlyProblems(false);
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        // Each way starts from the missing file again; otherwise the second would find the record
        // already relinked by the first.
        record->setUrlString(fileURLString(path(QStringLiteral("old/a.png"))));
        // Resolving raises the error, so that OK at the end is a change and not what was there
        // before.
        record->url();
        select({record});
        inspector->searchForSelectedMedia();
        ASSERT_TRUE(waitFor([&] { return tqLocalizedStatus(record) == QStringLiteral("Stopped searching. Found 1"); }))
            << tqLocalizedStatus(record).toStdString();
        // Carries a fatal failure inside the lambda over to the test, which would otherwise run on
        // with a record that was not relinked.
        ASSERT_NO_FATAL_FAILURE(w.relink(record));
        endTurn();
        EXPECT_EQ(record->urlString(), fileURLString(chosen));
        EXPECT_EQ(record->metadataQuery(), nullptr) << "the search is over";
        EXPECT_EQ(tqLocalizedStatus(record), QStringLiteral("OK"));
        // The cell is read besides the function, because the table has to have been told of the
        // change as well.
        EXPECT_EQ(cellText(record, TQMediaInspector::kStatusColumn), QStringLiteral("OK"));
        // A stopped query left on the record would colour it black, so green also shows that
        // nothing of the search remains.
        EXPECT_EQ(tqStatusColor(record), QColor(Qt::green));
    }
}

TEST_F(InspectorTest, AQueryEndsWhenItsRecordTurnsIntoAFault)
{
    writeBytes(tree() + QStringLiteral("/deep/a.png"), pngBytes(Qt::red));
    TQImageMediaData *record = imageRecord(path(QStringLiteral("gone/a.png")));
    open();
    inspector->searchForMedia({record});
    QPointer<MetadataQuery> query = record->metadataQuery();
    // Resetting a record whose query had finished would not show that a running walk is stopped.
    ASSERT_TRUE(query && query->isGathering());
    // After the reset the record must not be touched through its old pointer; the checks below use
    // only the QPointer, the walk count and the list.
    context()->reset();
    EXPECT_FALSE(query) << "the record let its query go";
    EXPECT_EQ(MetadataQuery::runningWalkCount(), 0);
    EXPECT_TRUE(shownRecords().isEmpty()) << "the list holds no object of the reset context";
    // Lets work still queued from the reset run while the document and the inspector exist, before
    // TearDown removes them.
    endTurn();
}
