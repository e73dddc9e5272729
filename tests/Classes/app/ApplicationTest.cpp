/*
 * Drives the application inside the test process: launch, documents, exporter processes, toolbar,
 * library panel, dragging, error alerts and quitting. A test builds an Application, which launches
 * the delegate and records the errors presented and the links opened; most then open a sample
 * document from a temporary folder and act through its window controller. What finishes in a later
 * turn of the run loop is awaited before it is checked. Shell scripts mostly take the exporter's
 * place, and some of them leave files by which a test sees what they were told. The toolbar
 * configuration and the export launcher outlive a test, so the tests that set them clear them
 * again.
 */
#include "AppTestSupport.h"

#include "Classes/app/TQApplication.h"
#include "Classes/app/TQMovieDocument.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/Responder.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

using namespace tq;
using namespace tq::test;

namespace {

// An exporter of the test's own: it writes its arguments, then waits; asked to stop, it writes
// "finalised" (as the real one finalises its movie) and ends.
QString writeExporter(const QString &folder)
{
    const QString path = folder + "/Reelbinder";
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // The output name joins the script's path and its process id, so two exporters running at once
    // write separate files and a test can find each by its task's id. The short sleep matters: a
    // shell runs a trap only once the current foreground command has ended, so a stop is noticed
    // within about 0.05 s.
    script.write("#!/bin/sh\n"
                 "out=\"$0.$$\"\n"
                 "printf '%s\\n' \"$@\" > \"$out.args\"\n"
                 "trap 'echo finalised > \"$out.stop\"; exit 0' TERM\n"
                 "while :; do sleep 0.05; done\n");
    // Closed before it is run: this flushes the buffered text, and Linux refuses to execute a file
    // that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A file that cannot be opened reads as empty, so a wait can poll for a file that the exporter has
// not created yet.
QString contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(Application, ExportersStartPerDocumentAndAreAskedToStopBeforeTheyEnd)
{
    test::Application app;
    // Nothing exists at this path, so the export must end in an error before any task is added.
    app.delegate.setExporterPath(app.dir.filePath("missing/Reelbinder"));
    app.delegate.exportMovieDocumentAtURL(QUrl::fromLocalFile(app.dir.filePath("movie.scenira")));
    ASSERT_EQ(app.errors.size(), 1u);
    EXPECT_EQ(app.errors.front().code(), 4);
    EXPECT_EQ(app.errors.front().localizedDescription(), "Could not find Reelbinder");
    EXPECT_EQ(app.errors.front().localizedRecoverySuggestion(), "You might try resinstalling Scenira");
    EXPECT_TRUE(app.delegate.exporterTasks().empty());

    const QString exporter = writeExporter(app.dir.path());
    app.delegate.setExporterPath(exporter);
    const QString document = app.dir.filePath("my movie.scenira");
    app.delegate.exportMovieDocumentAtURL(QUrl::fromLocalFile(document));
    // A second export of the same document starts a second process; the first is neither reused
    // nor replaced.
    app.delegate.exportMovieDocumentAtURL(QUrl::fromLocalFile(document));
    ASSERT_EQ(app.delegate.exporterTasks().size(), 2u);
    std::vector<qint64> pids;
    // The ids are kept now because the set of tasks is empty after termination, while the stop
    // files are still looked up by id.
    for (Task *t : app.delegate.exporterTasks())
        pids.push_back(t->processIdentifier());
    for (qint64 pid : pids) {
        const QString args = QStringLiteral("%1.%2.args").arg(exporter).arg(pid);
        // The shell creates the file before it writes into it, so its mere existence would be too
        // early a sign; the newline shows that text has arrived.
        ASSERT_TRUE(waitFor([&] { return contents(args).endsWith('\n'); }));
        // The script prints one argument a line, so this also shows that the space in "my movie"
        // did not split the path into two arguments.
        EXPECT_EQ(contents(args), "-NSOpen\n" + document + "\n") << "exactly the option and the absolute path";
    }

    // No wait follows: the call may return only after both exporters have written their stop files
    // and ended.
    app.delegate.applicationWillTerminate();
    for (qint64 pid : pids)
        EXPECT_EQ(contents(QStringLiteral("%1.%2.stop").arg(exporter).arg(pid)), "finalised\n") << "asked to stop first";
    EXPECT_TRUE(app.delegate.exporterTasks().empty());

    // An exporter that ends by itself leaves the set.
    const QString quick = app.dir.filePath("quick");
    QFile script(quick);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app.delegate.setExporterPath(quick);
    app.delegate.exportMovieDocumentAtURL(QUrl::fromLocalFile(document));
    // Checked before the run loop turns again: the test counts on a finished task leaving the set
    // only while the loop runs, however soon the script ends.
    ASSERT_EQ(app.delegate.exporterTasks().size(), 1u);
    EXPECT_TRUE(waitFor([&] { return app.delegate.exporterTasks().empty(); }));
}

// An exporter that ends before its window shows (a document it cannot open) or that crashes is
// told in an alert with its reason; an export that failed in its own window, or was written, is not
// told again.
TEST(Application, AnExporterThatFailsBeforeItsWindowShowsIsToldInAnAlert)
{
    test::Application app;
    const QString damaged = app.dir.filePath("damaged.scenira");
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a document at all");
    file.close();
    const auto script = [&](const QString &name, const QByteArray &body) {
        const QString path = app.dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The shell line is added here, so a case gives only its commands; what they write to
        // standard error is the exporter's last word before it ends.
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    // Each case pairs an exporter with the start of the reason to be shown. Death by a signal is
    // told, with the last words if there are any: "Reelbinder: loading" comes back as "Loading",
    // without its prefix and with a capital. Exit codes 70 and 0 present nothing, even though the
    // first of them wrote a message. The first case runs the real exporter from the build.
    const struct {
        const char *what;
        QString exporter;
        QString reason;   // empty: nothing is presented
    } cases[] = {
        {"a document it cannot open", QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/Reelbinder/Reelbinder"),
         QStringLiteral("Could not open %1: ").arg(damaged)},
        {"a crash", script("crashing", "echo 'Reelbinder: loading' >&2\nkill -SEGV $$\n"), QStringLiteral("Loading")},
        {"a crash that says nothing", script("silent", "kill -SEGV $$\n"), QStringLiteral("Reelbinder ended unexpectedly.")},
        {"an export that failed in its window", script("failed", "echo 'Reelbinder: no room' >&2\nexit 70\n"), QString()},
        {"an export that was written", script("written", "exit 0\n"), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One application serves all the cases, so errors left from the case before would spoil
        // the count.
        app.errors.clear();
        app.delegate.setExporterPath(c.exporter);
        app.delegate.exportMovieDocumentAtURL(QUrl::fromLocalFile(damaged));
        ASSERT_EQ(app.delegate.exporterTasks().size(), 1u);
        // A longer limit than the usual 10 seconds, since the first case has to start the real
        // exporter and let it fail.
        ASSERT_TRUE(waitFor([&] { return app.delegate.exporterTasks().empty(); }, 60));
        if (c.reason.isEmpty()) {
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(app.errors.empty()) << app.errors.front().localizedDescription().toStdString();
            continue;
        }
        ASSERT_EQ(app.errors.size(), 1u);
        EXPECT_EQ(app.errors.front().localizedDescription(), "The movie of \"damaged.scenira\" could not be exported.");
        // Only the beginning is compared: after "Could not open" and the path comes a detail that
        // the test does not fix.
        EXPECT_TRUE(app.errors.front().localizedFailureReason().startsWith(c.reason))
            << app.errors.front().localizedFailureReason().toStdString();
    }
}

TEST(Application, HelpAndSupportNameTheirLinkWhenNoProgramOpensIt)
{
    test::Application app;
    // An opener that answers false plays a desktop on which no program takes the link. It replaces
    // the recording one, so app.opened stays empty here.
    app.delegate.setURLOpener([](const QUrl &) { return false; });
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    struct Case {
        const char *command;
        QString link;
    };
    // The links as a person should read them: the help page as a plain local path, with its anchor
    // after a #, and the mail link in its display form.
    const Case cases[] = {
        {"showHelp:", Bundle::main().resourcePath() + "/" + TQAppController::kHelpPage},
        {"showPreferencesHelp:", Bundle::main().resourcePath() + "/" + TQAppController::kHelpPage + "#preferences"},
        {"openMail:", TQAppController::supportMailURL().toDisplayString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        app.errors.clear();
        ASSERT_TRUE(sendCommand(QString::fromLatin1(c.command), nullptr, w->window()));
        ASSERT_EQ(app.errors.size(), 1u);
        EXPECT_EQ(app.errors.front().localizedDescription(), QStringLiteral("No program could open the link \"%1\".").arg(c.link));
        EXPECT_EQ(app.errors.front().localizedRecoverySuggestion(), "Open it yourself in a browser or a mail program.");
    }
}

TEST(Application, AMovieCacheThatCannotOpenItsStoreIsPresented)
{
    test::Application app;
    const Error failure(QStringLiteral("NSSQLiteErrorDomain"), 14, {{kLocalizedDescriptionKey, QStringLiteral("unable to open database file")}});
    // The failure is made up and posted directly. The check follows without a wait, so the error
    // has to be presented before the post returns, with its code and text unchanged.
    NotificationCenter::defaultCenter().postNotificationName(kMovieCacheStoreFailedNotification, nullptr,
                                                             {{kMovieCacheErrorKey, QVariant::fromValue(failure)}});
    ASSERT_EQ(app.errors.size(), 1u);
    EXPECT_EQ(app.errors.front().code(), 14);
    EXPECT_EQ(app.errors.front().localizedDescription(), "unable to open database file");
}

TEST(Application, ExportIsOfferedOnlyAfterASaveThatWorked)
{
    test::Application app;
    QList<QUrl> exported;
    // The launcher is static and this one refers to a local list, so it must be cleared before the
    // list goes; the last line of the test does that.
    TQMovieDocument::setExportLauncher([&](const QString &path) { exported << QUrl::fromLocalFile(path); });
    QDir().mkpath(app.dir.filePath("folder"));
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("folder/movie.sceniraxml"), {"A"}, {0}, kSceniraXMLMovieDocumentType));
    ASSERT_NE(w, nullptr);
    auto *document = qobject_cast<TQMovieDocument *>(w->document());
    ASSERT_NE(document, nullptr);

    // Saved and unchanged: straight to the exporter.
    w->saveMovie(nullptr);
    ASSERT_EQ(exported.size(), 1);

    // Edited, and the save fails (its folder is gone): the error shows, nothing is exported.
    w->newTrack(nullptr);
    // The edit is counted in a later turn of the run loop. Without this wait the document could
    // still pass for unchanged and go straight to the exporter.
    ASSERT_TRUE(waitFor([&] { return w->document()->isDocumentEdited(); }));
    ASSERT_TRUE(QDir(app.dir.filePath("folder")).removeRecursively());
    w->saveMovie(nullptr);
    // An edited document asks first, in a sheet; answerSheet is false when no visible dialog has a
    // button with this title.
    ASSERT_TRUE(answerSheet("Save"));
    // Waits until the document has nothing left to do, so that a count still at 1 means that no
    // export is coming, not that it is late.
    ASSERT_TRUE(waitFor([&] { return !document->hasPendingDelayedWork(); }));
    EXPECT_EQ(exported.size(), 1);
    EXPECT_FALSE(app.errors.empty());

    // With the folder back the save works, and then the export starts.
    QDir().mkpath(app.dir.filePath("folder"));
    w->saveMovie(nullptr);
    ASSERT_TRUE(answerSheet("Save"));
    // The export follows the save in a later turn, so the count is awaited here, unlike in the
    // first case, where nothing had to be saved.
    ASSERT_TRUE(waitFor([&] { return exported.size() == 2; }));
    EXPECT_EQ(exported.last(), w->document()->fileURL());
    TQMovieDocument::setExportLauncher({});
}

TEST(Application, ToolbarDefaultsAndASavedConfigurationWithUnknownItems)
{
    // A configuration left in the defaults by an earlier run would replace the default toolbar
    // that is checked first.
    UserDefaults::standard().removeObjectForKey("NSToolbar Configuration MainWindow");
    {
        test::Application app;
        TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
        ASSERT_NE(w, nullptr);
        const QStringList expected{"NSToolbarFlexibleSpaceItem", "TQArrowCanvasTool", "TQRectangleCanvasTool", "TQOvalCanvasTool",
                                   "TQLineCanvasTool", "TQTextCanvasTool", "NSToolbarSeparatorItem", "splitClipAtCurrentTime",
                                   "NSToolbarFlexibleSpaceItem", "showLibrary"};
        EXPECT_EQ(w->toolbarItemIdentifiers(), expected);
        // This item is not offered for choosing, yet a configuration that names it is honoured
        // below.
        EXPECT_FALSE(w->toolbarAllowedItemIdentifiers().contains("moveUp"));
        EXPECT_TRUE(w->toolbarAllowedItemIdentifiers().contains("TQZoomCanvasTool"));
        EXPECT_EQ(w->toolbarSelectableItemIdentifiers().size(), 6);
        // A configuration naming items of the controller's own, a canvas tool and unknown ones.
        w->setToolbarItemIdentifiers({"moveUp", "noSuchItem", "TQZoomCanvasTool", "", "exportMovie"});
        // The unknown name and the empty one drop out, and the others keep their order.
        EXPECT_EQ(w->toolbarItemIdentifiers(), (QStringList{"moveUp", "TQZoomCanvasTool", "exportMovie"}));
        // Items taken off the bar go with it: configuring it again and again keeps one set.
        const auto itemsOfTheBar = [w] {
            // Objects given to deleteLater remain children until their deletion event is
            // delivered. Delivering those events first makes the count show only the actions that
            // are really kept.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w->toolbar()->findChildren<QAction *>(Qt::FindDirectChildrenOnly).size();
        };
        const qsizetype once = itemsOfTheBar();
        for (int i = 0; i < 5; ++i)
            w->setToolbarItemIdentifiers({"moveUp", "TQZoomCanvasTool", "exportMovie"});
        EXPECT_EQ(itemsOfTheBar(), once);
    }
    // Stored between the two applications, so that the second window finds it while setting up its
    // toolbar. Of the three names "bogus" is dropped, which leaves two actions and no gap.
    UserDefaults::standard().setObjectForKey(QVariantMap{{"TB Item Identifiers", QStringList{"bogus", "showLibrary", "moveDown"}}},
                                             "NSToolbar Configuration MainWindow");
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("b.scenira")));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->toolbarItemIdentifiers(), (QStringList{"showLibrary", "moveDown"}));
    ASSERT_EQ(w->toolbar()->actions().size(), 2);
    EXPECT_EQ(w->toolbar()->actions().at(0)->text(), "Show Library");
    UserDefaults::standard().removeObjectForKey("NSToolbar Configuration MainWindow");
}

