/*
 * Tests the dialog that edits the settings of a movie export component. A component is opened by
 * its four-character subtype, and its info and settings fill the dialog; the tests then find the
 * fields by object name, change them and read the result back with settings(). Running the dialog
 * through the component is the way the edited settings reach the component itself. The other tests
 * cover the still picture and the loading of the interface file with its translated texts, for
 * which the files must be in the bundle before the dialog is built.
 */
#include "Platform/Kit/ExportSettingsDialog.h"

#include "Platform/Base/RunLoop.h"
#include "Platform/Base/StringsTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// The parameter is a reference to an array of five characters, four and the closing zero, so a
// literal of any other length does not compile.
std::unique_ptr<ExportComponent> openComponent(const char (&subtype)[5])
{
    return ExportComponentRegistry::open({kMovieExportComponentType, fourCharCode(subtype), 0, 0, 0});
}

} // namespace

TEST(ExportSettingsDialog, ShowsTheComponentsChoicesAndAnswersTheEditedSettings)
{
    auto component = openComponent("MooV");
    ExportSettingsDialog dialog(component->info(), component->settings());
    auto *codec = dialog.findChild<QComboBox *>("videoCodec");
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->count(), 6);
    // The entry is found by the codec value stored with it, so neither its place in the list nor
    // its translated label matters.
    codec->setCurrentIndex(codec->findData(kCodecProRes));
    dialog.findChild<QSpinBox *>("width")->setValue(720);
    dialog.findChild<QCheckBox *>("soundEnabled")->setChecked(false);
    const ExportSettings s = dialog.settings();
    EXPECT_EQ(s.videoCodec, kCodecProRes);
    EXPECT_EQ(s.width, 720);
    EXPECT_FALSE(s.soundEnabled);
    // Nothing but the sound check box was touched, so the dialog itself disables the fields that
    // depend on it.
    EXPECT_FALSE(dialog.findChild<QComboBox *>("soundFormat")->isEnabled());

    // Accepting the running dialog changes the component's settings; a component without a
    // dialog answers NO at once. The dialog runs as the kit runs modal dialogs.
    bool ranModally = false;
    // runSettingsDialog blocks until its dialog closes, so the timer is set first and does the
    // user's part from inside the modal loop.
    QTimer::singleShot(0, [&ranModally] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ExportSettingsDialog *>(w); d && d->isVisible()) {
                ranModally = RunLoop::main().currentMode() == RunLoopMode::ModalPanel && d->windowModality() == Qt::ApplicationModal;
                d->findChild<QSpinBox *>("height")->setValue(404);
                // Ends the modal loop with a yes. Without it runSettingsDialog would not return.
                d->accept();
            }
    });
    EXPECT_TRUE(component->runSettingsDialog());
    EXPECT_TRUE(ranModally);
    EXPECT_EQ(component->settings().height, 404);
    EXPECT_FALSE(openComponent("iphE")->runSettingsDialog());
}


TEST(ExportSettingsDialog, ShowsTheMoviesStillScaledDownToFit)
{
    auto component = openComponent("mpg4");
    ExportSettingsDialog dialog(component->info(), component->settings());
    auto *view = dialog.findChild<QLabel *>("still");
    ASSERT_TRUE(view);
    // isHidden and not isVisible, because the dialog is never shown and isVisible would be false
    // for every child in it.
    EXPECT_TRUE(view->isHidden());   // no still given

    // The sizes follow from a box of 320 by 240 with the proportions kept: 1920 to 320 is a sixth,
    // so 1080 becomes 180; 600 to 240 is 0.4, so 300 becomes 120. A small picture is not enlarged.
    const struct { QSize still; QSize shown; } cases[] = {
        {{1920, 1080}, {320, 180}},   // wide: bounded by the width
        {{300, 600}, {120, 240}},     // tall: bounded by the height
        {{160, 90}, {160, 90}},       // small: as it is
    };
    for (const auto &c : cases) {
        QImage still(c.still, QImage::Format_RGBA8888);
        still.fill(Qt::green);
        dialog.setStill(still);
        EXPECT_FALSE(view->isHidden());
        ASSERT_FALSE(view->pixmap().isNull());
        EXPECT_EQ(view->pixmap().size(), c.shown) << c.still.width() << "x" << c.still.height();
        // The size alone would also fit an empty pixmap, so the colour in the middle shows that
        // the picture was really drawn.
        EXPECT_EQ(view->pixmap().toImage().pixelColor(c.shown.width() / 2, c.shown.height() / 2), QColor(Qt::green));
    }
    // A null image takes the still away again, and the label hides as it did at the start.
    dialog.setStill(QImage());
    EXPECT_TRUE(view->isHidden());
}

