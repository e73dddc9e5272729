#include "Classes/selection/TQSelectionManager.h"

#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/Binding.h"
#include "Platform/Store/ManagedObjectContext.h"

namespace tq {

namespace {

using Level = TQSelectionManager::Level;

// How each level hangs from the one above: the key of its content on the master's selected
// objects, and the key from one of its objects back to its master (empty where no rule runs).
struct LevelEntry {
    Level level;
    Level master;      // the level itself for the top of the chain
    const char *childrenKey;
    const char *masterKey;
};

constexpr LevelEntry kLevels[] = {
    {TQSelectionManager::Tracks, TQSelectionManager::Tracks, "sortedGraphicTracks", ""},
    {TQSelectionManager::TrackEffects, TQSelectionManager::Tracks, "graphicAndRelatedGraphics", "filterRootGraphic"},
    {TQSelectionManager::TrackAttributes, TQSelectionManager::TrackEffects, "graphicAttributes", "graphic"},
    {TQSelectionManager::TrackTimedValues, TQSelectionManager::TrackAttributes, "timedValues", ""},
    {TQSelectionManager::Clips, TQSelectionManager::Tracks, "graphics", "track"},
    {TQSelectionManager::ClipEffects, TQSelectionManager::Clips, "graphicAndRelatedGraphics", "filterRootGraphic"},
    {TQSelectionManager::ClipAttributes, TQSelectionManager::ClipEffects, "graphicAttributes", "graphic"},
    {TQSelectionManager::ClipTimedValues, TQSelectionManager::ClipAttributes, "timedValues", ""},
};

const LevelEntry &entryOf(Level level) { return kLevels[size_t(level)]; }

// The bindings that make a controller's content count as bound for the master rule.
const QStringList kContentBindings{kContentArrayBinding, QStringLiteral("contentSet"), QStringLiteral("contentArrayForMultipleSelection")};

bool sameList(const QVariantList &a, const QVariantList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!isSameItem(a.at(i), b.at(i)))
            return false;
    return true;
}

// The content side of a chained controller: shows the master's children, never writes back
// (the children are the model's, a content change of the controller is its own business).
class ContentEndpoint : public BindingEndpoint {
public:
    explicit ContentEndpoint(ArrayController *controller) : myController(controller) {}
    bool accepts(const QVariant &) const override { return true; }
    void write(const QVariant &value) override
    {
        if (!myController)
            return;
        QVariantList list = value.toList();
        list.removeIf([](const QVariant &v) { return !objectFromVariant(v); });
        if (!sameList(list, myController->contentArray()))
            myController->setContent(list);
    }
    QVariant read() const override { return myController ? QVariant(myController->contentArray()) : QVariant(); }
    QString describe() const override { return QStringLiteral("content of a selection level"); }

private:
    QPointer<ArrayController> myController;
};

} // namespace

TQSelectionManager::TQSelectionManager(QObject *parent) : Object(parent)
{
    for (auto &c : myControllers) {
        c = std::make_unique<ArrayController>();
        // A level shows what the user picked: nothing picked is a valid state.
        c->setAvoidsEmptySelection(false);
        c->setSelectsInsertedObjects(false);
    }
    // The default orders; the document window gives its own.
    controller(Clips)->setSortDescriptors({{QStringLiteral("startTime")}, {QStringLiteral("duration")}});
    controller(Tracks)->setSortDescriptors({{QStringLiteral("layer")}});
    static const bool registered = [] {
        for (const LevelEntry &entry : kLevels) {
            const QString key = selectionKey(entry.level);
            if (key.isEmpty())
                continue;
            const Level level = entry.level;
            Object::registerAccessor(&staticMetaObject, key,
                [level](const Object *o) { return QVariant(static_cast<const TQSelectionManager *>(o)->selection(level)); },
                [level](Object *o, const QVariant &v) { static_cast<TQSelectionManager *>(o)->setSelection(level, v.toList()); });
        }
        return true;
    }();
    Q_UNUSED(registered);
}

TQSelectionManager::~TQSelectionManager()
{
    unbindContents();
}

QString TQSelectionManager::selectionKey(Level level)
{
    switch (level) {
    case Tracks: return kSelectedGraphicsTracksKey;
    case Clips: return kSelectedGraphicClipsKey;
    case ClipEffects: return kSelectedGraphicClipEffectsKey;
    case ClipAttributes: return kSelectedGraphicClipAttributesKey;
    case TrackEffects: return kSelectedGraphicTrackEffectsKey;
    case TrackAttributes: return kSelectedGraphicTrackAttributesKey;
    default: return {};
    }
}