TEST(Application, ToolbarItemsAndToolsShowTheirPictures)
{
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    const QStringList items{"TQArrowCanvasTool", "TQRectangleCanvasTool", "TQOvalCanvasTool", "TQLineCanvasTool", "TQTextCanvasTool",
                            "TQZoomCanvasTool", "showLibrary", "splitClipAtCurrentTime", "moveUp", "moveDown", "exportMovie", "exportFrame"};
    w->setToolbarItemIdentifiers(items);
    // Fatal, because an item silently dropped from the bar would also drop out of the loop below
    // and its picture would go unchecked.
    ASSERT_EQ(w->toolbarItemIdentifiers(), items);
    for (QAction *item : w->toolbar()->actions()) {
        auto *button = qobject_cast<QToolButton *>(w->toolbar()->widgetForAction(item));
        ASSERT_NE(button, nullptr) << item->objectName().toStdString();
        EXPECT_NE(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
        const QImage picture = button->icon().pixmap(QSize(32, 32)).toImage();
        EXPECT_FALSE(picture.isNull()) << item->objectName().toStdString();
        // Counts the pixels that are more than about half opaque. A fully transparent picture
        // gives 0, while more than 20, out of 1024 at 32 by 32, shows that something is drawn.
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                inked += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(inked, 20) << item->objectName().toStdString() << ": a picture, not an empty square";
    }
}

TEST(Application, SplitViewsShrinkByTheirRuleAndKeepTheirMinimums)
{
    // Half the loss from each, unless a pane would drop below its minimum: that pane keeps its
    // minimum and the other takes the whole loss; growing sizes nothing here.
    EXPECT_EQ(splitPaneSizesAfterShrinking(600, 500, 300, 280, {50, 250}), (std::pair{200.0, 250.0}));
    // The loss is 40, and half from each leaves 180 and 380, both above 100. No pane needs its
    // minimum enforced, so the answer is empty.
    EXPECT_EQ(splitPaneSizesAfterShrinking(600, 560, 200, 400, {100, 100}), std::nullopt);
    // Half of the loss of 100 would leave the first pane 10, so it gets its minimum of 100 and the
    // second bears the whole loss: 540 - 100 = 440.
    EXPECT_EQ(splitPaneSizesAfterShrinking(600, 500, 60, 540, {100, 100}), (std::pair{100.0, 440.0}));
    EXPECT_EQ(splitPaneSizesAfterShrinking(500, 600, 250, 250, {50, 250}), std::nullopt);

    // Each pair holds the minimums of the first and the second pane. They are static, so they can
    // be read before there is a window.
    EXPECT_EQ(TQMainWindowController::minimumsForSplitView("clipEffectsGraphAndParametersSplitView").second, 250);
    EXPECT_EQ(TQMainWindowController::minimumsForSplitView("trackAttributesAndValuesSplitView").first, 100);
    EXPECT_EQ(TQMainWindowController::minimumsForSplitView("topSplitView").first, 400);
    EXPECT_EQ(TQMainWindowController::minimumsForSplitView("canvasAndSettingsSplitView").second, 200);

    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    QSplitter *graph = w->window()->findChild<QSplitter *>("clipEffectsGraphAndParametersSplitView");
    ASSERT_NE(graph, nullptr);
    // The table's 250 for the second pane must also reach the widget itself, so that dragging the
    // divider respects it.
    EXPECT_EQ(graph->widget(1)->minimumHeight(), 250);
    EXPECT_EQ(w->splitViews().size(), 6);
}

TEST(Application, LaunchShowsTheLibraryAndGivesTheMenuItsUpdateItem)
{
    test::Application app(true);
    ASSERT_TRUE(waitFor([&] { return app.delegate.libraryPanel() && app.delegate.libraryPanel()->isVisible(); }));
    EXPECT_TRUE(UserDefaults::standard().boolForKey(kShowAudioGraphsInTimelineDefaultsKey));
    // Film strips need more than 700 MiB of memory (734003200 bytes) and more than one processor:
    // exactly 700 MiB with 8 processors is refused, one byte more with 2 is accepted, and 8 GiB
    // with a single processor is refused. The LL keeps the shift from overflowing an int.
    struct Case { qint64 memory; int processors; bool filmStrips; };
    for (const Case &c : {Case{734003200, 8, false}, Case{734003201, 2, true}, Case{8LL << 30, 1, false}})
        EXPECT_EQ(shouldShowVideoFramesInTimeline(c.memory, c.processors), c.filmStrips) << c.memory << " " << c.processors;

    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    QMenu *applicationMenu = w->window()->menuBar()->actions().first()->menu();
    // Fatal, because the item is fetched by its index next.
    ASSERT_GT(applicationMenu->actions().size(), TQAppController::kUpdateItemIndex);
    EXPECT_EQ(commandOf(applicationMenu->actions().at(TQAppController::kUpdateItemIndex)), "checkForUpdates:");
    EXPECT_EQ(applicationMenu->actions().at(TQAppController::kUpdateItemIndex)->text(), "Check For Update…");

    // Help at its anchor and the support link, through the chain from the window.
    ASSERT_TRUE(sendCommand("showPreferencesHelp:", nullptr, w->window()));
    ASSERT_TRUE(sendCommand("openMail:", nullptr, w->window()));
    ASSERT_EQ(app.opened.size(), 2);
    EXPECT_EQ(app.opened.at(0).fragment(), "preferences");
    // toLocalFile leaves out the fragment, so this looks for the page itself and not for a name
    // ending in "#preferences".
    EXPECT_TRUE(QFile::exists(app.opened.at(0).toLocalFile()));
    EXPECT_EQ(app.opened.at(1).scheme(), "mailto");
    // In the encoded form a space has to appear as %20; a raw one could cut the link short in the
    // program that receives it.
    EXPECT_FALSE(app.opened.at(1).toString(QUrl::FullyEncoded).contains(' '));

    ASSERT_TRUE(sendCommand("runPreferencesPanel:", nullptr, w->window()));
    ASSERT_NE(app.delegate.preferencesPanel(), nullptr);
    EXPECT_TRUE(app.delegate.preferencesPanel()->isVisible());
}

TEST(Application, TheLibraryFloatsOnlyWhileSceniraIsActive)
{
    test::Application app;
    app.delegate.applicationDidResignActive(); // before the panel exists: nothing to do
    app.delegate.showLibraryPanel(nullptr);
    LibraryPanel *panel = app.delegate.libraryPanel();
    ASSERT_NE(panel, nullptr);
    // The native window exists only once the panel has been shown, and the checks below read its
    // flags.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_NE(panel->windowHandle(), nullptr);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool)) << "a tool window of the application";
    struct Case {
        Qt::ApplicationState state;
        bool floats;
    };
    // Active comes twice, each time after a state that ends floating, so the panel must be able to
    // return to its level again and again. Hidden and suspended count the same as inactive.
    for (const Case &c : {Case{Qt::ApplicationInactive, false}, Case{Qt::ApplicationActive, true}, Case{Qt::ApplicationHidden, false},
                          Case{Qt::ApplicationActive, true}, Case{Qt::ApplicationSuspended, false}}) {
        // As the window system reports another program's window taking over, and ours again.
        emit qApp->applicationStateChanged(c.state);
        EXPECT_EQ(panel->isFloatingPanel(), c.floats) << c.state;
        // Read from the native window as well as from the panel. QWidget::setWindowFlags hides the
        // widget it changes, which the visibility check at the end of the loop would catch.
        EXPECT_EQ(panel->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), c.floats) << c.state;
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool)) << c.state;
        EXPECT_TRUE(panel->isVisible() && panel->windowHandle()->isVisible()) << "a change of level never hides the panel";
    }
}

