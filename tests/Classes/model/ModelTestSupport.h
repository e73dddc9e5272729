#pragma once
// A document's context with an undo manager, and small makers of scenes, tracks and graphics.
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Filter.h"
#include "support/RunLoopTurn.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>

namespace tq::test {

// An image graphic whose picture the test sets; without one it shows its media as every image
// does. Every "Image" of the test program is one.
class PictureImage : public TQImage {
public:
    Image picture;
    Image outputCIImage() override
    {
        if (picture.isNull())
            return TQImage::outputCIImage();
        prepareForRendering();
        return picture;
    }
};
inline const TQRegisterModelClass<PictureImage> registerPictureImage("TQImage");

struct ModelDocument {
    explicit ModelDocument(const QString &type = kXMLStoreType, const QString &path = {})
        : coordinator(std::make_shared<PersistentStoreCoordinator>(TQDocumentModel()))
    {
        Error error;
        EXPECT_TRUE(coordinator->addPersistentStore(type, path, &error)) << error.localizedDescription().toStdString();
        context = std::make_unique<ManagedObjectContext>(coordinator);
        context->setUndoManager(&undo);
    }
    ~ModelDocument() { context.reset(); }

    template <typename T = ManagedObject>
    T *insert(const QString &entity) { return qobject_cast<T *>(context->insertNewObject(entity)); }
    template <typename T = ManagedObject>
    std::vector<T *> fetch(const QString &entity)
    {
        std::vector<T *> result;
        for (ManagedObject *o : context->executeFetchRequest(FetchRequest(entity)))
            if (auto *t = qobject_cast<T *>(o))
                result.push_back(t);
        return result;
    }
    TQScene *scene()
    {
        if (!myScene)
            myScene = insert<TQScene>("Scene");
        return myScene;
    }
    TQGraphicsTrack *track(float layer = 0)
    {
        auto *t = insert<TQGraphicsTrack>("GraphicsTrack");
        t->setLayer(layer);
        scene()->addObjectForKey(t, "graphicTracks");
        return t;
    }
    // An image on the track from `start` lasting `duration`.
    TQImage *image(TQGraphicsTrack *track, double start, double duration, const QString &name = {})
    {
        auto *g = insert<TQImage>("Image");
        if (track)
            g->setTrack(track);
        g->setStartTime(start, 0);
        g->setDuration(duration);
        if (!name.isEmpty())
            g->setName(name);
        return g;
    }
    TQImageFilter *filter(const QString &filterName)
    {
        auto *f = insert<TQImageFilter>("ImageFilter");
        f->setFilterName(filterName);
        return f;
    }
    // Ends the current run-loop turn: undo groups close, per-turn caches clear.
    static void turn() { endRunLoopTurn(); }

    UndoManager undo;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    TQScene *myScene = nullptr;
};

// The first registered filter of a category that has the given input ("" for any).
inline QString filterNameWith(const QString &category, const QString &input = {})
{
    for (const QString &name : Filter::filterNamesInCategory(category)) {
        FilterPtr f = Filter::filterWithName(name);
        if (f && (input.isEmpty() || f->inputKeys().contains(input)))
            return name;
    }
    return {};
}

// The PNG file of an image of one colour.
inline QByteArray pngBytes(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace tq::test
