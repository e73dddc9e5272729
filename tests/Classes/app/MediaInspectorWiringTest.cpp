// The document window and the media inspector: a document whose media went missing brings its
// inspector up after opening; the window's menu item shows the same one again after a close.
#include "AppTestSupport.h"

#include "Classes/app/TQMovieDocument.h"
#include "Classes/inspector/TQMediaInspector.h"
#include "Classes/model/TQMediaData.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/TableView.h"

#include <QAction>

using namespace tq;
using namespace tq::test;

TEST(MediaInspectorWiringTest, MissingMediaBringsTheInspectorAndTheMenuShowsItAgain)
{
    Application app;
    const QString path = app.dir.filePath(QStringLiteral("missing.scenira"));
    {
        TQBasicMovieDocument doc;
        ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
        TQImageMediaData::imageMediaDataWithURLString(QUrl::fromLocalFile(app.dir.filePath(QStringLiteral("gone.png"))).toString(),
                                                      doc.managedObjectContext());
        Error error;
        ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
            << error.localizedDescription().toStdString();
    }
    TQMainWindowController *window = app.open(QUrl::fromLocalFile(path));
    ASSERT_NE(window, nullptr);
    const auto inspector = [&] { return window->document()->findChild<TQMediaInspector *>(); };
    ASSERT_TRUE(waitFor([&] { return inspector() && inspector()->window()->isVisible(); })) << "the missing-media check shows the inspector";
    TQMediaInspector *shown = inspector();
    EXPECT_EQ(shown->mediaDataArrayController()->arrangedObjects().size(), 1);
    shown->window()->close();
    EXPECT_FALSE(shown->window()->isVisible());

    QAction *item = nullptr;
    for (QAction *a : window->window()->findChildren<QAction *>())
        if (commandOf(a) == QLatin1String("showMediaDataInspector:"))
            item = a;
    ASSERT_NE(item, nullptr) << "the document window has the menu item";
    window->window()->activateWindow();
    ASSERT_TRUE(sendCommand(QStringLiteral("showMediaDataInspector:"), item, window->window()));
    EXPECT_EQ(inspector(), shown) << "one per document";
    EXPECT_TRUE(shown->window()->isVisible());
    // The inspector stands in the document's chain: undo reaches the document from it.
    EXPECT_NE(targetForCommand(QStringLiteral("undo:"), shown->mediaTable()), nullptr);
}
