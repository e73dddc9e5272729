#include "ModelTestSupport.h"

#include <QTemporaryDir>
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

// Undoing an insertion after the document was saved removes the inserted objects: from the
// graph at once, and from the file at the next save.
TEST(ModelUndo, UndoingAnInsertionAfterASaveRemovesIt)
{
    for (const QString &type : {kSQLiteStoreType, kXMLStoreType}) {
        SCOPED_TRACE(type.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath("undo.store");
        ModelDocument doc(type, path);
        TQGraphicsTrack *track = doc.track(0);
        TQImage *image = doc.image(track, 0, 10, "Image");
        TQGraphicAttribute *angle = image->graphicAttributeForKey("angle");
        Error error;
        ASSERT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
        doc.turn();
        doc.undo.removeAllActions();

        auto count = [&](const char *entity) { return doc.fetch(entity).size(); };
        struct Insertion {
            const char *name;
            const char *entity;
            std::function<void()> insert;
        } insertions[] = {
            {"keyframe", "TimedValue", [&] { angle->setValueAtTime(3.0, 6, true); }},
            {"split", "Image", [&] { image->splitAtAttributeTime(4); }},
            {"track", "GraphicsTrack", [&] { doc.track(5); }},
            {"filter", "ImageFilter", [&] { doc.filter("CIGaussianBlur")->setFilterParentGraphic(image); }},
        };
        for (const Insertion &i : insertions) {
            SCOPED_TRACE(i.name);
            const size_t before = count(i.entity);
            i.insert();
            doc.turn();
            ASSERT_GT(count(i.entity), before);
            ASSERT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
            doc.undo.undo();
            doc.turn();
            EXPECT_EQ(count(i.entity), before);
            ASSERT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
            ModelDocument reopened(type, path);
            EXPECT_EQ(reopened.fetch(i.entity).size(), before);
        }
    }
}

// Clips deleted together come back together, on their track, whether or not they were ever saved.
TEST(ModelUndo, UndoingADeletionBringsEveryClipBackToItsTrack)
{
    enum Saved { Neither, Both, OnlyTheFirst };
    for (const Saved saved : {Neither, Both, OnlyTheFirst}) {
        SCOPED_TRACE(int(saved));
        QTemporaryDir dir;
        ModelDocument doc(kSQLiteStoreType, dir.filePath("delete.store"));
        TQGraphicsTrack *track = doc.track(0);
        TQImage *first = doc.image(track, 0, 5, "First");
        doc.turn();
        Error error;
        if (saved == OnlyTheFirst) {
            ASSERT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
        }
        TQImage *second = doc.image(track, 6, 2, "Second");
        doc.turn();
        if (saved == Both) {
            ASSERT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
        }
        doc.undo.removeAllActions();
        for (TQImage *clip : {first, second})
            doc.context->deleteObject(clip);
        doc.turn();
        ASSERT_TRUE(track->graphics().empty());
        doc.undo.undo();
        doc.turn();
        EXPECT_EQ(first->track(), track);
        EXPECT_EQ(second->track(), track);
        EXPECT_EQ(track->graphics().size(), 2u);
    }
}
