// What the rows draw as a user zooms and scrolls: clip titles that stay apart and in sight,
// waveforms of movies and sounds tall enough to read, and no image beyond the kit's limit at
// either end of the zoom.
#include "TimelineTestSupport.h"

#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/preview/TQAudioGrapher.h"
#include "Classes/timeline/TQAudioGraphLayer.h"
#include "Classes/timeline/TQTimelineItems.h"
#include "Classes/timeline/TQMovieFramesLayer.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TestMedia.h"

#include <QSlider>
#include <QTemporaryDir>

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

std::shared_ptr<TQTimelineClipLayer> layerOf(TimelineWindow &w, TQGraphic *graphic)
{
    return w.view().clipLayerWithClip(w.controller.timelineClipWithDataObjectID(graphic->objectID()));
}

// A layer's rect in the view's coordinates.
Rect inView(TimelineWindow &w, const Layer &layer)
{
    return layer.convertRectToLayer(layer.bounds(), w.view().rootLayer().get());   // the root's space is the view's
}

// The scroll view's visible part as the user sees it (never the whole view, which may be
// millions of points wide).
QImage visiblePart(TimelineWindow &w)
{
    w.settle();
    return w.controller.scrollView()->viewport()->grab().toImage();
}

// The image pixel of a view point within visiblePart.
QPoint visiblePixel(TimelineWindow &w, Point p)
{
    const Rect v = w.view().visibleRect();
    return QPoint(int(p.x - v.minX()), int(v.maxY() - p.y));
}

// The sample's Clips row: Clip (0–4 s), Dissolve (3 s, 1 s long) and Landscape (3–8 s), and a
// clip of a twentieth of a second with a long name.
TEST(TimelineDrawing, ClipTitlesStayApartWithinTheirBodiesAndInSightWhileTheStartIsScrolledOff)
{
    ModelDocument doc;
    doc.scene()->setDuration(40);
    TQGraphicsTrack *track = doc.track();
    TQImage *clip = doc.image(track, 0, 4, QStringLiteral("Clip"));
    TQImage *landscape = doc.image(track, 3, 30, QStringLiteral("Landscape"));
    TQImageFilter *dissolve = doc.filter(QStringLiteral("CIDissolveTransition"));
    dissolve->setName(QStringLiteral("Dissolve"));
    dissolve->setTrack(track);
    dissolve->setSourceGraphic(clip);
    dissolve->setTargetGraphic(landscape);
    dissolve->setStartTime(3, 0);
    dissolve->setDuration(1);
    TQImage *tiny = doc.image(doc.track(1), 10, 0.05, QStringLiteral("A clip with a long name"));
    TimelineWindow w(doc, QSize(700, 300));
    w.view().setSecondsPerPoint(0.02);   // 50 points a second: the dissolve is 50 points wide
    w.view().updateSize();
    w.grab();

    const auto clipLayer = layerOf(w, clip), landscapeLayer = layerOf(w, landscape), dissolveLayer = layerOf(w, dissolve), tinyLayer = layerOf(w, tiny);
    ASSERT_TRUE(clipLayer && landscapeLayer && dissolveLayer && tinyLayer)
        << bool(clipLayer) << bool(landscapeLayer) << bool(dissolveLayer) << bool(tinyLayer);
    std::vector<std::pair<QString, Rect>> titles;
    for (const auto &layer : {clipLayer, landscapeLayer, dissolveLayer, tinyLayer}) {
        const auto &title = layer->titleLayer();
        SCOPED_TRACE(title->string().toStdString());
        if (title->opacity() == 0)
            continue;   // shown only where it fits
        const Rect t = inView(w, *title), body = inView(w, *layer);
        EXPECT_TRUE(body.containsRect(t)) << "the title stays within its body";
        titles.emplace_back(title->string(), t);
    }
    EXPECT_EQ(tinyLayer->titleLayer()->opacity(), 0) << "a body 2.5 points wide shows no title";
    ASSERT_EQ(titles.size(), 3u);
    // Landscape's title is not under the dissolve that lies over its start.
    EXPECT_GE(inView(w, *landscapeLayer->titleLayer()).minX(), inView(w, *dissolveLayer).maxX());
    for (size_t i = 0; i < titles.size(); ++i)
        for (size_t j = i + 1; j < titles.size(); ++j)
            EXPECT_FALSE(titles[i].second.intersects(titles[j].second)) << titles[i].first.toStdString() << " over " << titles[j].first.toStdString();

    // Scrolled on so that Landscape's start lies 300 points left of the visible part: its title
    // keeps to the left edge, in sight, and shows there.
    ClipView *clipView = w.controller.scrollView()->clipView();
    const double landscapeStart = w.view().xForTime(3);
    clipView->scrollToPoint(Point(landscapeStart + 300, clipView->bounds().minY()));
    const QImage image = visiblePart(w);
    const Rect visible = w.view().visibleRect();
    const Rect t = inView(w, *landscapeLayer->titleLayer());
    EXPECT_GE(t.minX(), visible.minX());
    EXPECT_LE(t.minX(), visible.minX() + 2 * kTQClipTitleMargin);
    EXPECT_TRUE(inView(w, *landscapeLayer).containsRect(t));
    // The white title text: some pixel of the title's rect is much brighter than the body.
    int brightest = 0;
    for (double x = t.minX(); x < t.maxX(); x += 1)
        for (double y = t.minY() + 1; y < t.maxY() - 1; y += 1) {
            const QPoint p = visiblePixel(w, Point(x, y));
            if (image.rect().contains(p))
                brightest = std::max(brightest, qGray(image.pixel(p)));
        }
    if (brightest <= 200)
        test::saveScreenshot(image, QStringLiteral("title-at-visible-edge"));
    EXPECT_GT(brightest, 200) << "the title shows at the visible part's left edge";

    // Scrolled back to the start, the title is where it was, just after the dissolve.
    clipView->scrollToPoint(Point(0, clipView->bounds().minY()));
    w.settle();
    EXPECT_NEAR(inView(w, *landscapeLayer->titleLayer()).minX(), inView(w, *dissolveLayer).maxX() + kTQClipTitleMargin, 0.5);
}

