#pragma once
// The application's tests: the application delegate started on a document made in the test
// (three tracks A, B, C at layers 0, 1, 2; an image "Picture" on A with an opacity keyframed at
// 1 s and 3 s), its window found and driven, every presented error and opened URL recorded.
#include "Classes/app/TQApplicationDelegate.h"
#include "Classes/app/TQMainWindowController.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UserDefaults.h"
#include "support/RunLoopTurn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace tq::test {

// The windows' turns run on a little longer than the model's.
inline constexpr double kWindowTurnLingerSeconds = 0.03;
inline void endTurn() { endRunLoopTurn(kWindowTurnLingerSeconds); }

inline bool waitFor(const std::function<bool()> &done, double seconds = 10) { return RunLoop::main().runUntil(done, seconds); }

// The file panel on the screen once one shows (within `seconds`), or none.
inline QFileDialog *shownFileDialog(double seconds = 10)
{
    QFileDialog *panel = nullptr;
    static_cast<void>(waitFor([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible())
                panel = d;
        return panel != nullptr;
    }, seconds));
    return panel;
}

// Saves a document of the three tracks and the keyframed picture; answers its URL.
inline QUrl makeSampleDocument(const QString &path, const QStringList &trackNames = {"A", "B", "C"}, const QList<float> &layers = {0, 1, 2},
                               const QString &type = kSceniraMovieDocumentType)
{
    TQBasicMovieDocument doc;
    EXPECT_TRUE(doc.initWithType(type));
    TQScene *scene = doc.scene();
    scene->setWidth(320);
    scene->setHeight(240);
    scene->setFramesPerSecond(30);
    ManagedObjectContext *context = doc.managedObjectContext();
    std::vector<TQGraphicsTrack *> tracks;
    for (qsizetype i = 0; i < trackNames.size(); ++i) {
        auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        track->setName(trackNames.at(i));
        track->setLayer(layers.value(i));
        scene->addObjectForKey(track, "graphicTracks");
        tracks.push_back(track);
    }
    auto *picture = qobject_cast<TQImage *>(context->insertNewObject("Image"));
    picture->setName("Picture");
    picture->setTrack(tracks.front());
    picture->setStartTime(0, 0);
    picture->setDuration(5);
    TQGraphicAttribute *opacity = picture->addNewGraphicAttributeWithKey("opacity", 0);
    for (double t : {1.0, 3.0}) {
        auto *keyframe = qobject_cast<TQTimedValue *>(context->insertNewObject("TimedValue"));
        keyframe->setAttributeTime(t);
        opacity->addTimedValuesObject(keyframe);
        keyframe->setValue(t / 4);
    }
    scene->updateDuration();
    const QUrl url = QUrl::fromLocalFile(path);
    Error error;
    EXPECT_TRUE(doc.saveToURL(url, type, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
    return url;
}

struct Application {
    QTemporaryDir dir;
    TQAppController delegate;
    std::vector<Error> errors;
    QList<QUrl> opened;

    // The library panel shows at launch only where a test asks for it: it is a window of its own.
    explicit Application(bool showLibrary = false)
    {
        UserDefaults::standard().setBoolForKey(showLibrary, kShowLibraryOnLaunchDefaultsKey);
        delegate.setQuitsWhenLastDocumentCloses(false);
        delegate.setURLOpener([this](const QUrl &url) { opened << url; return true; });
        delegate.setErrorPresenter([this](const Error &e) { errors.push_back(e); });
        delegate.applicationWillFinishLaunching();
        delegate.documentController()->setErrorPresenter([this](const Error &e, QWidget *) { errors.push_back(e); });
        delegate.applicationDidFinishLaunching();
    }
    ~Application()
    {
        delegate.documentController()->closeAllDocuments();
    }
    DocumentController &documents() { return *delegate.documentController(); }
    TQMainWindowController *open(const QUrl &url)
    {
        PersistentDocument *doc = documents().openDocumentWithContentsOfURL(url, true);
        if (!doc)
            return nullptr;
        auto *controller = qobject_cast<TQMainWindowController *>(documents().windowControllers(doc).front());
        if (controller && controller->window()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
            // The set-up's change count clears just after the window's set-up.
            EXPECT_TRUE(waitFor([&] { return !RunLoop::main().hasPendingPerforms(controller); }));
        }
        return controller;
    }
};

inline std::vector<QString> namesOf(const std::vector<ManagedObject *> &objects)
{
    std::vector<QString> names;
    for (ManagedObject *o : objects)
        names.push_back(o->valueForKey("name").toString());
    return names;
}

inline void clickRow(QTableView *table, int row)
{
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

inline int rowNamed(QTableView *table, const QString &name)
{
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, 0).data().toString() == name)
            return row;
    return -1;
}

// The open sheet whose buttons include `title`, clicked.
inline bool answerSheet(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
                if (b->text() == title) {
                    b->click();
                    return true;
                }
    return false;
}

} // namespace tq::test