void TQSelectionManager::setScene(TQScene *scene)
{
    unbindContents();
    myScene = scene;
    ManagedObjectContext *context = scene ? scene->managedObjectContext() : nullptr;
    for (auto &c : myControllers)
        c->setManagedObjectContext(context);
    if (!scene) {
        for (auto &c : myControllers)
            c->setContent(QVariantList());
        return;
    }
    bindContents();
    // New children (a clip on a selected track, a keyframe) reach the contents when the
    // context processes its changes: the bindings read their paths again, top-down.
    myChangesObserver = NotificationCenter::defaultCenter().addObserver(kObjectsDidChangeNotification, context, [this](const Notification &) {
        bindContents();
    }, this);
}

void TQSelectionManager::bindContents()
{
    for (const LevelEntry &entry : kLevels) {
        ArrayController *c = controller(entry.level);
        tq::unbind(c, kContentArrayBinding);
        Object *observed = entry.level == Tracks ? static_cast<Object *>(myScene.data()) : controller(entry.master);
        if (!observed)
            continue;
        const QString path = entry.level == Tracks ? QString::fromLatin1(entry.childrenKey)
                                                  : QStringLiteral("selectedObjects.@distinctUnionOfArrays.") + QString::fromLatin1(entry.childrenKey);
        if (!tq::bind(c, kContentArrayBinding, std::make_unique<ContentEndpoint>(c), observed, path))
            logWarning(QStringLiteral("The selection level %1 could not bind its content").arg(int(entry.level)));
    }
}

void TQSelectionManager::unbindContents()
{
    if (myChangesObserver) {
        NotificationCenter::defaultCenter().removeObserver(myChangesObserver);
        myChangesObserver = 0;
    }
    for (auto &c : myControllers)
        if (c)
            tq::unbind(c.get(), kContentArrayBinding);
}

void TQSelectionManager::setSelection(Level level, const QVariantList &objects)
{
    ArrayController *c = controller(level);
    if (sameList(c->selectedObjects(), objects))
        return;
    makeContentsCurrentFor(level, objects);
    applyMasterRule(level, objects);
    c->setSelectedObjects(objects);
}

// Objects made in this turn (a shape being drawn, its new track) are in the model but not yet in
// the contents, which follow the store's changes when the context processes them: a selection
// of such objects has the context process its changes first, so that the controller holds them.
void TQSelectionManager::makeContentsCurrentFor(Level level, const QVariantList &objects)
{
    const QVariantList content = controller(level)->contentArray();
    const bool missing = std::any_of(objects.cbegin(), objects.cend(), [&](const QVariant &o) { return indexOfItem(content, o) < 0; });
    if (!missing || !myScene || !myScene->managedObjectContext())
        return;
    myScene->managedObjectContext()->processPendingChanges();
    bindContents();
}

void TQSelectionManager::applyMasterRule(Level level, const QVariantList &wouldBe)
{
    const LevelEntry &entry = entryOf(level);
    if (entry.master == level || !*entry.masterKey)
        return;
    updateMasterSelectionForController(controller(level), wouldBe, QString::fromLatin1(entry.masterKey), selectionKey(entry.master));
}

void TQSelectionManager::insertObjectInSelectionAtIndex(Level level, const QVariant &object, int index)
{
    QVariantList wouldBe = selection(level);
    wouldBe.insert(std::clamp<qsizetype>(index, 0, wouldBe.size()), object);
    applyMasterRule(level, wouldBe);
    // Into the selection as the rule left it (its masters may have narrowed it), at the index.
    QVariantList selected = controller(level)->selectedObjects();
    selected.insert(std::clamp<qsizetype>(index, 0, selected.size()), object);
    controller(level)->setSelectedObjects(selected);
}

void TQSelectionManager::removeObjectFromSelectionAtIndex(Level level, int index)
{
    QVariantList wouldBe = selection(level);
    if (index < 0 || index >= wouldBe.size())
        return;
    const QVariant gone = wouldBe.takeAt(index);
    applyMasterRule(level, wouldBe);
    controller(level)->removeSelectedObjects({gone});
}

void TQSelectionManager::updateMasterSelectionForController(ArrayController *detail, const QVariantList &selectedObjects,
                                                            const QString &detailMasterKey, const QString &myMasterSelectionKey)
{
    const QStringList bound = boundBindings(detail);
    if (std::none_of(kContentBindings.cbegin(), kContentBindings.cend(), [&](const QString &b) { return bound.contains(b); }))
        return;
    if (selectedObjects.isEmpty())
        return; // deselecting never changes the levels above
    const QVariantList masterSelection = valueForKey(myMasterSelectionKey).toList();
    QVariantList masters;
    bool due = false;
    for (const QVariant &object : selectedObjects) {
        Object *o = objectFromVariant(object);
        const QVariant master = o ? o->valueForKey(detailMasterKey) : QVariant();
        if (!objectFromVariant(master))
            continue;
        if (indexOfItem(masters, master) < 0)
            masters << master;
        // The test is on the detail object: it is due unless the object is itself a member of
        // the master selection.
        if (indexOfItem(masterSelection, object) < 0)
            due = true;
    }
    if (due)
        setValueForKey(masters, myMasterSelectionKey);
}

} // namespace tq
