#pragma once
// The canvas pane on a document made in the test: the canvas tests' stand-in selection manager, a
// scene of 64 x 48 pixels with a blue background and a red picture on one track, and the
// pane's interface loaded into a shown window.
#include "Classes/app/TQMovieCanvasController.h"
#include "Classes/canvas/CanvasTestSupport.h"
#include "Platform/Kit/PixelCheck.h"

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tq::test {

// A save panel the test answers.
class TestSavePanel : public TQSaveFramePanel {
public:
    void setAccessoryView(QWidget *view) override { accessory = view; }
    void setAllowedFileTypes(const QStringList &extensions) override { types = extensions; }
    QStringList allowedFileTypes() const override { return types; }
    void beginSheet(QWidget *window, std::function<void(bool, const QString &)> completion) override
    {
        sheetWindow = window;
        ++sheets;
        end = std::move(completion);
    }
    // Ends the sheet as the user would.
    void finish(bool ok, const QString &path)
    {
        auto completion = std::move(end);
        end = nullptr;
        ASSERT_TRUE(completion);
        completion(ok, path);
    }
    QPointer<QWidget> accessory;
    QStringList types;
    QWidget *sheetWindow = nullptr;
    int sheets = 0;
    std::function<void(bool, const QString &)> end;
};

constexpr int kPaneSceneWidth = 64, kPaneSceneHeight = 48;

struct PaneFixture {
    PaneFixture()
    {
        TQScene *scene = doc.scene();
        scene->setWidth(kPaneSceneWidth);
        scene->setHeight(kPaneSceneHeight);
        scene->setDuration(100);
        scene->setFramesPerSecond(25);
        scene->setBackgroundColor(QVariant::fromValue(Color(0, 0, 1, 1)));
        track = doc.track();
        auto *picture = dynamic_cast<PictureImage *>(doc.image(track, 0, 10));
        picture->picture = Image::constantColor({1, 0, 0, 1}).cropped(Rect(0, 0, 24, 16));
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        Error error;
        loaded = pane.loadView(&window, &error);
        EXPECT_TRUE(loaded) << error.localizedDescription().toStdString();
        if (!loaded)
            return;
        layout->addWidget(pane.view());
        saver().setSavePanelFactory([this] {
            auto made = std::make_unique<TestSavePanel>();
            panel = made.get();
            return std::unique_ptr<TQSaveFramePanel>(std::move(made));
        });
        saver().setErrorPresenter([this](const Error &e) { errors << e; });
        pane.setSelectionManager(&selections);
        pane.setRepresentedObject(scene);
        pane.setup();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    TQCanvas &canvas() { return *pane.movieCanvas(); }
    TQSaveFrameController &saver() { return *pane.saveFrameController(); }
    // Where the red picture lies in the scene, as the model places it.
    Rect red() const
    {
        return track->filteredAndTransformedToGlobalOutputCIImage().extent().intersection(Rect(0, 0, kPaneSceneWidth, kPaneSceneHeight));
    }

    ModelDocument doc;
    TestSelectionManager selections;
    TQGraphicsTrack *track = nullptr;
    QWidget window;
    TQMovieCanvasController pane;
    TestSavePanel *panel = nullptr;
    QList<Error> errors;
    bool loaded = false;
};

} // namespace tq::test