// The dialog is its interface file, translated by the bundle's strings table as it loads; the
// texts the code adds come from the same table. Without the file it says so and stays empty.
TEST(ExportSettingsDialog, IsTheInterfaceFileTranslatedByTheStringsTable)
{
    QTemporaryDir folder;
    const Bundle bundle(folder.path(), QStringLiteral("org.example.settings"));
    // QFile::copy does not create folders, so the resource folder has to exist first.
    ASSERT_TRUE(QDir().mkpath(bundle.resourcePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SCENIRA_BUILD_DIR "/tests/fixtures/KitBundle/Resources/Localizable.qm"),
                            bundle.resourcePath() + QStringLiteral("/Localizable.qm")));
    auto component = openComponent("MooV");
    {
        // Only the strings table is in the bundle so far, so the interface file is the one thing
        // this dialog lacks.
        const ExportSettingsDialog missing(component->info(), component->settings(), nullptr, bundle);
        EXPECT_FALSE(missing.isLoaded());
        EXPECT_TRUE(missing.loadError().localizedDescription().contains(ExportSettingsDialog::kInterfaceName))
            << missing.loadError().localizedDescription().toStdString();
        EXPECT_EQ(missing.settings().width, component->settings().width) << "an empty dialog changes nothing";
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/exportSettingsDialog.ui"),
                            bundle.resourcePath() + QStringLiteral("/exportSettingsDialog.ui")));
    // Tables stay in memory once loaded. Dropping them before the dialog is built makes it read
    // this bundle's table afresh.
    forgetLoadedStringsTables();
    ExportSettingsDialog dialog(component->info(), component->settings(), nullptr, bundle);
    // Stops the test here on failure, as the findChild calls below would return null in an empty
    // dialog and are used unchecked.
    ASSERT_TRUE(dialog.isLoaded()) << dialog.loadError().localizedDescription().toStdString();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Einstellungen für QuickTime Movie"));
    EXPECT_EQ(dialog.findChild<QCheckBox *>("videoEnabled")->text(), QStringLiteral("Video exportieren"));
    EXPECT_EQ(dialog.findChild<QLabel *>("videoCodecLabel")->text(), QStringLiteral("Kompression:"));
    EXPECT_EQ(dialog.findChild<QLabel *>("widthLabel")->text(), QStringLiteral("Width:")) << "no entry: the English text";
    // A spin box shows this text in place of the number when it stands at its minimum.
    EXPECT_EQ(dialog.findChild<QSpinBox *>("width")->specialValueText(), QStringLiteral("Aktuell"));
    EXPECT_EQ(dialog.findChild<QDoubleSpinBox *>("frameRate")->specialValueText(), QStringLiteral("Aktuell"));
    // Qt puts nothing between the number and the suffix, so the space belongs to the translated
    // text.
    EXPECT_EQ(dialog.findChild<QSpinBox *>("soundBitRate")->suffix(), QStringLiteral(" kBit/s"));
    auto *quality = dialog.findChild<QComboBox *>("quality");
    EXPECT_EQ(quality->itemText(quality->findData(kQualityLossless)), QStringLiteral("Beste"));
    auto *codec = dialog.findChild<QComboBox *>("videoCodec");
    EXPECT_EQ(codec->itemText(codec->findData(kCodecAnimation)), QStringLiteral("Trickfilm"));
    auto *rate = dialog.findChild<QComboBox *>("sampleRate");
    EXPECT_EQ(rate->itemText(rate->findData(48000)), QStringLiteral("48 kHz (de)"));
}
