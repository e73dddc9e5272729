// Value lookups and the model's share of a composed frame.
//   lookup_ns:   one attribute with 10,000 keyframes asked for its value at 100,000 random times
//   model_share: 50 graphics with 20 animated attributes each, pushed and composed at 1280 x 720
//                for 300 frames; the time spent in the model (value push, transforms, image
//                chains) over the whole frame time (the rest is the image engine rendering)
//   keyframes_100k_s: one attribute of a graphic on a track given 100,000 keyframes one after
//                the other through setValueAtTime, as an edit adds them (goal: under 2 s)
//   graphics_10k_s: 10,000 graphics placed one after the other on a track of a scene
//   text_keystroke_ms: a 500-character paragraph in a text graphic of 1280 x 720 given one more
//                character: laid out again and drawn into its 1280 x 720 layer with its poster
//                (median); text_keystroke_frame_ms adds rendering that image into a frame of
//                1280 x 720, as the canvas then does
//   mixer_vs_mixdown: the audio mixer's export sound over the media layer's own mixdown of the
//                same clips (time ratio, and the relative error between the two sounds)
#include "MixerBench.h"
#include "bench/support/Quick.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Imaging/Context.h"

#include <QGuiApplication>
#include <QHash>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>

using namespace tq;
using Clock = std::chrono::steady_clock;

namespace {

// A frame that is not drawn would time nothing: the bench stops saying why.
void drawOrStop(ImageAccumulator &accumulator, const Image &image)
{
    Error error;
    if (!accumulator.setImage(image, Context::shared(), &error)) {
        std::fprintf(stderr, "bench_model: %s\n", qPrintable(error.localizedDescription()));
        std::exit(1);
    }
}

// A picture with a few properties of its own for the extra animated attributes (its media
// come with the media records; the benchmark gives it a plain coloured rectangle).
class BenchImage : public TQImage {
public:
    Image picture;
    QHash<QString, QVariant> extras;
    Image outputCIImage() override
    {
        prepareForRendering();
        return picture;
    }
    QVariant valueForAttributeKeyPath(const QString &keyPath) const override
    {
        return keyPath.startsWith(QLatin1String("bench.")) ? extras.value(keyPath) : TQImage::valueForAttributeKeyPath(keyPath);
    }
    void setValueForAttributeKeyPath(const QVariant &value, const QString &keyPath) override
    {
        if (keyPath.startsWith(QLatin1String("bench.")))
            extras.insert(keyPath, value);
        else
            TQImage::setValueForAttributeKeyPath(value, keyPath);
    }
};
const TQRegisterModelClass<BenchImage> registerBenchImage("TQImage");

struct Document {
    Document() : coordinator(std::make_shared<PersistentStoreCoordinator>(TQDocumentModel()))
    {
        Error error;
        coordinator->addPersistentStore(kXMLStoreType, {}, &error);
        context = std::make_unique<ManagedObjectContext>(coordinator);
        scene = qobject_cast<TQScene *>(context->insertNewObject("Scene"));
        scene->setFramesPerSecond(25);
        scene->setDuration(100000);
    }
    TQGraphicsTrack *track(float layer)
    {
        auto *t = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        t->setValueForKey(layer, "layer");
        scene->addObjectForKey(t, "graphicTracks");
        return t;
    }
    BenchImage *image(TQGraphicsTrack *track, double duration)
    {
        auto *g = dynamic_cast<BenchImage *>(context->insertNewObject("Image"));
        g->setTrack(track);
        g->setStartTime(0, 0);
        g->setDuration(duration);
        return g;
    }
    // Keyframes given their value before they join the attribute, so that building a long
    // list does not re-sort it after every keyframe.
    void addKeyframe(TQGraphicAttribute *a, double time, const QVariant &value)
    {
        auto *k = qobject_cast<TQTimedValue *>(context->insertNewObject("TimedValue"));
        k->setAttributeTime(time);
        k->setValue(value);
        a->addTimedValuesObject(k);
    }
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    TQScene *scene = nullptr;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double lookupNanoseconds()
{
    Document doc;
    TQGraphicsTrack *track = doc.track(0);
    BenchImage *g = doc.image(track, 20000);
    TQGraphicAttribute *a = g->addNewGraphicAttributeWithKey(QStringLiteral("bench.level"), TQNumberAttributeType);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> values(-100, 100);
    const int kKeyframes = benchSize(10000, 500);
    for (int i = 0; i < kKeyframes; ++i)
        doc.addKeyframe(a, i * 1.0, values(random));
    a->valueAtTime(0.5); // builds the sorted list and the curves
    std::uniform_real_distribution<double> times(0, kKeyframes);
    std::vector<double> at(benchSize<size_t>(100000, 1000));
    for (double &t : at)
        t = times(random);
    double sink = 0;
    const Clock::time_point start = Clock::now();
    for (double t : at)
        sink += a->valueAtTime(t).toDouble();
    const double elapsed = seconds(Clock::now() - start);
    if (sink == 12345.678)
        std::printf("#\n");
    return elapsed / double(at.size()) * 1e9;
}

double keyframes100kSeconds()
{
    Document doc;
    TQGraphicsTrack *track = doc.track(0);
    BenchImage *g = doc.image(track, 200000);
    TQGraphicAttribute *a = g->addNewGraphicAttributeWithKey(QStringLiteral("bench.level"), TQNumberAttributeType);
    const int kKeyframes = benchSize(100000, 2000);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kKeyframes; ++i)
        a->setValueAtTime(double(i % 100), i * 1.0, true);
    const double elapsed = seconds(Clock::now() - start);
    if (a->timedValues().size() != size_t(kKeyframes))
        std::printf("# keyframes_100k: %zu keyframes made\n", a->timedValues().size());
    return elapsed;
}

double graphics10kSeconds()
{
    Document doc;
    doc.scene->setDuration(0);
    TQGraphicsTrack *track = doc.track(0);
    const int kGraphics = benchSize(10000, 200);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kGraphics; ++i) {
        BenchImage *g = doc.image(track, 2.0);
        g->setStartTime(i * 2.0, 0);
    }
    const double elapsed = seconds(Clock::now() - start);
    if (std::abs(doc.scene->duration() - kGraphics * 2.0) > 0.01)
        std::printf("# graphics_10k: scene duration %.2f\n", doc.scene->duration());
    return elapsed;
}

