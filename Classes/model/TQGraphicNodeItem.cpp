/*
 * Presents a graphic as a node in a graph of effects: its image attributes are the inputs, and the
 * graphics whose keyframes refer to it are the users of its output. A connection has no object of
 * its own; it is the graphic value of a keyframe, so connecting and replacing nodes means writing
 * keyframes. The node holds an ID, a context and a pointer rather than owning the graphic, and its
 * methods find the graphic again through graphic(), with an empty answer or no action when it is
 * gone. Edits check for cycles before they write a new input.
 */
#include "Classes/model/TQGraphicNodeItem.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <algorithm>
#include <cfloat>

namespace tq {

namespace {

TQGraphic *ownerOfKeyframe(const TQTimedValue *keyframe)
{
    const TQGraphicAttribute *a = keyframe ? keyframe->graphicAttribute() : nullptr;
    return a ? a->graphic() : nullptr;
}

// The keyframe a connection lives in: the one in effect now, else the first.
TQTimedValue *connectionKeyframe(const TQGraphicAttribute *attribute)
{
    if (TQTimedValue *current = attribute->currentTimedValue())
        return current;
    const std::vector<TQTimedValue *> all = attribute->timedValues();
    return all.empty() ? nullptr : all.front();
}

// Per graphic its scene (a walk over its effect chain and track) and whether the scene's time
// falls in its span: asked for every input and every user, kept while the document holds
// still.
TQScene *sceneOf(const TQGraphic *g)
{
    static TQGraphicStillMemo<TQScene *> scenes;
    return scenes.value(g, [g] { return g->scene(); });
}

bool isCurrent(const TQGraphic *g)
{
    // Filled through sceneOf(), so both memos rely on the document holding still. A graphic
    // without a scene counts as not current.
    static TQGraphicStillMemo<bool> current;
    return current.value(g, [g] {
        const TQScene *s = sceneOf(g);
        return s && g->isTimeInDuration(s->time());
    });
}

} // namespace

TQNodeItem::~TQNodeItem() = default;

qsizetype tqIndexOfNode(const TQNodeItemList &list, const TQNodeItem *node)
{
    if (!node)
        return -1;
    // Compares by isEqualToNode() and not by pointer, because nodeForGraphic() makes a new item on
    // each call and two items can stand for one graphic. Null entries are passed over.
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i)
        if (list[size_t(i)] && list[size_t(i)]->isEqualToNode(*node))
            return i;
    return -1;
}

bool tqNodeListsEqual(const TQNodeItemList &a, const TQNodeItemList &b)
{
    if (a.size() != b.size())
        return false;
    // Order matters. The pointer test comes first, so two nulls at the same position match, while
    // a null against a node makes the lists differ.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] && b[i] && a[i]->isEqualToNode(*b[i])))
            return false;
    return true;
}

TQNodeItemPtr TQGraphicNodeItem::nodeForGraphic(TQGraphic *graphic)
{
    // The constructor dereferences its graphic, so a null one is turned into a null node here.
    return graphic ? std::make_shared<TQGraphicNodeItem>(graphic) : nullptr;
}

TQGraphicNodeItem::TQGraphicNodeItem(TQGraphic *graphic)
    : myID(graphic->objectID()), myContext(graphic->managedObjectContext()), myGraphic(graphic)
{
}

TQGraphic *TQGraphicNodeItem::graphic() const
{
    if (!myContext)
        return nullptr;
    // The pointer goes null when the graphic is destroyed (a reset); a graphic fetched again
    // after that is found by its ID.
    TQGraphic *g = myGraphic;
    if (!g || g->managedObjectContext() != myContext)
        g = qobject_cast<TQGraphic *>(myContext->objectWithID(myID));
    // An undone insert leaves the object outside its context, as a deletion does.
    return g && g->isRegistered() && !g->isDeleted() ? g : nullptr;
}

TQImageFilter *TQGraphicNodeItem::filter() const { return qobject_cast<TQImageFilter *>(graphic()); }

TQGraphic *tqGraphicOfNode(const TQNodeItem *node)
{
    // Gives null for a null node, for another kind of node and for an item whose graphic is gone;
    // callers that must tell these apart test the node pointer as well.
    const auto *item = dynamic_cast<const TQGraphicNodeItem *>(node);
    return item ? item->graphic() : nullptr;
}

QString TQGraphicNodeItem::nodeTitle() const
{
    const TQGraphic *g = graphic();
    const QString name = g ? g->name() : QString();
    return name.isNull() ? QStringLiteral("") : name;
}

QString TQGraphicNodeItem::nodeDescription() const
{
    const TQGraphic *g = graphic();
    const QString name = g ? g->name() : QString();
    // The reverse of nodeTitle(): an empty name becomes a null string here, whereas the title
    // turns a null name into an empty one.
    return name.isEmpty() ? QString() : name;
}

QImage TQGraphicNodeItem::nodeImage() const
{
    TQGraphic *g = graphic();
    return g ? g->posterImage() : QImage();
}

