#include "ModelTestSupport.h"

#include <functional>

using namespace tq;
using namespace tq::test;

// Every edit of graphics, tracks, attributes and keyframes is one undo step, and redo brings it
// back, with the caches that depend on it.
TEST(ModelUndo, EveryEditUndoesAndRedoes)
{
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TQGraphicsTrack *track = doc.track(1);
    TQImage *image = doc.image(track, 2, 5, "Image");
    TQImage *other = doc.image(track, 7, 5, "Other");
    TQImageFilter *blur = doc.filter("CIGaussianBlur");
    TQGraphicAttribute *angle = image->graphicAttributeForKey("angle");
    TQGraphicAttribute *radius = blur->graphicAttributeForKey("ciFilter.inputRadius");
    TQTimedValue *first = angle->timedValues()[0];
    doc.turn();

    struct Edit {
        const char *name;
        std::function<void()> change;
        std::function<QVariant()> state;
    } edits[] = {
        {"name", [&] { image->setUniqueNameFromName("Other", doc.scene()); }, [&] { return QVariant(image->name()); }},
        {"start", [&] { image->setStartTime(3, 0); }, [&] { return QVariant(image->startTime()); }},
        {"trim", [&] { image->setStartTime(4, 1); }, [&] { return QVariant(image->duration()); }},
        {"duration", [&] { other->setDuration(9); }, [&] { return QVariant(doc.scene()->duration()); }},
        {"layer", [&] { track->setLayer(4); }, [&] { return QVariant(track->layer()); }},
        {"composite", [&] { track->setCompositeFilterName("CIMultiplyCompositing"); }, [&] { return QVariant(track->compositeFilterName()); }},
        {"value", [&] { angle->setValueAtTime(1.5, 2, false); }, [&] { return angle->valueAtTime(2); }},
        {"new keyframe", [&] { angle->setValueAtTime(3.0, 6, true); }, [&] { return angle->valueAtTime(6); }},
        {"keyframe time", [&] { first->setAttributeTime(1); }, [&] { return QVariant(angle->timedValuesSortedByTime().front()->attributeTime()); }},
        {"smoothness", [&] { first->setSmoothness(0); }, [&] { return QVariant(first->smoothness()); }},
        {"interpolates", [&] { first->setInterpolates(false); }, [&] { return QVariant(first->interpolates()); }},
        {"filter input", [&] { blur->setFilterParentGraphic(image); }, [&] { return toVariant(image->leafFilter()); }},
        {"filter value", [&] { radius->setValueAtTime(30.0, 2, false); }, [&] { return radius->valueAtTime(2); }},
        {"split", [&] { other->splitAtAttributeTime(2); }, [&] { return QVariant(qsizetype(track->graphics().size())); }},
        {"track move", [&] { doc.track(9)->moveDown(); }, [&] { return QVariant(qsizetype(doc.scene()->sortedGraphicTracks().size())); }},
    };
    for (const Edit &e : edits) {
        const QVariant before = e.state();
        e.change();
        doc.turn();
        const QVariant after = e.state();
        EXPECT_NE(before, after) << e.name;
        ASSERT_TRUE(doc.undo.canUndo()) << e.name;
        doc.undo.undo();
        EXPECT_EQ(e.state(), before) << e.name;
        doc.undo.redo();
        EXPECT_EQ(e.state(), after) << e.name;
        doc.turn();
    }
}
