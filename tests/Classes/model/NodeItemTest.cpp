// Graphics as nodes of the effect graph: input key order, connections through keyframes (which
// keyframe is written, what is refused, a side input that would close a circle), replacement,
// the users on an output, content image sizes and a damaged document's circle.
#include "ModelTestSupport.h"

#include "Classes/model/TQGraphicNodeItem.h"

#include <cfloat>

using namespace tq;
using namespace tq::test;

namespace {

// This lambda runs during static initialisation, so the four filters are registered by name before
// a test body here asks for one. The bool it returns has no other use than to give the
// registration something to initialise.
const bool registeredNodeFilters = [] {
    // A blend with a main background input and two side inputs, one of them lower-case, so
    // that the order shows the plain case-sensitive comparison.
    FilterBuilder("TestNodeBlend", "Node Blend", {kCICategoryCompositeOperation})
        .image(kCIInputImageKey)
        .image(kCIInputBackgroundImageKey)
        .image("inputMaskImage")
        .image("inputalphaImage")
        .output([](const Filter &f) { return f.imageValue(kCIInputBackgroundImageKey); });
    // The single-input case: inputImage is both the whole key list and the main input, so a chain
    // of these filters connects through one key throughout.
    FilterBuilder("TestNodeEffect", "Node Effect", {kCICategoryStylize})
        .image(kCIInputImageKey)
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    // The time parameter is a number, not an image, and the key table below expects three keys for
    // this filter without it: node inputs are image inputs. The same table expects an empty main
    // input key, although the filter does have inputImage.
    FilterBuilder("TestNodeTransition", "Node Transition", {kCICategoryTransition})
        .image(kCIInputImageKey)
        .image("inputTargetImage")
        .image("inputShadingImage")
        .number(kCIInputTimeKey, 0, 0, 1, kCIAttributeTypeTime)
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    // With no image inputs this filter can stand where a clip stands. Its constant colour is left
    // uncropped, so its extent has no bounds, which the content image test uses.
    FilterBuilder("TestNodeGenerator", "Node Generator", {kCICategoryGenerator})
        .output([](const Filter &) { return Image::constantColor(RGBA{1, 0, 0, 1}); });
    return true;
}();

// Node keys are the filter's input names behind the prefix "ciFilter.". The same strings are
// passed to graphicAttributeForKey, so one constant serves for the connection and for its
// keyframes.
const QString kImage = QStringLiteral("ciFilter.inputImage");
const QString kBackground = QStringLiteral("ciFilter.inputBackgroundImage");
const QString kMask = QStringLiteral("ciFilter.inputMaskImage");

struct NodeDocument : ModelDocument {
    TQGraphicsTrack *t = track();
    // Two node objects can stand for the same graphic, so the tests compare what this returns with
    // isEqualToNode and not by pointer.
    TQNodeItemPtr node(TQGraphic *g) { return TQGraphicNodeItem::nodeForGraphic(g); }
    // A filter on the track from 0 for 10 s whose main input is `parent`.
    TQImageFilter *effect(const QString &name, TQGraphic *parent)
    {
        TQImageFilter *f = filter(name);
        // A null parent leaves the filter unconnected. Transitions and generators report an empty
        // main input key, so the tests make those with filter() and name the key themselves where
        // they connect one.
        if (parent)
            node(f)->connectNodeToInputKey(node(parent).get(), node(f)->nodeMainInputKey());
        return f;
    }
    // The key must name an attribute the graphic has, because the attribute is dereferenced at
    // once. Where a key may not exist, the caller looks the attribute up first.
    size_t keyframes(TQGraphic *g, const QString &key) { return g->graphicAttributeForKey(key)->timedValues().size(); }
};

TEST(NodeItem, InputKeysComeMainFirstThenInPlainOrder)
{
    NodeDocument doc;
    struct Case {
        QString filter;
        QStringList keys;
        QString main;
    };
    // In the blend, "inputMaskImage" comes before "inputalphaImage" because a capital M sorts
    // before a small a; ignoring case would swap them. The background would come first in plain
    // order too, B being before I, so this table does not show that the main key is moved to the
    // front.
    const Case cases[] = {
        {"TestNodeBlend", {kBackground, kImage, kMask, "ciFilter.inputalphaImage"}, kBackground},
        {"TestNodeEffect", {kImage}, kImage},
        {"TestNodeTransition", {kImage, "ciFilter.inputShadingImage", "ciFilter.inputTargetImage"}, QString()},
        {"TestNodeGenerator", {}, QString()},
    };
    for (const Case &c : cases) {
        const TQNodeItemPtr n = doc.node(doc.filter(c.filter));
        EXPECT_EQ(n->nodeInputKeys(), c.keys) << c.filter.toStdString();
        EXPECT_EQ(n->nodeMainInputKey(), c.main) << c.filter.toStdString();
    }
    // A plain image has no inputs at all, so both answers are empty and not an error.
    const TQNodeItemPtr clip = doc.node(doc.image(doc.t, 0, 10));
    EXPECT_TRUE(clip->nodeInputKeys().isEmpty());
    EXPECT_TRUE(clip->nodeMainInputKey().isEmpty());

    // Plain order alone would give B, a, b, main. The expected list therefore shows both rules at
    // work: the main key is taken to the front, and the rest follow with capitals before small
    // letters.
    QStringList keys{"b", "B", "main", "a"};
    tqSortNodeInputKeys(keys, "main");
    EXPECT_EQ(keys, (QStringList{"main", "B", "a", "b"}));
}

// Inside a still scope the nodes answer as the document stood when it opened; the next scope
// sees what changed in between (a kept filter parent or span from the last pass would show a
// connection or a time that is no longer the document's).
TEST(NodeItem, AStillScopeAnswersAsTheDocumentStandsWhenItOpens)
{
    NodeDocument doc;
    TQImage *a = doc.image(doc.t, 0, 10, "a");
    TQImage *b = doc.image(doc.t, 0, 10, "b");
    TQImageFilter *f = doc.effect("TestNodeEffect", a);
    // Time 1 lies inside the spans from 0 to 10, so the connected filter counts as a current user.
    doc.scene()->setTime(1);
    // Both helpers ask for the node anew on each call, so an answer kept inside one node object
    // could not hide a change in the document.
    const auto users = [&](TQGraphic *g) { return doc.node(g)->nodesConnectedToOutput().size(); };
    const auto input = [&] {
        const TQNodeItemPtr n = doc.node(f)->nodeConnectedToInputKey(doc.node(f)->nodeMainInputKey());
        // No connection becomes a null graphic, so an unexpected gap fails the comparison below
        // and is not dereferenced.
        return n ? tqGraphicOfNode(n.get()) : nullptr;
    };
    {
        // The scope lasts until the closing brace, so each question about this state has to be
        // asked inside the block.
        const TQNodeStillScope still;
        EXPECT_EQ(f->filterParentGraphic(), a);
        EXPECT_EQ(input(), a);
        EXPECT_EQ(users(a), 1u);
        EXPECT_EQ(users(b), 0u);
    }
    // The change falls between two scopes on purpose. The effect has one input, so connecting b
    // replaces a there: a goes from one user to none, and b from none to one.
    doc.node(f)->connectNodeToInputKey(doc.node(b).get(), doc.node(f)->nodeMainInputKey());
    {
        const TQNodeStillScope still;
        EXPECT_EQ(f->filterParentGraphic(), b);
        EXPECT_EQ(input(), b);
        EXPECT_EQ(users(a), 0u);
        EXPECT_EQ(users(b), 1u);
    }
    // A user of the filter whose span ends at 5 s: at 6 s it is no current user.
    TQImageFilter *g = doc.effect("TestNodeEffect", f);
    // This filter now spans 0 to 5. The scene time is still 1, so the next block counts it as a
    // user; nothing but the move to 6 then takes it out.
    g->setDuration(5);
    {
        const TQNodeStillScope still;
        EXPECT_EQ(users(f), 1u);
    }
    doc.scene()->setTime(6);
    {
        const TQNodeStillScope still;
        EXPECT_EQ(users(f), 0u) << "the user's span no longer holds the scene time";
    }
    // Without a scope the answer is the same. The next check shows that the connection is still
    // stored: the span decides who is a current user, not what is connected.
    EXPECT_EQ(users(f), 0u);
    EXPECT_EQ(g->filterParentGraphic(), f);
}

// An undone insert leaves the node invalid, as a deletion does; the redo brings it back.
TEST(NodeItem, AnUndoneInsertLeavesNoValidNode)
{
    NodeDocument doc;
    TQImage *clip = doc.image(doc.t, 0, 10, "clip");
    // The clip's own insert is settled and its undo actions dropped first, so the group below
    // holds the filter and its connection and nothing else.
    doc.context->processPendingChanges();
    doc.undo.removeAllActions();
    doc.undo.beginUndoGrouping();
    TQImageFilter *f = doc.effect("TestNodeEffect", clip);
    doc.undo.endUndoGrouping();
    // This one node object is kept through undo and redo. It has to find its graphic gone and then
    // back again, which a node fetched after each step would not show.
    const TQNodeItemPtr n = doc.node(f);
    ASSERT_TRUE(n->nodeIsValid());
    doc.undo.undo();
    EXPECT_FALSE(n->nodeIsValid());
    EXPECT_EQ(n->nodeTitle(), "");
    // The clip was there before the group, so it survives the undo, but the filter that used it
    // must no longer be counted.
    EXPECT_TRUE(doc.node(clip)->nodesConnectedToOutput().empty());
    doc.undo.redo();
    EXPECT_TRUE(n->nodeIsValid());
}

TEST(NodeItem, TitleDescriptionAndIdentity)
{
    NodeDocument doc;
    TQImage *unnamed = doc.image(doc.t, 0, 10);
    // With a null name the title is empty and the description is null; once a name is set, both
    // give the name.
    unnamed->setName(QString());
    const TQNodeItemPtr a = doc.node(unnamed);
    EXPECT_EQ(a->nodeTitle(), "");
    // A null QString compares equal to "", so the comparison above cannot tell the two apart. This
    // line pins the title down as empty but not null.
    EXPECT_FALSE(a->nodeTitle().isNull());
    EXPECT_TRUE(a->nodeDescription().isNull());
    unnamed->setName("Sky");
    EXPECT_EQ(a->nodeTitle(), "Sky");
    EXPECT_EQ(a->nodeDescription(), "Sky");

    // Two node objects of one graphic are one node; a deleted graphic leaves an invalid node.
    EXPECT_TRUE(a->isEqualToNode(*doc.node(unnamed)));
    EXPECT_FALSE(a->isEqualToNode(*doc.node(doc.image(doc.t, 0, 10))));
    // The node outlives its graphic here, so its title and keys must come back empty without
    // touching the deleted object.
    doc.context->deleteObject(unnamed);
    EXPECT_FALSE(a->nodeIsValid());
    EXPECT_EQ(a->nodeTitle(), "");
    EXPECT_TRUE(a->nodeInputKeys().isEmpty());
}

TEST(NodeItem, ResetLeavesNoDanglingNode)
{
    NodeDocument doc;
    const TQNodeItemPtr n = doc.node(doc.effect("TestNodeEffect", doc.image(doc.t, 0, 10)));
    ASSERT_TRUE(n->nodeIsValid());
    // Reset takes away the whole chain, filter and clip, while the node is still held. Each query
    // after it must give its empty answer: null, an empty list or a refusal.
    doc.context->reset();
    EXPECT_FALSE(n->nodeIsValid());
    EXPECT_EQ(n->nodeConnectedToInputKey(kImage), nullptr);
    EXPECT_TRUE(n->nodesConnectedToOutput().empty());
    EXPECT_FALSE(n->canConnectNodeToInputKey(n.get(), kImage));
}

TEST(NodeItem, ConnectMakesOneKeyframeOnlyWhenNeededAndWritesTheCurrentOne)
{
    NodeDocument doc;
    TQImage *clip = doc.image(doc.t, 0, 10);
    TQImage *other = doc.image(doc.t, 0, 10);
    TQImageFilter *f = doc.filter("TestNodeBlend");
    const TQNodeItemPtr n = doc.node(f);
    // A new filter has no keyframe on its mask, so each count below comes from the connect calls
    // alone.
    const size_t before = doc.keyframes(f, kMask);
    ASSERT_EQ(before, 0u);

    // A null source means disconnect. With no keyframe there is nothing to clear, and making one
    // just to hold "nothing" would leave a needless keyframe in the document.
    n->connectNodeToInputKey(nullptr, kMask);
    EXPECT_EQ(doc.keyframes(f, kMask), 0u) << "disconnecting an input without keyframe makes none";
    n->connectNodeToInputKey(doc.node(clip).get(), kMask);
    EXPECT_EQ(doc.keyframes(f, kMask), 1u);
    n->connectNodeToInputKey(doc.node(other).get(), kMask);
    EXPECT_EQ(doc.keyframes(f, kMask), 1u) << "a connected input is rewritten, not added to";
    EXPECT_TRUE(n->nodeConnectedToInputKey(kMask)->isEqualToNode(*doc.node(other)));
    // Disconnecting clears the graphic in the keyframe but keeps the keyframe itself, so the count
    // stays at one while the input reads as null.
    n->connectNodeToInputKey(nullptr, kMask);
    EXPECT_EQ(n->nodeConnectedToInputKey(kMask), nullptr);
    EXPECT_EQ(doc.keyframes(f, kMask), 1u);

    // With two keyframes, the one in effect now is written, so that reading gives it back.
    f->setTrack(doc.t);
    // A span that starts at 0 makes scene time and attribute time the same number, so the keyframe
    // at 5 takes over at scene time 5.
    f->setStartTime(0, 0);
    f->setDuration(10);
    TQGraphicAttribute *a = f->graphicAttributeForKey(kMask);
    auto *late = doc.insert<TQTimedValue>("TimedValue");
    late->setAttributeTime(5);
    a->addTimedValuesObject(late);
    // At 1 the keyframe left from above is in effect, at 7 the one at 5. Neither holds a graphic
    // before its turn, so a connect that wrote the other keyframe would leave the input reading
    // null. The two times also use different sources, so a stale value would show.
    for (const double time : {1.0, 7.0}) {
        doc.scene()->setTime(time);
        ASSERT_NE(a->currentTimedValue(), nullptr);
        n->connectNodeToInputKey(doc.node(time < 5 ? clip : other).get(), kMask);
        ASSERT_NE(n->nodeConnectedToInputKey(kMask), nullptr) << time;
        EXPECT_TRUE(n->nodeConnectedToInputKey(kMask)->isEqualToNode(*doc.node(time < 5 ? clip : other))) << time;
    }
}

TEST(NodeItem, RefusedConnectionsChangeNothing)
{
    NodeDocument doc;
    TQImage *clip = doc.image(doc.t, 0, 10);
    // The graphics form a chain from clip to f, then g, then h, each feeding the next through its
    // main input. With s taking f on its mask as well, f feeds g, h and s, and none of these may
    // become an input of f.
    TQImageFilter *f = doc.effect("TestNodeBlend", clip);
    TQImageFilter *g = doc.effect("TestNodeEffect", f);
    TQImageFilter *h = doc.effect("TestNodeEffect", g);
    // A side input: s takes its main input from another clip and f on its mask.
    TQImageFilter *s = doc.effect("TestNodeBlend", doc.image(doc.t, 0, 10));
    doc.node(s)->connectNodeToInputKey(doc.node(f).get(), kMask);
    ASSERT_TRUE(doc.node(s)->nodeConnectedToInputKey(kMask)->isEqualToNode(*doc.node(f)));

    struct Case {
        const char *what;
        TQGraphic *target;
        TQGraphic *source;
        QString key;
    };
    // The cases cover each kind of refusal: no source, the node itself, a key the filter does not
    // have, circles of one and two steps, a circle through a side input, and a target that has no
    // inputs.
    const Case cases[] = {
        {"no node", f, nullptr, kMask},
        {"itself", f, f, kMask},
        {"no such input", f, clip, "ciFilter.inputRadius"},
        {"a child through its main input", f, g, kMask},
        {"a descendant further down", f, h, kImage},
        {"a filter fed by it through a side input", f, s, kImage},
        {"a graphic without inputs", clip, f, kImage},
    };
    for (const Case &c : cases) {
        const TQNodeItemPtr target = doc.node(c.target);
        // In the first case the source is null. canConnect refuses it, while connect takes it as a
        // disconnect; f has nothing on its mask, so the state must still be unchanged.
        const TQNodeItemPtr source = doc.node(c.source);
        EXPECT_FALSE(target->canConnectNodeToInputKey(source.get(), c.key)) << c.what;
        const TQNodeItemPtr was = target->nodeConnectedToInputKey(c.key);
        // Two cases use a key their target has no attribute for, so the count is taken as 0 and
        // not read through a null attribute.
        const size_t keyframesBefore = c.target->graphicAttributeForKey(c.key) ? doc.keyframes(c.target, c.key) : 0;
        target->connectNodeToInputKey(source.get(), c.key);
        const TQNodeItemPtr now = target->nodeConnectedToInputKey(c.key);
        // Both being null also counts as unchanged. Otherwise the nodes are compared by the
        // graphic they stand for, since the two calls may return different node objects.
        EXPECT_TRUE(was == now || (was && now && was->isEqualToNode(*now))) << c.what;
        if (c.target->graphicAttributeForKey(c.key)) {
            // Reading the input back would not reveal an empty keyframe, so the count is checked
            // too: the refusal has to come before a keyframe is made.
            EXPECT_EQ(doc.keyframes(c.target, c.key), keyframesBefore) << c.what << ": no keyframe left behind";
        }
    }
    // An unrelated clip is accepted on the same mask, which shows that the refusals above come
    // from the source and not from the key.
    EXPECT_TRUE(doc.node(f)->canConnectNodeToInputKey(doc.node(doc.image(doc.t, 0, 10)).get(), kMask));
}

TEST(NodeItem, ReplacementRules)
{
    NodeDocument doc;
    TQImage *clip = doc.image(doc.t, 0, 10);
    struct Case {
        const char *what;
        TQGraphic *old;
        TQGraphic *candidate;
        bool allowed;
    };
    // A clip stands at the start of a chain, so a filter that needs an input cannot take its
    // place, but a generator can. Transitions are exchanged for transitions alone. An effect and a
    // blend may be exchanged although their main inputs differ.
    const Case cases[] = {
        {"a clip by a filter that cannot be a root", clip, doc.filter("TestNodeEffect"), false},
        {"a clip by a generator", clip, doc.filter("TestNodeGenerator"), true},
        {"a transition by an effect", doc.filter("TestNodeTransition"), doc.filter("TestNodeEffect"), false},
        {"a transition by a transition", doc.filter("TestNodeTransition"), doc.filter("TestNodeTransition"), true},
        {"an effect by a transition", doc.filter("TestNodeEffect"), doc.filter("TestNodeTransition"), false},
        {"an effect by a blend", doc.filter("TestNodeEffect"), doc.filter("TestNodeBlend"), true},
    };
    // The direction matters: this is asked of the old node with the candidate as argument, whereas
    // replaceNode is called on the new node with the old one as argument.
    for (const Case &c : cases)
        EXPECT_EQ(doc.node(c.old)->canBeReplacedByNode(*doc.node(c.candidate)), c.allowed) << c.what;
}

TEST(NodeItem, ReplaceTakesSharedInputsUsersTrackAndTiming)
{
    NodeDocument doc;
    TQImage *clip = doc.image(doc.t, 2, 6);
    TQImage *mask = doc.image(doc.t, 2, 6);
    TQImageFilter *old = doc.effect("TestNodeBlend", clip);
    doc.node(old)->connectNodeToInputKey(doc.node(mask).get(), kMask);
    // The old blend now has clip on its background and mask on both other inputs. Its main input
    // and its inputImage thus hold different graphics, so the result tells which of them the
    // replacement took over.
    doc.node(old)->connectNodeToInputKey(doc.node(mask).get(), kImage);
    TQImageFilter *user = doc.effect("TestNodeEffect", old);
    TQImageFilter *sideUser = doc.effect("TestNodeBlend", doc.image(doc.t, 2, 6));
    doc.node(sideUser)->connectNodeToInputKey(doc.node(old).get(), kMask);
    // The old filter gets its own span, 3 to 7, unlike the 2 to 8 of its clip, so the timing found
    // on the replacement must come from the filter.
    old->setTrack(doc.t);
    old->setStartTime(3, 0);
    old->setDuration(4);

    TQImageFilter *refused = doc.filter("TestNodeTransition");
    // A refused replacement returns false and leaves the users connected to the old node.
    EXPECT_FALSE(doc.node(refused)->replaceNode(*doc.node(old)));
    EXPECT_TRUE(doc.node(user)->nodeConnectedToInputKey(kImage)->isEqualToNode(*doc.node(old)));

    // The new filter has only the main input of the old one.
    TQImageFilter *replacement = doc.filter("TestNodeEffect");
    // An effect cannot take a blend's background as its main input: it only has inputImage.
    const TQNodeItemPtr r = doc.node(replacement);
    ASSERT_TRUE(r->replaceNode(*doc.node(old)));
    // Inputs are carried over by key, not by role: the effect's inputImage gets what the blend had
    // on inputImage, the mask, and not the clip from the blend's main input.
    EXPECT_TRUE(r->nodeConnectedToInputKey(kImage)->isEqualToNode(*doc.node(mask))) << "the shared key keeps its input";
    // The effect has no mask input, so that connection is dropped; no attribute is added to hold
    // it.
    EXPECT_EQ(replacement->graphicAttributeForKey(kMask), nullptr);
    EXPECT_TRUE(doc.node(user)->nodeConnectedToInputKey(kImage)->isEqualToNode(*r));
    // Users are moved over on whichever input they had the old node, side inputs included.
    EXPECT_TRUE(doc.node(sideUser)->nodeConnectedToInputKey(kMask)->isEqualToNode(*r));
    EXPECT_EQ(replacement->storedTrack(), doc.t);
    const std::vector<TQGraphic *> onTrack = doc.t->graphics();
    EXPECT_EQ(std::count(onTrack.begin(), onTrack.end(), old), 0);
    // The old filter has left the track but keeps its own times, so they can still be read for the
    // comparison.
    EXPECT_NEAR(replacement->startTime(), old->startTime(), 1e-9);
    EXPECT_NEAR(replacement->duration(), old->duration(), 1e-9);
}

TEST(NodeItem, OutputUsersAreASetOfCurrentNonTransitions)
{
    NodeDocument doc;
    TQImage *clip = doc.image(doc.t, 0, 10, "clip");
    TQImageFilter *both = doc.effect("TestNodeBlend", clip);            // on two inputs
    doc.node(both)->connectNodeToInputKey(doc.node(clip).get(), kMask);
    TQImage *late = doc.image(doc.t, 20, 5, "late");
    TQImageFilter *later = doc.effect("TestNodeBlend", late);            // outside the scene time
    doc.node(later)->connectNodeToInputKey(doc.node(clip).get(), kMask);
    TQImageFilter *transition = doc.filter("TestNodeTransition");
    // The transition is connected by a named key because its main input key is empty.
    doc.node(transition)->connectNodeToInputKey(doc.node(clip).get(), kImage);
    doc.scene()->setTime(1);

    const TQNodeItemList users = doc.node(clip)->nodesConnectedToOutput();
    // Three filters are connected to the clip and one is listed: the blend using it twice appears
    // once, the one whose own clip runs from 20 to 25 is not current at time 1, and the transition
    // is left out by its kind.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users.front()->isEqualToNode(*doc.node(both)));
    // The connections outside the answer are still stored.
    EXPECT_TRUE(doc.node(later)->nodeConnectedToInputKey(kMask)->isEqualToNode(*doc.node(clip)));
    EXPECT_TRUE(doc.node(transition)->nodeConnectedToInputKey(kImage)->isEqualToNode(*doc.node(clip)));
}

TEST(NodeItem, ContentImageSizes)
{
    // Four times FLT_MAX is still finite as a double but lies beyond the range of a float. An
    // extent that starts there is expected to count as unbounded.
    const double big = double(FLT_MAX) * 4;
    struct Case {
        Rect extent;
        Size size;
    };
    // The longer side becomes 200 and the other keeps the proportion: 400 by 100 is halved to 200
    // by 50, while 50 by 100 is doubled to 100 by 200, so small pictures grow. The origin plays no
    // part. An extent without usable bounds gets the full 200 by 200, as the last case does in
    // spite of its 400 by 100 size.
    const Case cases[] = {
        {Rect(0, 0, 400, 100), Size(200, 50)},
        {Rect(10, 10, 50, 100), Size(100, 200)},
        {Rect(0, 0, 100, 100), Size(200, 200)},
        {Rect::infinite(), Size(200, 200)},
        {Rect(-big, -big, 400, 100), Size(200, 200)},
    };
    for (const Case &c : cases) {
        const Size s = tqNodeContentImageSize(c.extent);
        EXPECT_NEAR(s.width, c.size.width, 1e-9) << stringFromRect(c.extent).toStdString();
        EXPECT_NEAR(s.height, c.size.height, 1e-9) << stringFromRect(c.extent).toStdString();
    }

    NodeDocument doc;
    // The cast relies on the test program having registered PictureImage for the image class; with
    // a plain TQImage it would give null.
    auto *empty = dynamic_cast<PictureImage *>(doc.image(doc.t, 0, 10));
    // An empty extent has no longer side to scale from, so the node gives no content image at all.
    empty->picture = Image::constantColor(RGBA{1, 0, 0, 1}).cropped(Rect(0, 0, 0, 0));
    EXPECT_FALSE(doc.node(empty)->nodeContentImage());
    auto *wide = dynamic_cast<PictureImage *>(doc.image(doc.t, 0, 10));
    wide->picture = Image::constantColor(RGBA{1, 0, 0, 1}).cropped(Rect(0, 0, 400, 100));
    const auto content = doc.node(wide)->nodeContentImage();
    ASSERT_TRUE(content);
    EXPECT_NEAR(content->size.width, 200, 1e-9);
    EXPECT_NEAR(content->size.height, 50, 1e-9);
    // The generator's unbounded colour takes the full square, the same rule as for the infinite
    // extent in the table.
    const auto generated = doc.node(doc.filter("TestNodeGenerator"))->nodeContentImage();
    ASSERT_TRUE(generated);
    EXPECT_NEAR(generated->size.width, 200, 1e-9);
    EXPECT_NEAR(generated->size.height, 200, 1e-9);
}

TEST(NodeItem, DamagedCircleEndsEveryWalk)
{
    NodeDocument doc;
    TQImageFilter *a = doc.effect("TestNodeEffect", doc.image(doc.t, 0, 10));
    TQImageFilter *b = doc.effect("TestNodeEffect", a);
    TQImageFilter *c = doc.effect("TestNodeEffect", b);
    // A damaged document: a's main input names c, which the model would refuse to write.
    TQTimedValue *k = a->graphicAttributeForKey(kImage)->timedValues().front();
    // Setting the primitive value goes round connectNodeToInputKey and its check for circles. That
    // is how a circle can be built here at all: a feeds b, b feeds c, and c feeds a.
    k->setPrimitiveValueForKey(toVariant(c), "graphicValue");
    ASSERT_EQ(k->graphicValue(), c);

    // The walk comes back to its start and must stop there. The start itself is not part of the
    // answer, even though the circle makes it its own descendant.
    const QSet<TQGraphic *> descendants = tqAllDescendantFilters(a);
    EXPECT_EQ(descendants, (QSet<TQGraphic *>{b, c}));
    // c already takes its input from b, so this stays refused, and the search for that has to end
    // although the circle never does.
    EXPECT_FALSE(doc.node(b)->canConnectNodeToInputKey(doc.node(c).get(), kImage));
    EXPECT_LE(doc.node(a)->nodesConnectedToOutput().size(), 1u);   // answers, whatever the circle leaves current
}

} // namespace