Size tqNodeContentImageSize(const Rect &extent)
{
    Size size(kTQNodeContentImageSide, kTQNodeContentImageSide);
    if (!extent.isInfinite() && std::abs(extent.minX()) <= FLT_MAX && std::abs(extent.minY()) <= FLT_MAX)
        size = Size(extent.width(), extent.height());
    const double larger = std::max(size.width, size.height);
    if (larger <= 0)
        return {};
    // The larger side is brought to the constant and the other keeps its proportion, so a 200 by
    // 100 extent fills the full width and half the height. Smaller images are enlarged by the same
    // rule.
    const double s = kTQNodeContentImageSide / larger;
    return Size(size.width * s, size.height * s);
}

std::optional<TQNodeContentImage> TQGraphicNodeItem::nodeContentImage() const
{
    TQGraphic *g = graphic();
    if (!g)
        return std::nullopt;
    g->prepareForRendering();
    Image image = g->outputCIImage();
    if (image.isNull() || image.extent().isEmpty())
        return std::nullopt;
    if (FilterPtr transparency = Filter::filterWithNameAndDefaults(kTQNodeContentImageFilterName)) {
        // Faded only when both inputs were taken; else the image is shown as it is.
        if (transparency->setValue(QStringLiteral("inputImage"), QVariant::fromValue(image)) &&
            transparency->setValue(QStringLiteral("inputAlpha"), kTQNodeContentImageAlpha))
            if (Image faded = transparency->outputImage(); !faded.isNull())
                image = faded;
    }
    return TQNodeContentImage{image, tqNodeContentImageSize(image.extent())};
}

