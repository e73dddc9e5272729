// Save Frame: the formats and their settings, each format written and read back at the scene's
// pixel size, the settings reaching the encoder, and failures that leave an earlier file whole.
#include "MovieCanvasControllerTestSupport.h"

#include "Platform/Base/BitmapFileType.h"
#include "Platform/Imaging/ImageIO.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <unistd.h>

namespace tq {
namespace {

using test::PaneFixture;

// Gives an empty array when the file can't be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves the frame through the pane as the user would: the panel's OK on `path`.
void saveThroughPanel(PaneFixture &f, const QString &path)
{
    // saveFrame only opens the sheet; finish then plays the user's answer, and that is what starts
    // the write. A failing ASSERT_TRUE leaves just this helper, which must return void for it to
    // compile.
    f.pane.saveFrame();
    ASSERT_TRUE(f.panel);
    f.panel->finish(true, path);
}

// A scene pixel (y-up) of a frame whose top row comes first.
QColor scenePixel(const QImage &frame, Point p)
{
    // Flips y and cuts fractions off: in a frame 100 high, y = 10.7 gives row 100 - 1 - 10 = 89,
    // and y = 0 gives the last row, 99.
    return frame.pixelColor(int(p.x), frame.height() - 1 - int(p.y));
}

// Compares channel by channel with the bound included and alpha ignored. Against pure red, (220,
// 30, 10) differs by 35, 30 and 10, so it passes at tolerance 40 and fails at 2.
bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(SaveFrame, FormatsCompressionsAndTheSettingsTheyShow)
{
    QList<unsigned> codes;
    QStringList names;
    for (const QVariant &entry : TQSaveFrameController::availableImageCodecTypes()) {
        codes << entry.toMap().value("type").toUInt();
        names << entry.toMap().value("name").toString();
    }
    // Order counts here: code 5 stands before 4, so a format's place in the list is not its code
    // for the last two entries.
    EXPECT_EQ(codes, (QList<unsigned>{0, 1, 2, 3, 5, 4}));
    EXPECT_EQ(names, (QStringList{"TIFF", "BMP", "GIF", "JPEG", "JPEG-2000", "PNG"}));
    QList<unsigned> compressions;
    for (const QVariant &entry : TQSaveFrameController::tiffCompressionTypes())
        compressions << entry.toMap().value("type").toUInt();
    // The settings test further down ties 1 to no compression and 32773 to PackBits.
    EXPECT_EQ(compressions, (QList<unsigned>{1, 5, 32773}));

    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    // The first Save Frame proposes JPEG 2000; another format changes the proposed extension.
    f.pane.saveFrame();
    ASSERT_TRUE(f.panel);
    EXPECT_EQ(f.panel->sheets, 1);
    EXPECT_EQ(f.panel->sheetWindow, &f.window);
    EXPECT_EQ(f.panel->types, (QStringList{"jp2", "JPG2", "JP2"}));
    EXPECT_EQ(f.panel->accessory, f.saver().exportFrameAccessoryView());
    struct Case {
        unsigned code;
        QString settings, firstExtension;
    };
    // The sheet is still open while the codes change, so the panel's types must follow at once.
    // Code 9 belongs to no format: it gets the empty settings page and no extensions, and value(0)
    // of an empty list is an empty string.
    for (const Case &c : {Case{0, "compression", "tiff"}, Case{1, "empty", "bmp"}, Case{2, "empty", "gif"}, Case{3, "quality", "jpg"},
                          Case{4, "empty", "png"}, Case{5, "quality", "jp2"}, Case{9, "empty", ""}}) {
        f.saver().setImageCodecType(c.code);
        EXPECT_EQ(f.saver().imageCodecSettingsIdentifier(), c.settings) << c.code;
        EXPECT_EQ(f.panel->types.value(0), c.firstExtension) << c.code;
        // Only extensions that files of the format carry, in either case ("JPG2" is the JPEG 2000
        // spelling some programs write).
        static const QStringList real = {"tiff", "tif", "bmp", "gif", "jpg", "jpeg", "jp2", "jpg2", "png"};
        for (const QString &extension : f.panel->types)
            EXPECT_TRUE(real.contains(extension.toLower())) << c.code << " " << extension.toStdString();
    }
    f.panel->finish(false, {});

    // The accessory view shows and sets the same settings.
    QWidget *accessory = f.saver().exportFrameAccessoryView();
    auto *format = accessory->findChild<QComboBox *>("formatPopUp");
    auto *settings = accessory->findChild<QStackedWidget *>("settingsTabs");
    auto *quality = accessory->findChild<QDoubleSpinBox *>("qualityField");
    ASSERT_TRUE(format && settings && quality);
    EXPECT_EQ(format->count(), 6);
    format->setCurrentIndex(0);
    // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the test emits
    // it by hand to act as the user.
    emit format->activated(0);
    EXPECT_EQ(f.saver().imageCodecType(), 0u);
    EXPECT_EQ(settings->currentWidget()->objectName(), "compression");
    // Now the other direction: a code set on the controller must move both the pop-up and the
    // settings page.
    f.saver().setImageCodecType(3);
    EXPECT_EQ(format->currentText(), "JPEG");
    EXPECT_EQ(settings->currentWidget()->objectName(), "quality");
    // The spin box rounds to its number of decimals, so a single-precision 0.9, about 0.89999998,
    // can still read as 0.9 here.
    EXPECT_DOUBLE_EQ(quality->value(), 0.9);
    // A later Save Frame keeps what was chosen.
    f.pane.saveFrame();
    // The count goes on from 1 to 2, which shows the same panel object being used again.
    EXPECT_EQ(f.panel->sheets, 2);
    EXPECT_EQ(f.panel->types.value(0), "jpg");
    f.panel->finish(false, {});
}

TEST(SaveFrame, TheProgramsPanelIsAFileDialogSheetWithTheAccessoryBelow)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // This widget lives on the stack, so a dialog that deleted it as its child would corrupt the
    // test. The panel has to release it before the dialog goes.
    QWidget accessory;
    std::unique_ptr<TQSaveFramePanel> panel = TQMakeSaveFramePanel();
    panel->setAccessoryView(&accessory);
    panel->setAllowedFileTypes({"tiff", "tif"});
    EXPECT_EQ(panel->allowedFileTypes(), (QStringList{"tiff", "tif"}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frame.tiff"));
    struct End {
        int calls = 0;
        bool ok = false;
        QString path;
    } end;
    // Both sheets report into the same `end`, and the call count is never reset: 1 after the first
    // answer and 2 after the second means one answer per sheet.
    const auto begin = [&] {
        panel->beginSheet(&window, [&end](bool ok, const QString &p) {
            ++end.calls;
            end.ok = ok;
            end.path = p;
        });
    };
    begin();
    // Found among the window's children, which shows the sheet is parented to it. The pointer is
    // used again for the second sheet, so the panel must keep this dialog alive between sheets.
    auto *dialog = window.findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->defaultSuffix(), "tiff");
    EXPECT_TRUE(dialog->isAncestorOf(&accessory));
    dialog->reject();
    EXPECT_EQ(end.calls, 1);
    EXPECT_FALSE(end.ok);
    // Reused: OK with a file answers it.
    begin();
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its accept
    EXPECT_EQ(end.calls, 2);
    EXPECT_TRUE(end.ok);
    EXPECT_EQ(end.path, path);
    // The accessory stays its owner's.
    panel.reset();
    EXPECT_EQ(accessory.parent(), nullptr);
}

TEST(SaveFrame, EachFormatReadsBackAtTheScenesPixelSizeWhateverTheZoom)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    // The zoom must not reach the file: at scale 2 the images read back still have to measure the
    // scene's own width and height.
    f.canvas().setScale(2.0);
    const Rect red = f.red();
    ASSERT_FALSE(red.isEmpty());
    // Both sample points keep clear of the red shape's edge, one at its centre and one 4 to the
    // right of it, because smoothing and lossy coding can mix the colours at the boundary. The
    // ASSERT_LT below makes sure the outer point is still in the scene.
    const Point inside(red.midX(), red.midY());
    const Point outside(red.maxX() + 4, red.midY());
    ASSERT_LT(outside.x, test::kPaneSceneWidth);
    QTemporaryDir dir;
    struct Case {
        unsigned code;
        const char *file;
        int tolerance;
    };
    // The first Save Frame selects JPEG 2000 by itself. Opening and cancelling it here uses that
    // up; otherwise it would replace the TIFF code set in the first round of the loop.
    f.pane.saveFrame();
    f.panel->finish(false, {});
    for (const Case &c : {Case{0, "frame.tiff", 2}, Case{1, "frame.bmp", 2}, Case{2, "frame.gif", 2}, Case{3, "frame.jpg", 40},
                          Case{4, "frame.png", 2}, Case{5, "frame.jp2", 40}}) {
        SCOPED_TRACE(c.file);
        f.saver().setImageCodecType(c.code);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        saveThroughPanel(f, path);
        EXPECT_TRUE(f.errors.isEmpty());
        Error error;
        const QImage back = readImageFile(path, &error);
        ASSERT_FALSE(back.isNull()) << error.localizedDescription().toStdString();
        EXPECT_EQ(back.size(), QSize(test::kPaneSceneWidth, test::kPaneSceneHeight));
        const QColor in = scenePixel(back, inside), out = scenePixel(back, outside);
        EXPECT_TRUE(near(in, Qt::red, c.tolerance)) << in.name().toStdString();
        EXPECT_TRUE(near(out, Qt::blue, c.tolerance)) << out.name().toStdString();
        // Keeps the decoded picture for inspection when the red sample is off.
        if (!near(in, Qt::red, c.tolerance))
            test::saveScreenshot(back, QStringLiteral("save-frame-%1").arg(c.code));
    }
}

TEST(SaveFrame, TheChosenSettingsReachTheEncoder)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    QTemporaryDir dir;
    // The reference is rendered straight from the canvas and encoded by the test below, so the
    // saved file must match it byte for byte. That needs an encoder that gives the same bytes for
    // the same input.
    const QImage frame = f.canvas().bitmapOfCurrentFrameWithSize(f.canvas().bounds().size);
    ASSERT_FALSE(frame.isNull());
    struct Case {
        unsigned code;
        unsigned compression;
        float quality;
        // Holds just the option that matters to the format. The JPEG case also sets compression 5
        // and the TIFF cases quality 0.9, and neither may change the bytes.
        ImageWriteOptions expected;
    };
    ImageWriteOptions jpeg;
    jpeg.quality = 0.8999999761581421; // the single-precision 0.9, widened
    ImageWriteOptions packBits;
    packBits.tiffCompression = TiffCompression::PackBits;
    ImageWriteOptions none;
    none.tiffCompression = TiffCompression::None;
    ImageWriteOptions lowJp2;
    // The quality is passed as a float, so the expected value takes the same widening: 0.3f
    // becomes about 0.300000012, and a plain 0.3 would be a different number.
    lowJp2.quality = double(0.3f);
    // The first Save Frame selects JPEG 2000; the settings are chosen in its panel after that.
    f.pane.saveFrame();
    f.panel->finish(false, {});
    for (const Case &c : {Case{kBitmapFileTypeJPEG, 5, 0.9f, jpeg}, Case{kBitmapFileTypeTIFF, 32773, 0.9f, packBits},
                          Case{kBitmapFileTypeTIFF, 1, 0.9f, none}, Case{kBitmapFileTypeJPEG2000, 5, 0.3f, lowJp2}}) {
        SCOPED_TRACE(c.code);
        f.saver().setImageCodecType(c.code);
        f.saver().setTiffCompressionType(c.compression);
        f.saver().setImageCompressionQuality(c.quality);
        // The name has no extension, so the format has to come from the chosen code. The
        // compression is part of the name to keep the two TIFF cases in separate files.
        const QString path = dir.filePath(QStringLiteral("settings-%1-%2").arg(c.code).arg(c.compression));
        saveThroughPanel(f, path);
        EXPECT_EQ(contents(path), encodeImage(frame, int(c.code), c.expected));
    }
}