// A movie with a sound track and a sound file, both quiet: each shows its waveform, the movie's
// in a band below its film strip, tall enough to read.
TEST(TimelineDrawing, EveryClipWithSoundShowsItsWaveformTallEnoughToRead)
{
    UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);
    UserDefaults::standard().setBoolForKey(true, kTQShowAudioGraphsInTimelineKey);
    QTemporaryDir folder;
    testmedia::Options movie;
    movie.width = 120;
    movie.height = 80;
    movie.frames = 40;
    movie.amplitude = 0.1;
    movie.toneHz = 200;
    testmedia::Options sound = movie;
    sound.videoCodec.clear();
    sound.audioSeconds = 4;
    sound.container = QStringLiteral("wav");
    const QString moviePath = folder.filePath(QStringLiteral("with sound.mov")), soundPath = folder.filePath(QStringLiteral("quiet.wav"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(moviePath, movie, &error)) << error.localizedDescription().toStdString();
    ASSERT_TRUE(testmedia::writeMovie(soundPath, sound, &error)) << error.localizedDescription().toStdString();

    ModelDocument doc;
    doc.scene()->setDuration(10);
    auto clipOf = [&](const QString &path, TQGraphicsTrack *track) {
        auto *c = doc.insert<TQMovieClip>("MovieClip");
        c->setTrack(track);
        c->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), doc.context.get()));
        c->setStartTime(0, 0);
        c->setDuration(3.9);
        c->setQtMovie(Movie::openFile(path));
        return c;
    };
    TQMovieClip *movieClip = clipOf(moviePath, doc.track(1));
    TQMovieClip *soundClip = clipOf(soundPath, doc.track(0));
    ASSERT_TRUE(testmedia::waitUntil([&] { return soundClip->isAudio(); }));
    TimelineWindow w(doc, QSize(940, 300));
    std::shared_ptr<TQTimelineClipLayer> movieLayer, soundLayer;
    std::shared_ptr<TQAudioGraphLayer> movieWave, soundWave;
    ASSERT_TRUE(testmedia::waitUntil([&] {
        w.settle();
        movieLayer = layerOf(w, movieClip);
        soundLayer = layerOf(w, soundClip);
        movieWave = movieLayer ? std::dynamic_pointer_cast<TQAudioGraphLayer>(movieLayer->soundVisualizerLayer()) : nullptr;
        soundWave = soundLayer ? std::dynamic_pointer_cast<TQAudioGraphLayer>(soundLayer->visualizerLayer()) : nullptr;
        return movieWave && soundWave && movieWave->audioGrapher() && movieWave->audioGrapher()->isDone() && soundWave->audioGrapher()
               && soundWave->audioGrapher()->isDone();
    }, 30000));
    const auto strip = std::dynamic_pointer_cast<TQMovieFramesLayer>(movieLayer->visualizerLayer());
    ASSERT_TRUE(strip) << "the movie keeps its film strip";
    EXPECT_FALSE(movieWave->isHidden());
    const Rect inner = movieLayer->bounds().insetBy(kTQClipPictureInset, kTQClipPictureInset);
    EXPECT_GE(movieWave->frame().height(), kTQClipSoundBandLeastHeight);
    EXPECT_DOUBLE_EQ(movieWave->frame().minY(), inner.minY()) << "the band lies at the bottom of the body";
    EXPECT_DOUBLE_EQ(strip->frame().minY(), movieWave->frame().maxY()) << "the strip above it";
    EXPECT_DOUBLE_EQ(strip->frame().maxY(), inner.maxY());
    EXPECT_FALSE(soundLayer->soundVisualizerLayer()) << "a sound clip's waveform is its only picture";

    // A tone at a tenth of full scale is drawn up to most of its height: dark at 60 % of the
    // waveform's height, the body's own colour above 95 %.
    const QImage image = visiblePart(w);
    for (const auto &wave : {movieWave, soundWave}) {
        const Rect r = inView(w, *wave);
        const double h = r.height() - 2 * kTQAudioGraphVerticalInset;
        const QPoint low = visiblePixel(w, Point(r.midX(), r.minY() + kTQAudioGraphVerticalInset + 0.6 * h));
        const QPoint high = visiblePixel(w, Point(r.midX(), r.minY() + kTQAudioGraphVerticalInset + 0.97 * h));
        const bool ok = qGray(image.pixel(low)) < 50 && qGray(image.pixel(high)) > 90;
        if (!ok)
            test::saveScreenshot(image, QStringLiteral("waveforms"));
        EXPECT_LT(qGray(image.pixel(low)), 50) << "waveform, " << r.height() << " points high";
        EXPECT_GT(qGray(image.pixel(high)), 90) << "body above the waveform";
    }
    UserDefaults::standard().removeObjectForKey(kTQShowVideoFramesInTimelineKey);
    UserDefaults::standard().removeObjectForKey(kTQShowAudioGraphsInTimelineKey);
}

