#pragma once
// The document's graphics as nodes of the effect graph (TQNodeItem.h). A node keeps the
// graphic's object ID and its context and finds the live graphic on every call, so that it
// never dangles: after a reset, a deletion or an undone insert it is invalid and answers empty
// values.
//
// Connections are keyframes: the node on input K of a filter is the graphic value of the
// current keyframe of its attribute K, and connecting writes that keyframe (queuing the
// filters-did-change notice). Every walk keeps a visited set, so a damaged document's circle of
// references never makes one loop.
#include "Classes/model/TQNodeItem.h"

#include <QPointer>

namespace tq {

class ManagedObjectContext;
class TQImageFilter;

// The content image's larger side, and the size taken for an image of infinite extent.
inline constexpr double kTQNodeContentImageSide = 200;
inline constexpr double kTQNodeContentImageAlpha = 0.5;
inline const QString kTQNodeContentImageFilterName = QStringLiteral("TQTransparencyFilter");

class TQGraphicNodeItem : public TQNodeItem {
public:
    // Null for a null graphic.
    static TQNodeItemPtr nodeForGraphic(TQGraphic *graphic);
    explicit TQGraphicNodeItem(TQGraphic *graphic);

    // The live graphic, or null when it is gone (reset, deleted, outside any context).
    TQGraphic *graphic() const;

    ManagedObjectID nodeIdentifer() const override { return myID; }
    bool nodeIsValid() const override { return graphic() != nullptr; }
    QString nodeTitle() const override;
    QString nodeDescription() const override;
    QImage nodeImage() const override;
    std::optional<TQNodeContentImage> nodeContentImage() const override;
    QStringList nodeInputKeys() const override;
    QString nodeMainInputKey() const override;
    QString nodeLocalizedNameForKey(const QString &key) const override;
    QString nodeLocalizedDescriptionForKey(const QString &key) const override;
    TQNodeItemPtr nodeConnectedToInputKey(const QString &key) const override;
    TQNodeItemList nodesConnectedToOutput() const override;
    void connectNodeToInputKey(const TQNodeItem *node, const QString &key) override;
    bool canConnectNodeToInputKey(const TQNodeItem *node, const QString &key) const override;
    bool canBeReplacedByNode(const TQNodeItem &candidate) const override;
    bool replaceNode(TQNodeItem &old) override;
    bool nodeCanBeRoot() const override;
    QStringList nodeWritablePasteboardTypes() const override;
    std::optional<TQPasteboardFlavour> nodePasteboardFlavourForType(const QString &type) override;

private:
    TQImageFilter *filter() const;

    ManagedObjectID myID;
    QPointer<ManagedObjectContext> myContext;
    QPointer<TQGraphic> myGraphic;
};

// The graphic behind a node of this kind, or null.
TQGraphic *tqGraphicOfNode(const TQNodeItem *node);

// The filters whose filter parent is `filter`, and theirs, to the end (main inputs only);
// each once, even in a circle.
QSet<TQGraphic *> tqAllDescendantFilters(const TQGraphic *filter);

// The input keys of a graphic in the node order: `mainKey` first, then plain string order.
void tqSortNodeInputKeys(QStringList &keys, const QString &mainKey);

// The content image's size for an image extent: infinite (or beyond the largest finite float)
// counts as kTQNodeContentImageSide square, and the larger side becomes kTQNodeContentImageSide.
Size tqNodeContentImageSize(const Rect &extent);

} // namespace tq