void tqSortNodeInputKeys(QStringList &keys, const QString &mainKey)
{
    std::stable_sort(keys.begin(), keys.end(), [&mainKey](const QString &a, const QString &b) {
        // Equal keys must compare as not less, the main key included; without this test the main
        // key would sort before itself and break the strict ordering that the sort requires.
        if (a == b)
            return false;
        if (!mainKey.isEmpty() && a == mainKey)
            return true;
        if (!mainKey.isEmpty() && b == mainKey)
            return false;
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
}

QStringList TQGraphicNodeItem::nodeInputKeys() const
{
    const TQGraphic *g = graphic();
    if (!g)
        return {};
    QStringList keys;
    for (const TQGraphicAttribute *a : g->graphicAttributes())
        if (a->type() == TQImageAttributeType)
            keys << a->key();
    // The main key is empty for a graphic that is not an image filter, which leaves plain
    // case-sensitive order.
    tqSortNodeInputKeys(keys, nodeMainInputKey());
    return keys;
}

QString TQGraphicNodeItem::nodeMainInputKey() const
{
    const TQImageFilter *f = filter();
    return f ? f->filterParentGraphicKey() : QString();
}

QString TQGraphicNodeItem::nodeLocalizedNameForKey(const QString &key) const
{
    const TQGraphic *g = graphic();
    const TQGraphicAttribute *a = g ? g->graphicAttributeForKey(key) : nullptr;
    return a ? a->localizedName() : QString();
}

QString TQGraphicNodeItem::nodeLocalizedDescriptionForKey(const QString &key) const
{
    return nodeLocalizedNameForKey(key);
}

TQNodeItemPtr TQGraphicNodeItem::nodeConnectedToInputKey(const QString &key) const
{
    const TQGraphic *g = graphic();
    const TQGraphicAttribute *a = g ? g->graphicAttributeForKey(key) : nullptr;
    if (!a)
        return nullptr;
    // The attribute's current keyframe, at the time of its graphic's scene as found once.
    const TQGraphic *owner = a->graphic();
    const TQScene *s = owner ? sceneOf(owner) : nullptr;
    // With no scene the lookup falls back to time 0. An attribute with no keyframe in effect, or
    // one holding no graphic, gives a null node.
    const TQTimedValue *k = a->closestEarlierTimedValueAtTime(s ? s->time() : 0.0);
    return nodeForGraphic(k ? k->graphicValue() : nullptr);
}

TQNodeItemList TQGraphicNodeItem::nodesConnectedToOutput() const
{
    const TQGraphic *g = graphic();
    if (!g)
        return {};
    TQNodeItemList users;
    QSet<const TQGraphic *> seen;
    for (const TQTimedValue *k : g->timedValuesThatHaveMeAsGraphicValue()) {
        TQGraphic *user = ownerOfKeyframe(k);
        // A user with several keyframes on this graphic is listed once. Transitions, deleted
        // graphics and those whose span does not cover the scene's time are left out.
        if (!user || user->isDeleted() || seen.contains(user) || user->isTransition() || !isCurrent(user))
            continue;
        seen.insert(user);
        users.push_back(nodeForGraphic(user));
    }
    return users;
}

void TQGraphicNodeItem::connectNodeToInputKey(const TQNodeItem *node, const QString &key)
{
    TQImageFilter *f = filter();
    TQGraphicAttribute *a = f ? f->graphicAttributeForKey(key) : nullptr;
    if (!a)
        return;
    TQGraphic *source = tqGraphicOfNode(node);
    // A null node means disconnect, but a node that yields no graphic is an invalid source and
    // must leave the present connection as it is.
    if (node && !source)
        return;
    // Refused before anything is made, so that no keyframe is left behind.
    if (source && tqReferenceClosesCycle(f, source))
        return;
    TQTimedValue *k = connectionKeyframe(a);
    if (!k) {
        // Disconnecting an input that has no keyframe needs no work, so none is created just to
        // hold null.
        if (!source)
            return;
        ManagedObjectContext *context = a->managedObjectContext();
        k = context ? qobject_cast<TQTimedValue *>(context->insertNewObject(QStringLiteral("TimedValue"))) : nullptr;
        if (!k)
            return;
        a->addTimedValuesObject(k);
    }
    // With a null source this clears the connection but keeps the keyframe.
    k->setGraphicValue(source);
}

QSet<TQGraphic *> tqAllDescendantFilters(const TQGraphic *filter)
{
    QSet<TQGraphic *> found;
    if (!filter)
        return found;
    std::vector<const TQGraphic *> stack{filter};
    while (!stack.empty()) {
        const TQGraphic *g = stack.back();
        stack.pop_back();
        // Walks the child filters with an explicit stack. The found set ends the walk on circles
        // and shared children: if A has children B and C, which both have D, then D is expanded
        // once. The starting filter is never part of the result.
        for (TQGraphic *child : g->childFilters()) {
            if (child == filter || found.contains(child))
                continue;
            found.insert(child);
            stack.push_back(child);
        }
    }
    return found;
}

bool TQGraphicNodeItem::canConnectNodeToInputKey(const TQNodeItem *node, const QString &key) const
{
    const TQImageFilter *f = filter();
    TQGraphic *source = tqGraphicOfNode(node);
    // The source is compared with f here because the descendant set below leaves out its own
    // start. A null node is refused too, although connectNodeToInputKey() accepts one to
    // disconnect.
    if (!f || !source || source == f || !f->graphicAttributeForKey(key))
        return false;
    // Main inputs only would let a side input close a circle; the model refuses any.
    return !tqAllDescendantFilters(f).contains(source) && !tqReferenceClosesCycle(f, source);
}

bool TQGraphicNodeItem::canBeReplacedByNode(const TQNodeItem &candidate) const
{
    const TQGraphic *g = graphic();
    const TQGraphic *c = tqGraphicOfNode(&candidate);
    // Both sides must agree on being a transition and on being able to serve as a root, so that
    // the replacement can fill the same role.
    return g && c && g->isTransition() == c->isTransition() && g->canBeFilterRootGraphic() == c->canBeFilterRootGraphic();
}

bool TQGraphicNodeItem::replaceNode(TQNodeItem &old)
{
    TQGraphic *r = graphic();
    TQGraphic *o = tqGraphicOfNode(&old);
    if (!r || !o || r == o || !old.canBeReplacedByNode(*this))
        return false;
    // Inputs are taken over first, while the users still refer to the old graphic, so the cycle
    // checks see the graph before it is redirected. Keys that only one node has are skipped, as is
    // an input that canConnectNodeToInputKey() refuses, such as this node itself.
    const QStringList myKeys = nodeInputKeys();
    for (const QString &key : old.nodeInputKeys()) {
        if (!myKeys.contains(key))
            continue;
        const TQNodeItemPtr input = old.nodeConnectedToInputKey(key);
        if (input && canConnectNodeToInputKey(input.get(), key))
            connectNodeToInputKey(input.get(), key);
    }
    // Redirects the keyframes at all times, not just those in effect now, unlike the inputs above,
    // which are read at the current scene time.
    for (TQTimedValue *k : o->timedValuesThatHaveMeAsGraphicValue())
        k->setGraphicValue(r);
    // The track is read before the old graphic is removed from it, as it is needed both to place
    // the replacement and to do the removal. It may be null, and then only the removal is skipped.
    TQGraphicsTrack *track = o->storedTrack();
    r->setTrack(track);
    if (track)
        track->removeGraphicsObject(o);
    r->setStartTime(o->startTime());
    r->setDuration(o->duration());
    return true;
}

bool TQGraphicNodeItem::nodeCanBeRoot() const
{
    const TQGraphic *g = graphic();
    return g && g->canBeFilterRootGraphic();
}

QStringList TQGraphicNodeItem::nodeWritablePasteboardTypes() const
{
    // A node whose graphic is gone offers no types, and nodePasteboardFlavourForType() likewise
    // yields nothing for it.
    const TQGraphic *g = graphic();
    return g ? g->writablePasteboardTypes() : QStringList();
}

std::optional<TQPasteboardFlavour> TQGraphicNodeItem::nodePasteboardFlavourForType(const QString &type)
{
    TQGraphic *g = graphic();
    return g ? g->pasteboardFlavourForType(type) : std::nullopt;
}

} // namespace tq
