#include "Platform/Kit/ExportSettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tq;

namespace {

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
    codec->setCurrentIndex(codec->findData(kCodecProRes));
    dialog.findChild<QSpinBox *>("width")->setValue(720);
    dialog.findChild<QCheckBox *>("soundEnabled")->setChecked(false);
    const ExportSettings s = dialog.settings();
    EXPECT_EQ(s.videoCodec, kCodecProRes);
    EXPECT_EQ(s.width, 720);
    EXPECT_FALSE(s.soundEnabled);
    EXPECT_FALSE(dialog.findChild<QComboBox *>("soundFormat")->isEnabled());

    // Accepting the running dialog changes the component's settings; a component without a
    // dialog answers NO at once.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ExportSettingsDialog *>(w)) {
                d->findChild<QSpinBox *>("height")->setValue(404);
                d->accept();
            }
    });
    EXPECT_TRUE(component->runSettingsDialog());
    EXPECT_EQ(component->settings().height, 404);
    EXPECT_FALSE(openComponent("iphE")->runSettingsDialog());
}


TEST(ExportSettingsDialog, ShowsTheMoviesStillScaledDownToFit)
{
    auto component = openComponent("mpg4");
    ExportSettingsDialog dialog(component->info(), component->settings());
    auto *view = dialog.findChild<QLabel *>("still");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isHidden());   // no still given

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
        EXPECT_EQ(view->pixmap().toImage().pixelColor(c.shown.width() / 2, c.shown.height() / 2), QColor(Qt::green));
    }
    dialog.setStill(QImage());
    EXPECT_TRUE(view->isHidden());
}