// The frames the model's share of a frame is measured over.
int shareFrames() { return benchSize(300, 10); }

struct ShareResult {
    double modelSeconds = 0, engineSeconds = 0;
};

ShareResult modelShare()
{
    Document doc;
    constexpr int kGraphics = 50, kAttributes = 20;
    const int kFrames = shareFrames();
    const double fps = 25, span = kFrames / fps;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<TQGraphicsTrack *> tracks;
    for (int i = 0; i < kGraphics; ++i) {
        TQGraphicsTrack *track = doc.track(float(i));
        tracks.push_back(track);
        BenchImage *g = doc.image(track, span + 1);
        const RGBA color{float(unit(random)), float(unit(random)), float(unit(random)), 0.8f};
        g->picture = Image::constantColor(color).cropped(Rect(0, 0, 160 + 4 * i, 90 + 2 * i));
        // offset, scale and angle from the image kind, and 17 more of the graphic's own.
        std::vector<TQGraphicAttribute *> attributes{g->graphicAttributeForKey("offset"), g->graphicAttributeForKey("scale"),
                                                     g->graphicAttributeForKey("angle")};
        for (int k = int(attributes.size()); k < kAttributes; ++k)
            attributes.push_back(g->addNewGraphicAttributeWithKey(QStringLiteral("bench.p%1").arg(k), TQNumberAttributeType));
        for (TQGraphicAttribute *a : attributes) {
            for (TQTimedValue *k : a->timedValues())
                a->removeTimedValuesObject(k);
            for (int key = 0; key <= 4; ++key) {
                const double t = span * key / 4.0;
                QVariant v;
                switch (a->type()) {
                case TQPointAttributeType: v = QVariant::fromValue(Point(unit(random) * 1100, unit(random) * 600)); break;
                case TQScaleAttributeType: v = QVariant::fromValue(Size(0.5 + unit(random), 0.5 + unit(random))); break;
                default: v = unit(random) * (a->key() == QLatin1String("angle") ? 0.5 : 100.0); break;
                }
                doc.addKeyframe(a, t, v);
            }
        }
    }
    const Rect frame(0, 0, 1280, 720);
    ImageAccumulator accumulator(frame, PixelFormat::RGBA8);
    const Image background = Image::constantColor({0, 0, 0, 1});
    ShareResult result;
    for (int f = 0; f < kFrames; ++f) {
        const Clock::time_point t0 = Clock::now();
        doc.scene->setTime(f / fps);
        // As the canvas composes: the highest layer first, index 0 (the lowest) in front.
        Image picture = background;
        const std::vector<ManagedObject *> sorted = doc.scene->sortedGraphicTracks();
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            auto *track = qobject_cast<TQGraphicsTrack *>(*it);
            const Image image = track->filteredAndTransformedToGlobalOutputCIImage();
            if (image)
                picture = image.compositedOver(picture);
        }
        const Clock::time_point t1 = Clock::now();
        drawOrStop(accumulator, picture.cropped(frame));
        const Clock::time_point t2 = Clock::now();
        result.modelSeconds += seconds(t1 - t0);
        result.engineSeconds += seconds(t2 - t1);
    }
    return result;
}