// Zoomed as far in and out as the view allows, on an hour-long picture and a short clip, no
// layer asks for an image beyond the limit: Qt never warns of an image it could not allocate,
// and the body still shows its poster (blue, darkening the green body) wherever it is in sight.
std::vector<QString> *gWarnings = nullptr;
QtMessageHandler gPreviousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (gWarnings && type != QtDebugMsg && message.contains(QStringLiteral("QImage")))
        gWarnings->push_back(message);
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

TEST(TimelineDrawing, NoLayerAsksForAnImageBeyondTheLimitAtEitherEndOfTheZoom)
{
    ModelDocument doc;
    doc.scene()->setDuration(3600);
    TQImage *hour = doc.image(doc.track(0), 0, 3600, QStringLiteral("Hour"));
    dynamic_cast<test::PictureImage *>(hour)->picture = Image::constantColor({0, 0, 1, 1}).cropped(Rect(0, 0, 64, 48));
    doc.image(doc.track(1), 1800, 0.2, QStringLiteral("Short"));
    TimelineWindow w(doc, QSize(800, 300));
    std::vector<QString> warnings;
    gWarnings = &warnings;
    gPreviousHandler = qInstallMessageHandler(recordWarnings);
    ClipView *clipView = w.controller.scrollView()->clipView();
    for (const double secondsPerPoint : {1e-9, 1e6, 1e-9}) {
        SCOPED_TRACE(testing::Message() << secondsPerPoint << " s a point");
        w.view().setSecondsPerPoint(secondsPerPoint);
        w.view().updateSize();
        // The middle of the hour, and its start.
        for (const double t : {1800.0, 0.0}) {
            clipView->scrollToPoint(Point(std::max(0.0, w.view().xForTime(t) - 400), clipView->bounds().minY()));
            const QImage image = visiblePart(w);
            ASSERT_FALSE(image.isNull());
            // The hour's body, darkened by its blue poster, where it lies in sight: no green left.
            const Rect body = inView(w, *layerOf(w, hour)).intersection(w.view().visibleRect());
            if (body.width() < 20)
                continue;
            const QColor seen = image.pixelColor(visiblePixel(w, Point(body.midX(), body.midY())));
            if (seen.green() > 60)
                test::saveScreenshot(image, QStringLiteral("zoom-extreme-poster"));
            EXPECT_LE(seen.green(), 60) << "the poster shows at " << t << " s: " << seen.name().toStdString();
        }
    }
    qInstallMessageHandler(gPreviousHandler);
    gWarnings = nullptr;
    for (const QString &warning : warnings)
        ADD_FAILURE() << warning.toStdString();
}