// An alert over a document window comes above the floating library: the panel stops floating
// while the alert shows, so that it hides none of the alert's text, and floats again after.
TEST(Application, TheLibraryGivesWayToAnAlert)
{
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    app.delegate.showLibraryPanel(nullptr);
    LibraryPanel *panel = app.delegate.libraryPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Sent by hand, so that the panel floats from here on whatever the window system of the test
    // run reports.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(panel->isFloatingPanel());
    // Zero stands for no answer yet; the completion handler puts the response here, and the wait
    // below looks for a value other than zero.
    int answer = 0;
    beginAlertSheet(w->window(), [](Alert &alert) {
        alert.setMessageText(QStringLiteral("A question"));
        alert.addButton(QStringLiteral("OK"));
    }, [&answer](int response) { answer = response; });
    QMessageBox *box = nullptr;
    // The sheet may show in a later turn. It is sought by its text among the window's own
    // children, so another message box is not mistaken for it.
    ASSERT_TRUE(waitFor([&] {
        for (QMessageBox *b : w->window()->findChildren<QMessageBox *>())
            if (b->isVisible() && b->text() == "A question")
                box = b;
        return box != nullptr;
    }));
    EXPECT_FALSE(panel->isFloatingPanel()) << "the alert comes above the panel";
    EXPECT_FALSE(panel->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->isVisible());
    box->accept();
    ASSERT_TRUE(waitFor([&] { return answer != 0; }));
    EXPECT_TRUE(waitFor([&] { return panel->isFloatingPanel(); })) << "the panel floats again";
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // The end of the alert must not pin the panel to the floating level: leaving the application
    // still takes it down.
    EXPECT_FALSE(panel->isFloatingPanel());
}

