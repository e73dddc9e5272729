#pragma once
// What the effect graph editor sees of the things it shows: a node with a title, a picture,
// ordered image inputs and an output. The editor's views talk to nodes only through this
// interface; the document's graphics answer it through TQGraphicNodeItem.h. The model links
// no kit: a node hands out pasteboard flavours, and tqWriteNodeToPasteboard writes them
// through whichever pasteboard the caller links (as TQGraphicPasteboard.h does for graphics).
//
// Nodes are values of a kind: two node objects are the same node when their identifiers are
// equal, and a node never holds on to a dead object (after a reset, a deletion or an undone
// insert it answers as invalid, with empty values).
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicPasteboard.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Store/ObjectID.h"

#include <QImage>
#include <QMetaType>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace tq {

class TQNodeItem;
using TQNodeItemPtr = std::shared_ptr<TQNodeItem>;
using TQNodeItemList = std::vector<TQNodeItemPtr>;

// A node's rendered output at the size it is shown (its larger side kTQNodeContentImageSide).
struct TQNodeContentImage {
    Image image;
    Size size;
};

class TQNodeItem {
public:
    virtual ~TQNodeItem();

    // Spelled as the editor has always spelled it.
    virtual ManagedObjectID nodeIdentifer() const = 0;
    bool isEqualToNode(const TQNodeItem &other) const { return nodeIdentifer() == other.nodeIdentifer(); }
    // False once the object behind the node is gone, deleted or outside any context.
    virtual bool nodeIsValid() const = 0;

    virtual QString nodeTitle() const = 0;        // "" without a name
    virtual QString nodeDescription() const = 0;  // null without a name
    virtual QImage nodeImage() const = 0;
    virtual std::optional<TQNodeContentImage> nodeContentImage() const = 0;

    // The main input first, the others in plain (case-sensitive) string order.
    virtual QStringList nodeInputKeys() const = 0;
    virtual QString nodeMainInputKey() const = 0;  // empty: none
    virtual QString nodeLocalizedNameForKey(const QString &key) const = 0;
    virtual QString nodeLocalizedDescriptionForKey(const QString &key) const = 0;

    virtual TQNodeItemPtr nodeConnectedToInputKey(const QString &key) const = 0;
    // Each user once, only users whose span holds the scene time, no transitions.
    virtual TQNodeItemList nodesConnectedToOutput() const = 0;
    // A null node disconnects.
    virtual void connectNodeToInputKey(const TQNodeItem *node, const QString &key) = 0;
    virtual bool canConnectNodeToInputKey(const TQNodeItem *node, const QString &key) const = 0;
    virtual bool canBeReplacedByNode(const TQNodeItem &candidate) const = 0;
    // The receiver takes `old`'s place (inputs, users, track, timing); `old` stays to be deleted.
    virtual bool replaceNode(TQNodeItem &old) = 0;
    virtual bool nodeCanBeRoot() const = 0;

    virtual QStringList nodeWritablePasteboardTypes() const = 0;
    virtual std::optional<TQPasteboardFlavour> nodePasteboardFlavourForType(const QString &type) = 0;
};

// True when the pasteboard took the node's content of that type.
template <typename PasteboardT>
[[nodiscard]] bool tqWriteNodeToPasteboard(TQNodeItem &node, PasteboardT &pasteboard, const QString &type)
{
    return tqWriteFlavourToPasteboard(node.nodePasteboardFlavourForType(type), pasteboard, type);
}

// While one lives the document holds still (TQGraphic.h): nodes keep what they find of the
// model for one question and answer the next from it.
using TQNodeStillScope = TQGraphicStillScope;

// First index of a node equal to `node` in `list`, or -1.
qsizetype tqIndexOfNode(const TQNodeItemList &list, const TQNodeItem *node);
bool tqNodeListsEqual(const TQNodeItemList &a, const TQNodeItemList &b);

} // namespace tq

Q_DECLARE_METATYPE(tq::TQNodeItemPtr)
