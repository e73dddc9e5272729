/*
 * Checks a table view's row drops and its question before editing, the background decoding of
 * posters, and the eliding of long cell text. The fixture shows a table of 3 rows and 2 columns
 * and installs drop handlers that log the rows they are called with. Its drag helper sends
 * hand-made Qt drag events to the viewport, and the drop tests compare those logs and the drop's
 * acceptance with what they expect. The poster test has to turn the main run loop, because a
 * finished decode is announced by the posterReady signal.
 */
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/TableCells.h"
#include "Platform/Kit/TableView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// The view's editing state, which Qt keeps to subclasses.
struct Table : TableView {
    bool isEditing() const { return state() == EditingState; }
};

class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.setRowCount(3);
        model.setColumnCount(2);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) {
                auto *item = new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c));
                // Only column 1 is editable, so an edit in column 0 can pass the handler and still
                // open no editor.
                item->setEditable(c == 1);
                // The model takes ownership of the item.
                model.setItem(r, c, item);
            }
        table.setModel(&model);
        table.resize(300, 300);
        table.show();
        // If the table does not show in time, the fatal failure ends SetUp here and gtest skips
        // the test body.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return table.isVisible(); }, 5));
        table.registerForDraggedTypes({NSFilenamesPboardType, NSURLPboardType});
        table.setDropHandlers(
            [this](int row, const DraggingInfo &info) {
                // Logged before the answer is worked out, so refused rows appear in the log too.
                asked << row;
                // The condition groups as (one file and not row 2), then picks the operation. One
                // file on row 1 gives generic; two files there, or one file on row 2, give none.
                return info.draggingPasteboard().filenames().size() == 1 && row != 2 ? unsigned(kDragOperationGeneric) : unsigned(kDragOperationNone);
            },
            [this](int row, const DraggingInfo &) {
                accepted << row;
                return true;
            });
    }
    // visualRect answers in viewport coordinates, which is what events sent to the viewport need.
    QPoint centreOfRow(int row) const { return table.visualRect(model.index(row, 0)).center(); }

    // One drag over the given points, dropped at the last; answers the drop's acceptance.
    bool drag(const QMimeData &data, const QList<QPoint> &points)
    {
        QWidget *viewport = table.viewport();
        QDragEnterEvent enter(points.first(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once, so the handlers have already run when it returns.
        QApplication::sendEvent(viewport, &enter);
        // The first point is sent twice, as the enter and again as a move, so a repeated position
        // must not raise a second question.
        for (const QPoint &p : points) {
            QDragMoveEvent move(p, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        // Sent whatever the moves answered; the result comes from the drop event alone.
        QDropEvent drop(points.last(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }

    // Declared before the table, so it is destroyed after it and the view never outlives its
    // model.
    QStandardItemModel model;
    Table table;
    QList<int> asked, accepted;
};

// The caller owns the result and must keep it alive for the whole drag, since the events carry
// only a pointer to it.
QMimeData *filesData(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

} // namespace

TEST_F(TableViewTest, DropsGoOntoRowsAndAreValidatedOncePerRow)
{
    std::unique_ptr<QMimeData> one(filesData({QStringLiteral("/tmp/a.png")}));
    const QPoint row0 = centreOfRow(0), row1 = centreOfRow(1);
    // Moving within row 0, then to row 1 and back: one question per row entered.
    EXPECT_TRUE(drag(*one, {row0, row0 + QPoint(3, 1), row0 + QPoint(5, -1), row1, row1 + QPoint(1, 0), row0}));
    // Six points make three stretches: three in row 0, two in row 1, one in row 0. The enter and
    // the drop add no questions of their own.
    EXPECT_EQ(asked, (QList<int>{0, 1, 0}));
    EXPECT_EQ(accepted, QList<int>{0});

    struct Case {
        const char *what;
        QStringList files;
        QPoint at;
    };
    // Each case changes one thing from the accepted drag: the row, the place or the number of
    // files.
    const Case refused[] = {
        {"a row that refuses", {QStringLiteral("/tmp/a.png")}, centreOfRow(2)},
        {"below the last row", {QStringLiteral("/tmp/a.png")}, QPoint(20, 290)},
        {"two files", {QStringLiteral("/tmp/a.png"), QStringLiteral("/tmp/b.png")}, centreOfRow(1)},
    };
    for (const Case &c : refused) {
        // Emptied for each case, so an entry can only come from the drag that follows.
        accepted.clear();
        std::unique_ptr<QMimeData> data(filesData(c.files));
        EXPECT_FALSE(drag(*data, {c.at})) << c.what;
        EXPECT_TRUE(accepted.isEmpty()) << c.what;
    }
    // A drag of no registered type never reaches the validator.
    asked.clear();
    QMimeData text;
    // Plain text brings neither file names nor URLs, the two types the fixture registered.
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(drag(text, {row0}));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(TableViewTest, TheQuestionComesBeforeEditingStarts)
{
    QList<QModelIndex> questions;
    bool answer = false;
    table.setShouldEditHandler([&](const QModelIndex &index) {
        questions << index;
        return answer;
    });
    // Column 1 is editable, so only the handler's refusal can keep the editor closed.
    table.edit(model.index(0, 1));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_FALSE(table.isEditing()) << "refused: no editor";
    answer = true;
    table.edit(model.index(0, 0));   // asked, but the cell itself is not editable
    EXPECT_FALSE(table.isEditing());
    table.edit(model.index(1, 1));
    // One question for each edit call so far: (0, 1), (0, 0) and (1, 1), whether or not an editor
    // opened.
    EXPECT_EQ(questions.size(), 3);
    EXPECT_TRUE(table.isEditing());
}

TEST(PosterCacheTest, PostersAreDecodedOffTheMainThreadScaledAndKeptByURL)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.png"));
    // Twice as wide as high, so the scaled poster must be the full side wide and half of it high.
    QImage image(1024, 512, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(big));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing flushes the bytes to disk before the cache reads the file.
    f.close();

    PosterCache cache;
    QList<QUrl> ready;
    QObject::connect(&cache, &PosterCache::posterReady, [&](const QUrl &url) { ready << url; });
    // The broken file goes through the same steps: posterReady tells that a decode has finished,
    // not that it succeeded.
    for (const QString &path : {big, broken}) {
        const QUrl url = QUrl::fromLocalFile(path);
        EXPECT_TRUE(cache.posterForURL(url).isNull()) << "not decoded yet";
        EXPECT_TRUE(cache.isDecoding(url));
        EXPECT_TRUE(cache.posterForURL(url).isNull());   // asking again starts nothing more
        // The lookups above return at once without an image; the signal can arrive only while this
        // loop runs.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return ready.contains(url); }, 10));
    }
    EXPECT_EQ(ready.size(), 2) << "one decode per URL";
    const QImage poster = cache.posterForURL(QUrl::fromLocalFile(big));
    EXPECT_EQ(poster.size(), QSize(PosterCache::kPosterSidePixels, PosterCache::kPosterSidePixels / 2));
    EXPECT_TRUE(cache.posterForURL(QUrl::fromLocalFile(broken)).isNull());
    EXPECT_TRUE(cache.posterForURL(QUrl(QStringLiteral("https://example.org/x.png"))).isNull());
    // The condition is never true, so the loop simply runs for this short time and gives a stray
    // second decode a chance to signal.
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(ready.size(), 2) << "a known failure and a network URL are not decoded again";
}

TEST(TableCellsTest, PathsElideInTheMiddle)
{
    QStandardItemModel model(1, 1);
    const QString path = QStringLiteral("/home/someone/Movies/Summer 2009/a very long folder name indeed/clip.mov");
    model.setItem(0, 0, new QStandardItem(path));
    QTableView table;
    table.setModel(&model);
    MiddleElidingDelegate delegate;
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.rect = QRect(0, 0, 120, 20);
    // initStyleOption is protected in Qt's delegates, so a subclass is needed to read what it
    // sets. It works on a copy of the option, which leaves the caller's untouched.
    struct Probe : MiddleElidingDelegate {
        Qt::TextElideMode modeFor(QStyleOptionViewItem o, const QModelIndex &i) const
        {
            initStyleOption(&o, i);
            return o.textElideMode;
        }
    } probe;
    EXPECT_EQ(probe.modeFor(option, model.index(0, 0)), Qt::ElideMiddle);
    // Elides the same path to 120 pixels with the font taken from the table, to show that both the
    // start and the file's extension survive.
    const QString shown = option.fontMetrics.elidedText(path, Qt::ElideMiddle, 120);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/h")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".mov")));
}
