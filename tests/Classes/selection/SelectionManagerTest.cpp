#include "Classes/selection/TQSelectionManager.h"
#include "Classes/model/ModelTestSupport.h"

using namespace tq;
using namespace tq::test;

namespace {

// Two tracks A (front) and B, clips a1 and a2 on A and b1 on B, and an attribute of a1.
struct Chain {
    ModelDocument doc;
    TQGraphicsTrack *a = doc.track(0);
    TQGraphicsTrack *b = doc.track(1);
    TQImage *a1 = doc.image(a, 0, 2, "a1");
    TQImage *a2 = doc.image(a, 2, 2, "a2");
    TQImage *b1 = doc.image(b, 0, 3, "b1");
    ManagedObject *opacity = nullptr;
    TQSelectionManager manager;

    Chain()
    {
        opacity = doc.insert("GraphicAttribute");
        opacity->setValueForKey(QStringLiteral("opacity"), "key");
        opacity->setValueForKey(toVariant(a1), "graphic");
        doc.context->processPendingChanges();
        manager.setScene(doc.scene());
    }
    static QVariantList list(std::initializer_list<Object *> objects)
    {
        QVariantList l;
        for (Object *o : objects)
            l << toVariant(o);
        return l;
    }
};

} // namespace

TEST(SelectionManager, SelectingBelowSelectsTheMastersFirstRipplingUpToTheTracks)
{
    Chain c;
    EXPECT_EQ(c.manager.tracksArrayController()->arrangedObjects(), Chain::list({c.a, c.b}));
    EXPECT_TRUE(c.manager.clipsArrayController()->contentArray().isEmpty());

    // A clip on an unselected track: that track first, then the clip.
    c.manager.setSelectedGraphicClips(Chain::list({c.a1}));
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a}));
    EXPECT_EQ(c.manager.selectedGraphicClips(), Chain::list({c.a1}));

    // Clips on two tracks: both tracks (controllers list their selection in arranged order).
    c.manager.setSelectedGraphicClips(Chain::list({c.b1, c.a2}));
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a, c.b}));
    EXPECT_EQ(c.manager.selectedGraphicClips().size(), 2);

    // With both tracks selected, a clip of A narrows the tracks to A.
    c.manager.setSelectedGraphicClips(Chain::list({c.a2}));
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a}));

    // An empty selection never ripples up; an equal one changes nothing.
    c.manager.setSelectedGraphicClips({});
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a}));
    c.manager.setSelectedGraphicsTracks(Chain::list({c.a, c.b}));
    c.manager.setSelectedGraphicClips({});
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a, c.b}));

    // An attribute: its effect, that effect's clip and the clip's track, in one call.
    c.manager.setSelectedGraphicsTracks(Chain::list({c.b}));
    c.manager.setSelectedGraphicClipAttributes(Chain::list({c.opacity}));
    EXPECT_EQ(c.manager.selectedGraphicClipAttributes(), Chain::list({c.opacity}));
    EXPECT_EQ(c.manager.selectedGraphicClipEffects(), Chain::list({c.a1}));
    EXPECT_EQ(c.manager.selectedGraphicClips(), Chain::list({c.a1}));
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a}));
}

TEST(SelectionManager, IndexedInsertAppliesTheRuleAndUnboundControllersIgnoreIt)
{
    Chain c;
    c.manager.setSelectedGraphicClips(Chain::list({c.a1}));
    c.manager.insertObjectInSelectionAtIndex(TQSelectionManager::Clips, toVariant(c.b1), 1);
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.a, c.b}));
    EXPECT_EQ(c.manager.selectedGraphicClips(), Chain::list({c.a1, c.b1}));
    c.manager.removeObjectFromSelectionAtIndex(TQSelectionManager::Clips, 0);
    EXPECT_EQ(c.manager.selectedGraphicClips(), Chain::list({c.b1}));
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.b}));

    // A controller whose content is not bound only changes its own selection.
    ArrayController loose;
    loose.setContent(Chain::list({c.a2}));
    c.manager.updateMasterSelectionForController(&loose, Chain::list({c.a2}), "track", kSelectedGraphicsTracksKey);
    EXPECT_EQ(c.manager.selectedGraphicsTracks(), Chain::list({c.b}));
}

TEST(SelectionManager, IndexedInsertPutsTheObjectAtTheIndexOfTheSelectionTheRuleLeaves)
{
    // Selections list their objects in arranged order (by start time): wherever the index puts the object, the
    // selection holds the same objects; the rule sees the object at the index.
    struct Case {
        const char *what;
        int index;
    };
    for (const Case &c : {Case{"at the front", 0}, Case{"at the end", 1}, Case{"past the end", 7}, Case{"before the front", -3}}) {
        Chain chain;
        chain.manager.setSelectedGraphicClips(Chain::list({chain.a1}));
        chain.manager.insertObjectInSelectionAtIndex(TQSelectionManager::Clips, toVariant(chain.a2), c.index);
        EXPECT_EQ(chain.manager.selectedGraphicClips(), Chain::list({chain.a1, chain.a2})) << c.what;
        EXPECT_EQ(chain.manager.selectedGraphicsTracks(), Chain::list({chain.a})) << c.what;
        // A clip of another track: its track joins through the rule, then the clip.
        chain.manager.insertObjectInSelectionAtIndex(TQSelectionManager::Clips, toVariant(chain.b1), c.index);
        EXPECT_EQ(chain.manager.selectedGraphicsTracks(), Chain::list({chain.a, chain.b})) << c.what;
        EXPECT_EQ(chain.manager.selectedGraphicClips(), Chain::list({chain.a1, chain.b1, chain.a2})) << c.what;
        // An object already selected stays listed once.
        chain.manager.insertObjectInSelectionAtIndex(TQSelectionManager::Clips, toVariant(chain.a1), c.index);
        EXPECT_EQ(chain.manager.selectedGraphicClips(), Chain::list({chain.a1, chain.b1, chain.a2})) << c.what;
    }
}

TEST(SelectionManager, ContentsFollowTheStoreAndDropDeletedObjects)
{
    Chain c;
    c.manager.setSelectedGraphicsTracks(Chain::list({c.a}));
    EXPECT_EQ(c.manager.clipsArrayController()->arrangedObjects(), Chain::list({c.a1, c.a2}));
    TQImage *a3 = c.doc.image(c.a, 4, 1, "a3");
    c.doc.context->processPendingChanges();
    c.manager.setSelectedGraphicClips(Chain::list({a3}));
    EXPECT_EQ(c.manager.selectedGraphicClips(), Chain::list({a3}));
    c.doc.context->deleteObject(a3);
    c.doc.context->processPendingChanges();
    EXPECT_TRUE(c.manager.selectedGraphicClips().isEmpty());
    EXPECT_EQ(c.manager.clipsArrayController()->arrangedObjects(), Chain::list({c.a1, c.a2}));
}