TEST(Application, TheSpaceBarPlaysTheMainWindowOnlyWhereNothingTakesKeys)
{
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    app.delegate.showLibraryPanel(nullptr);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QWidget *panel = app.delegate.libraryPanel();
    // The decision function is asked directly, with the widget that got the key, the event and the
    // main window. No event is delivered, so nothing starts to play.
    EXPECT_TRUE(isSpaceBarForMainWindow(panel, &space, w->window()));
    // Held modifiers make no difference. The single ones are wrapped in KeyboardModifiers because
    // the elements of the list must share one type with the combined last one.
    for (const Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
                                            Qt::KeyboardModifiers(Qt::AltModifier), Qt::ShiftModifier | Qt::MetaModifier}) {
        QKeyEvent withModifiers(QEvent::KeyPress, Qt::Key_Space, held, " ");
        EXPECT_TRUE(isSpaceBarForMainWindow(panel, &withModifiers, w->window())) << "modifiers " << held.toInt();
    }
    QKeyEvent otherKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_FALSE(isSpaceBarForMainWindow(panel, &otherKey, w->window()));
    EXPECT_FALSE(isSpaceBarForMainWindow(w->window(), &space, w->window())) << "the document window's own chain handles it";
    EXPECT_FALSE(isSpaceBarForMainWindow(panel, &space, nullptr)) << "no document window";
    QWidget other;
    EXPECT_FALSE(isSpaceBarForMainWindow(panel, &space, &other)) << "a main window whose controller cannot play";
}