TEST(SaveFrame, AFailedWriteIsPresentedAndLeavesTheEarlierFileWhole)
{
    PaneFixture f;
    ASSERT_TRUE(f.loaded);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Even root cannot write aside beside a name that leaves no room for the temporary one.
    const QString name = geteuid() == 0 ? QString(250, QLatin1Char('f')) + QStringLiteral(".jp2") : QStringLiteral("frame.jp2");
    // For root the name has 250 + 4 = 254 characters, which fits the usual limit of 255, so the
    // earlier file can be created, but a longer temporary name beside it cannot. For other users
    // the locked folder stops the write.
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray earlier("an earlier frame");
    {
        // The inner scope closes the file, so its bytes are on disk before the folder is locked
        // and the save begins.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_EQ(old.write(earlier), earlier.size());
    }
    // Locks the folder but not the file in it: a save that overwrote the file in place could still
    // succeed, and the contents check would catch it.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    saveThroughPanel(f, path);
    // Unlocked before the assertions, since a failing ASSERT returns at once and QTemporaryDir
    // could not empty a locked folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(f.errors.size(), 1);
    EXPECT_TRUE(f.errors[0].localizedDescription().contains(name)) << f.errors[0].localizedDescription().toStdString();
    EXPECT_EQ(contents(path), earlier);
    // One file left means no temporary file was left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);

    // A format outside the table is an error too, and writes nothing.
    f.errors.clear();
    // The save above was the fixture's first and took JPEG 2000. Later ones keep the chosen code,
    // so 9 is still set when this save runs.
    f.saver().setImageCodecType(9);
    saveThroughPanel(f, dir.filePath(QStringLiteral("unknown")));
    EXPECT_EQ(f.errors.size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("unknown"))));

    // Cancelling writes nothing and says nothing.
    f.errors.clear();
    f.pane.saveFrame();
    // A path comes with the cancel to show that the answer decides, not the path. The format is
    // still 9, so an attempt to write would also show up as an error.
    f.panel->finish(false, dir.filePath(QStringLiteral("cancelled")));
    EXPECT_TRUE(f.errors.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("cancelled"))));
}

} // namespace
} // namespace tq