// A new document with a one-hour movie, a picture and a sound, zoomed with the slider to both
// of its ends: at the right end (far out) the hour is a few hundred points and the short clips a
// sliver each; at the left end (far in) the view is millions of points wide. Wherever a clip
// lies in sight, at the hour's start and at its end, its body shows what it holds: the movie its
// film strip and waveform, the sound its waveform, the picture its colour. (The view is painted
// only where it is in sight, as on screen: a whole-view grab there would be beyond the raster's range.)
TEST(TimelineDrawing, EveryClipInSightShowsItsPictureAndWaveformAtBothEndsOfTheZoomSlider)
{
    UserDefaults::standard().setBoolForKey(true, kTQShowVideoFramesInTimelineKey);
    UserDefaults::standard().setBoolForKey(true, kTQShowAudioGraphsInTimelineKey);
    QTemporaryDir folder;
    testmedia::Options movie;
    movie.width = 32;
    movie.height = 18;
    movie.frames = 3600;
    movie.fps = 1;
    movie.gop = 60;
    // The strip darkens the light green body, so a light grey thumbnail leaves it much as an
    // empty slot does; and which frames stand in sight depends on which thumbnails the zoom's
    // tilings reused (a reused one keeps its earlier time). The hour's frames keep to dark greys.
    movie.darkFrames = true;
    movie.sampleRate = 1000;
    movie.toneHz = 50;
    testmedia::Options sound;
    sound.videoCodec.clear();
    sound.audioSeconds = 20;
    sound.toneHz = 300;
    sound.container = QStringLiteral("wav");
    const QString moviePath = folder.filePath(QStringLiteral("hour.mov")), soundPath = folder.filePath(QStringLiteral("tone.wav"));
    Error error;
    ASSERT_TRUE(testmedia::writeMovie(moviePath, movie, &error)) << error.localizedDescription().toStdString();
    ASSERT_TRUE(testmedia::writeMovie(soundPath, sound, &error)) << error.localizedDescription().toStdString();

    ModelDocument doc;
    doc.scene()->setDuration(3600);
    auto clipOf = [&](const QString &path, TQGraphicsTrack *track, double start, double duration) {
        auto *c = doc.insert<TQMovieClip>("MovieClip");
        c->setTrack(track);
        c->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), doc.context.get()));
        c->setStartTime(start, 0);
        c->setDuration(duration);
        c->setQtMovie(Movie::openFile(path));
        return c;
    };
    TQMovieClip *hour = clipOf(moviePath, doc.track(0), 0, 3600);
    TQImage *picture = doc.image(doc.track(1), 3590, 5, QStringLiteral("Picture"));
    dynamic_cast<test::PictureImage *>(picture)->picture = Image::constantColor({0, 0, 1, 1}).cropped(Rect(0, 0, 64, 48));
    TQMovieClip *tone = clipOf(soundPath, doc.track(2), 3580, 20);
    ASSERT_TRUE(testmedia::waitUntil([&] { return tone->isAudio(); }));
    TimelineWindow w(doc, QSize(1000, 300));
    QSlider *slider = w.controller.timeScaleSlider();
    ASSERT_TRUE(slider);
    ClipView *clipView = w.controller.scrollView()->clipView();
    const auto graphed = [&](TQGraphic *g, bool ofMovie) {
        const auto layer = layerOf(w, g);
        const auto wave = layer ? std::dynamic_pointer_cast<TQAudioGraphLayer>(ofMovie ? layer->soundVisualizerLayer() : layer->visualizerLayer()) : nullptr;
        return wave && wave->audioGrapher() && wave->audioGrapher()->isDone();
    };
    ASSERT_TRUE(testmedia::waitUntil([&] { w.settle(); return graphed(hour, true); }, 60000));

    // The share of the columns of `r` (in view coordinates) whose pixel at `height` (0 bottom, 1 top) is dark.
    const auto darkShare = [&](const QImage &image, const Rect &r, double height) {
        int dark = 0, all = 0;
        for (double x = std::ceil(r.minX()) + 0.5; x < r.maxX() - 1; x += 1, ++all)
            dark += qGray(image.pixel(visiblePixel(w, Point(x, r.minY() + height * r.height())))) < 50 ? 1 : 0;
        return all ? double(dark) / all : 0.0;
    };
    // The right end first (as the slider's label reads it, about 1700 s across the slider), then the left.
    for (const int value : {slider->maximum(), slider->minimum() + 1}) {
        slider->setValue(value);
        for (const double t : {3590.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "slider at " << value << ", " << t << " s in sight");
            clipView->scrollToPoint(Point(std::max(0.0, w.view().xForTime(t) - 400), clipView->bounds().minY()));
            const auto strip = std::dynamic_pointer_cast<TQMovieFramesLayer>(layerOf(w, hour)->visualizerLayer());
            ASSERT_TRUE(strip);
            // Every thumbnail in sight brings its frame.
            const auto stripShown = [&] {
                int shown = 0;
                for (const auto &frame : strip->frameLayers()) {
                    if (!inView(w, *frame).intersects(w.view().visibleRect()))
                        continue;
                    if (frame->image().isNull())
                        return 0;
                    ++shown;
                }
                return shown;
            };
            // The sound's clip builds its waveform once it has been drawn wide enough.
            const auto toneLayer = [&] { return layerOf(w, tone); };
            const bool toneWide = inView(w, *toneLayer()).intersection(w.view().visibleRect()).width() >= 20;
            EXPECT_TRUE(testmedia::waitUntil([&] { w.settle(); return stripShown() > 0 && (!toneWide || graphed(tone, false)); }, 30000));
            const auto inSight = [&](const Layer &layer) { return inView(w, layer).intersection(w.view().visibleRect()); };
            // The strip's frames (dark pictures) cover the body's green along the strip's middle:
            // the columns covered, and all of them.
            const auto stripCoverage = [&](const QImage &image) {
                const Rect stripRect = inSight(*strip);
                int covered = 0, columns = 0;
                for (double x = std::ceil(stripRect.minX()) + 0.5; x < stripRect.maxX() - 1; x += 1, ++columns) {
                    const QColor c = image.pixelColor(visiblePixel(w, Point(x, stripRect.midY())));
                    covered += c.green() < c.red() + 30 ? 1 : 0;
                }
                return std::pair{covered, columns};
            };
            // The frames that came are drawn in the next frames of the window (slowly, in a
            // sanitizer's build): the picture is looked at once the strip is drawn, or at the time-out.
            QImage image;
            (void)testmedia::waitUntil([&] {
                w.settle();
                image = visiblePart(w);
                const auto [covered, columns] = stripCoverage(image);
                return covered > columns / 2;
            }, 30000);
            bool ok = true;
            // The hour's waveform: dark over most of its lower part; its strip: the frames' dark greys.
            const auto hourLayer = layerOf(w, hour);
            const Rect hourWave = inSight(*hourLayer->soundVisualizerLayer());
            ASSERT_GE(hourWave.width(), 20);
            const double hourDark = darkShare(image, hourWave, 0.3);
            EXPECT_GT(hourDark, 0.5) << "the hour's waveform";
            ok = ok && hourDark > 0.5;
            const auto [covered, columns] = stripCoverage(image);
            EXPECT_GT(covered, columns / 2) << "the hour's film strip";
            ok = ok && covered > columns / 2;
            // The sound's waveform and the picture, where they are wide enough to see.
            if (toneWide) {
                const Rect toneWave = inSight(*toneLayer()->visualizerLayer());
                const double toneDark = darkShare(image, toneWave, 0.3);
                EXPECT_GT(toneDark, 0.5) << "the sound's waveform";
                ok = ok && toneDark > 0.5;
            }
            const Rect pictureBody = inSight(*layerOf(w, picture));
            if (pictureBody.width() >= 20) {
                const QColor seen = image.pixelColor(visiblePixel(w, Point(pictureBody.midX(), pictureBody.midY())));
                EXPECT_GT(seen.blue(), seen.green() + 40) << "the picture: " << seen.name().toStdString();
                ok = ok && seen.blue() > seen.green() + 40;
            }
            if (!ok)
                test::saveScreenshot(image, QStringLiteral("zoom-slider-ends"));
        }
    }
    UserDefaults::standard().removeObjectForKey(kTQShowVideoFramesInTimelineKey);
    UserDefaults::standard().removeObjectForKey(kTQShowAudioGraphsInTimelineKey);
}