struct KeystrokeResult {
    double model = 0, frame = 0;
};

KeystrokeResult textKeystrokeMilliseconds()
{
    Document doc;
    TQGraphicsTrack *track = doc.track(0);
    auto *text = qobject_cast<TQText *>(doc.context->insertNewObject("Text"));
    text->setTrack(track);
    text->outputCIImage(); // the attributes' defaults first
    const Rect frame(0, 0, 1280, 720);
    text->setFrame(frame);
    const QVariantMap look{{"location", 0}, {"length", 1000}, {"fontFamily", "DejaVu Sans"}, {"fontSize", 24.0}, {"foregroundColor", "1 1 1 1"}};
    QString typed;
    const QString words = QStringLiteral("the quick brown fox jumps over a lazy dog ");
    while (typed.size() < 500)
        typed += words;
    typed.truncate(500);
    ImageAccumulator accumulator(frame, PixelFormat::RGBA8);
    const int kKeystrokes = benchSize(200, 10);
    std::vector<double> model, whole;
    for (int i = 0; i < kKeystrokes; ++i) {
        typed += QChar(u'a' + i % 26);
        const Clock::time_point start = Clock::now();
        text->setAttributedString(TQAttributedString(typed, {look}));
        const Image image = text->transformedToGlobalOutputCIImage();
        const Clock::time_point drawn = Clock::now();
        drawOrStop(accumulator, image.cropped(frame));
        model.push_back(seconds(drawn - start) * 1e3);
        whole.push_back(seconds(Clock::now() - start) * 1e3);
    }
    const auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(model), median(whole)};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("lookup_ns: %.1f\n", lookupNanoseconds());
    std::printf("keyframes_100k_s: %.3f\n", keyframes100kSeconds());
    std::printf("graphics_10k_s: %.3f\n", graphics10kSeconds());
    const ShareResult share = modelShare();
    const double total = share.modelSeconds + share.engineSeconds;
    std::printf("model_ms_per_frame: %.3f\n", share.modelSeconds / shareFrames() * 1e3);
    std::printf("engine_ms_per_frame: %.3f\n", share.engineSeconds / shareFrames() * 1e3);
    std::printf("model_share: %.4f\n", total > 0 ? share.modelSeconds / total : 0.0);
    const KeystrokeResult keystroke = textKeystrokeMilliseconds();
    std::printf("text_keystroke_ms: %.3f\n", keystroke.model);
    std::printf("text_keystroke_frame_ms: %.3f\n", keystroke.frame);
    const MixerFigures mixer = mixerVsMixdown();
    std::printf("mixer_seconds: %.3f\n", mixer.mixerSeconds);
    std::printf("mixdown_seconds: %.3f\n", mixer.mixdownSeconds);
    std::printf("mixer_vs_mixdown: %.2f\n", mixer.mixdownSeconds > 0 ? mixer.mixerSeconds / mixer.mixdownSeconds : 0.0);
    std::printf("mixer_vs_mixdown_error: %.4f\n", mixer.relativeError);
    return 0;
}