TEST(Application, TableRowsDragOutAsTheURIsOfTheirObjects)
{
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    QAbstractItemModel *model = w->tracksTable()->model();
    // Cells from rows 0, 2 and 0 again: a row counts once however many of its cells are selected,
    // so the list below has two entries. The caller owns the data that mimeData returns, hence the
    // unique_ptr.
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0), model->index(2, 1), model->index(0, 1)}));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->formats().size(), 1);
    EXPECT_EQ(data->formats().front(), mimeTypeForPasteboardType(TQURIsDataPboardType));
    const std::optional<QVariant> uris = valueFromArchivedData(data->data(data->formats().front()));
    ASSERT_TRUE(uris);
    const QVariantList list = uris->toList();
    ASSERT_EQ(list.size(), 2);
    // Row 0 of the table shows the first arranged object. Its URI is taken from the object because
    // it is not known beforehand, and the match shows that the rows keep their order.
    const auto *first = qobject_cast<ManagedObject *>(w->selectionManager()->tracksArrayController()->arrangedObjects().at(0).value<Object *>());
    EXPECT_EQ(list.at(0).toString(), first->objectID().uriRepresentation().toString());
}

TEST(Application, BadFilesOpenNoWindowAndTheOpenOneGoesOn)
{
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("good.scenira")));
    ASSERT_NE(w, nullptr);
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(app.dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The URL is built before f goes out of scope; its destructor then closes the file, so the
        // bytes are written out by the time the document is opened.
        return QUrl::fromLocalFile(f.fileName());
    };
    QFile good(app.dir.filePath("good.scenira"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    // The start of a real document with the rest cut away: it looks like a store but cannot be
    // read as one, and must be described as damaged.
    const QByteArray head = good.read(700);
    // The length is given for the first file because its text begins with a zero byte, which would
    // otherwise end it at once. The list covers an unknown type, a cut and a wrong document, a
    // missing file, and a picture and a movie that are neither.
    const QUrl urls[] = {write("notes.bin", QByteArray("\x00\x01\x02\x03junk", 8)), write("cut.scenira", head), write("garbage.sceniraxml", "<?xml version=\"1.0\"?><nope/>"),
                         QUrl::fromLocalFile(app.dir.filePath("absent.scenira")),
                         write("bad.png", "\x89PNG\r\n\x1a\nxx"), write("bad.mov", "nothing")};
    for (const QUrl &url : urls) {
        app.errors.clear();
        EXPECT_EQ(app.documents().openDocumentWithContentsOfURL(url, true), nullptr) << url.fileName().toStdString();
        // Exactly one error for each file: a failure told both by the document and by its
        // controller would count as two.
        ASSERT_EQ(app.errors.size(), 1u);
        EXPECT_TRUE(app.errors.front().localizedDescription().contains(url.fileName())) << app.errors.front().localizedDescription().toStdString();
        // The alert's second line says why in words for people, without saying it again.
        const QString why = app.errors.front().localizedFailureReason();
        EXPECT_FALSE(why.isEmpty());
        // Words of the storage layer, and the phrase that the description already uses, have no
        // place in the reason; case is ignored.
        for (const char *internal : {"could not be opened", "store", "check", "malformed"})
            EXPECT_FALSE(why.contains(internal, Qt::CaseInsensitive)) << why.toStdString();
        if (url.fileName() == "cut.scenira") {
            EXPECT_EQ(why, "The file is damaged.");
        }
    }
    EXPECT_EQ(app.documents().documents().size(), 1u);
    EXPECT_TRUE(w->window()->isVisible());
    w->newTrack(nullptr);
    // The sample's three tracks and the new one, which shows that the open document can still be
    // edited after all the failures.
    EXPECT_EQ(w->scene()->sortedGraphicTracks().size(), 4u);
}

namespace {

// The texts of the alert on screen, or empty when none shows.
QString visibleAlertText()
{
    // Takes the first visible dialog. A message box shows its texts in QLabel children, so joining
    // those gives the message and the detail without knowing which alert it is.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible()) {
            QStringList texts;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                texts << label->text();
            return texts.join('\n');
        }
    return {};
}

} // namespace

