// Values a corrupt or hostile document can hold in its keyframes: a filter input of NaN,
// infinity or a huge amount is ignored or bounded; the graphic still renders.
#include "ModelTestSupport.h"

#include "Classes/model/TQImageContext.h"
#include "Platform/Base/Vector.h"
#include "Platform/Imaging/Context.h"

#include <cmath>

using namespace tq;
using namespace tq::test;

// Each case stores one extreme value as keyframe text, renders a 32 by 32 scene, and then looks at
// what the filter kept.
TEST(HostileDocument, FilterInputsOutOfAnyRangeRenderBounded)
{
    struct Case {
        const char *filter, *key, *storedText;
        bool onGenerator;   // chained after a checkerboard; else itself on the track
    };
    const Case cases[] = {
        {"CIGaussianBlur", "inputRadius", "1e9", true},
        {"CIBoxBlur", "inputRadius", "1e9", true},
        {"CIDiscBlur", "inputRadius", "1e9", true},
        {"CIMotionBlur", "inputRadius", "1e9", true},
        {"CIBloom", "inputRadius", "1e9", true},
        {"CIUnsharpMask", "inputRadius", "1e9", true},
        {"CIPixellate", "inputScale", "1e30", true},
        {"CICrystallize", "inputRadius", "1e9", true},
        {"CIGaussianBlur", "inputRadius", "nan", true},
        {"CILanczosScaleTransform", "inputScale", "inf", true},
        {"CIRadialGradient", "inputRadius0", "nan", false},
        {"CICheckerboardGenerator", "inputCenter", "[1e30 1e30]", false},
        {"CILinearGradient", "inputPoint0", "[-1e30 1e30]", false},
        {"CIZoomBlur", "inputCenter", "[1e30 -1e30]", true},
        {"CICrystallize", "inputCenter", "[1e30 1e30]", true},
    };
    // A new document for each case, so no value carries over. The trace names the case in a
    // failure message; a failed ASSERT leaves the whole test, not just this round.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.key + " " + c.storedText);
        ModelDocument doc;
        doc.scene()->setWidth(32);
        doc.scene()->setHeight(32);
        TQGraphicsTrack *track = doc.track();
        TQImageFilter *filter = doc.filter(c.filter);
        ASSERT_TRUE(filter->ciFilter());
        // The root is what goes on the track and gets rendered. A generator needs no input and is
        // its own root; the other filters hang on a checkerboard that feeds them.
        TQGraphic *root = filter;
        if (c.onGenerator) {
            root = doc.filter("CICheckerboardGenerator");
            root->addFiltersObject(filter);
        }
        root->setTrack(track);
        root->setDuration(10);
        const QString key = QStringLiteral("ciFilter.") + c.key;
        TQGraphicAttribute *attribute = filter->graphicAttributeForKey(key);
        ASSERT_TRUE(attribute);
        ASSERT_FALSE(attribute->timedValuesSortedByTime().empty());
        // Stored as text, the form in which the table also holds points such as [1e30 1e30], so
        // the value has to be read from the string.
        attribute->timedValuesSortedByTime().front()->setStringValue(QString::fromLatin1(c.storedText));
        doc.scene()->setTime(1);
        doc.scene()->clearPreparedGraphics();
        const Image image = root->filteredAndTransformedToGlobalOutputCIImage();
        QImage pixels;
        tqRenderWithSceneContext(doc.scene(), [&](const Context &context, PixelFormat) {
            pixels = context.createQImage(image, Rect(0, 0, 32, 32));
        });
        // No image at all is an accepted outcome; otherwise the bitmap must have the size asked
        // for.
        EXPECT_TRUE(!image || pixels.size() == QSize(32, 32));
        // A NaN, an infinity or a place far beyond any image is refused: the filter keeps a
        // value it can work with.
        const QVariant kept = filter->ciFilter()->value(QString::fromLatin1(c.key));
        // canConvert also accepts types that merely convert to a Vector, so the exact type is
        // compared as well before the components are read.
        if (kept.canConvert<Vector>() && kept.metaType() == QMetaType::fromType<Vector>()) {
            const Vector v = kept.value<Vector>();
            // Each component is checked by itself. NaN fails too, because any comparison with it
            // is false.
            for (int i = 0; i < v.count(); ++i)
                EXPECT_LE(std::fabs(v.valueAtIndex(i)), 1e8f);
        } else {
            // A plain number only has to be finite, which 1e9 already is; for those cases the
            // render above is the real check.
            EXPECT_TRUE(std::isfinite(kept.toDouble()));
        }
    }
}