// A zoom step as the slider makes one, after a scroll down, over rows of clips with pictures: in the frame that
// follows, every body and everything in it stands at its new place (nothing slides there over the
// next frames: a zoom's bodies, and the pictures behind their new bounds, would be cast and cut
// at every size in between). The last steps zoom out past the whole scene: the view's frame is
// then the visible width, and the second of them leaves it as it was.
TEST(TimelineDrawing, AZoomStepPlacesEveryBodyAndItsPictureAtOnce)
{
    ModelDocument doc;
    doc.scene()->setDuration(60);
    std::vector<TQImage *> clips;
    for (int t = 0; t < 12; ++t) {
        TQGraphicsTrack *track = doc.track(float(t));
        for (int c = 0; c < 6; ++c) {
            TQImage *g = doc.image(track, c * 5 + (t % 3) * 0.5, 4, QStringLiteral("Clip %1.%2").arg(t).arg(c));
            dynamic_cast<test::PictureImage *>(g)->picture = Image::constantColor({0, 0, 1, 1}).cropped(Rect(0, 0, 64, 48));
            clips.push_back(g);
        }
    }
    TimelineWindow w(doc, QSize(700, 300));
    w.view().setSecondsPerPoint(0.05);
    w.view().updateSize();
    w.grab();
    const std::function<void(const Layer &, const QString &)> stillEverywhere = [&](const Layer &layer, const QString &path) {
        EXPECT_FALSE(layer.hasRunningAnimations()) << path.toStdString() << " slides";
        for (const LayerPtr &s : layer.sublayers())
            stillEverywhere(*s, path + QStringLiteral(" > sublayer ") + QString::number(&s - layer.sublayers().data()));
    };
    ClipView *clipView = w.controller.scrollView()->clipView();
    double down = 0;
    for (const double factor : {1.5, 1 / 1.5, 1.5, 1 / 1.5, 1 / 1.5, 6.0, 1.5}) {
        SCOPED_TRACE(testing::Message() << "zoom by " << factor);
        // Scrolled down a little first, so that the header column has a new place to follow to.
        down += 40;
        clipView->scrollToPoint(Point(clipView->bounds().minX(), w.view().frame().maxY() - clipView->bounds().height() - down));
        w.settle();
        w.view().setSecondsPerPoint(w.view().secondsPerPoint() * factor);
        w.view().updateSize();
        Transaction::flush();
        w.view().grab();   // the step's frame; the clock stands still
        int inSight = 0, withPicture = 0;
        for (TQGraphic *g : clips) {
            const auto layer = layerOf(w, g);
            if (!layer || !inView(w, *layer).intersects(w.view().visibleRect()))
                continue;
            ++inSight;
            stillEverywhere(*layer, g->name());
            if (const LayerPtr &poster = layer->posterImageLayer()) {
                ++withPicture;
                const Rect inner = layer->bounds().insetBy(kTQClipPictureInset, kTQClipPictureInset);
                EXPECT_EQ(poster->presentationBounds().size, inner.size) << g->name().toStdString();
            }
        }
        EXPECT_GT(inSight, 10);
        EXPECT_EQ(withPicture, inSight);
    }
    EXPECT_EQ(w.view().frame().width(), clipView->bounds().width()) << "the last steps did not zoom out past the scene";
}

} // namespace
} // namespace tq