TEST(Application, QuittingDuringAnExportStopsItWithoutAQuestion)
{
    test::Application app;
    TQMainWindowController *w = app.open(makeSampleDocument(app.dir.filePath("a.scenira")));
    ASSERT_NE(w, nullptr);
    const QString exporter = writeExporter(app.dir.path());
    app.delegate.setExporterPath(exporter);
    app.delegate.exportMovieDocumentAtURL(w->document()->fileURL());
    ASSERT_EQ(app.delegate.exporterTasks().size(), 1u);
    // Read before the quit, because the task is gone from the set afterwards and its stop file is
    // named by this id.
    const qint64 pid = app.delegate.exporterTasks().front()->processIdentifier();
    const QString stopped = QStringLiteral("%1.%2.stop").arg(exporter).arg(pid);
    // The exporter is running (it has written its arguments) before the quit.
    ASSERT_TRUE(waitFor([&] { return contents(QStringLiteral("%1.%2.args").arg(exporter).arg(pid)).endsWith('\n'); }));
    w->window()->activateWindow();
    QApplication::setActiveWindow(w->window());
    // Activation is only a request to the window system. The quit shortcut belongs to the active
    // window, so the key must not be sent before the window has become active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w->window(); }));

    // Quit stops the exporter (it finalises first) and closes the documents; nothing is asked.
    QTest::keyClick(w->window(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return app.documents().documents().empty(); }));
    // The document is unchanged since it was opened, so it gives no reason for a save question; a
    // dialog here could only be about the running export.
    EXPECT_TRUE(visibleAlertText().isEmpty()) << visibleAlertText().toStdString();
    // Read without a further wait: once the documents are closed, the exporter must already have
    // finalised and ended.
    EXPECT_EQ(contents(stopped), "finalised\n");
    EXPECT_TRUE(app.delegate.exporterTasks().empty());
}
