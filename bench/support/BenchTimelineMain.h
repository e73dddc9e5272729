#pragma once
// What the timeline benchmarks share: the document window's part that they stand in for (a
// context and a scene, and a selection manager that selects nothing but the clip attributes it
// is given), a frame as the user sees
// it, and the resident memory.
#include "Classes/selection/TQSelectionManaging.h"
#include "Classes/timeline/TQTimelineMainController.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/Layer.h"

#include <QObject>
#include <fstream>
#include <string>

namespace tq {

// One frame as the user sees it: pending layout committed and the view painted now.
inline void frame(TQTimelineView &view)
{
    Transaction::flush();
    view.repaint();
}

inline double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

class NoSelection : public TQSelectionManaging {
public:
    Object *tracksArrayController() const override { return nullptr; }
    Object *trackEffectsArrayController() const override { return nullptr; }
    Object *trackAttributesArrayController() const override { return nullptr; }
    Object *clipsArrayController() const override { return nullptr; }
    Object *clipEffectsArrayController() const override { return nullptr; }
    Object *clipAttributesArrayController() const override { return nullptr; }
    QVariantList selectedGraphicsTracks() const override { return {}; }
    QVariantList selectedGraphicClips() const override { return {}; }
    QVariantList selectedGraphicTrackEffects() const override { return {}; }
    QVariantList selectedGraphicClipEffects() const override { return {}; }
    QVariantList selectedGraphicTrackAttributes() const override { return {}; }
    QVariantList selectedGraphicClipAttributes() const override { return clipAttributes; }
    void setSelectedGraphicsTracks(const QVariantList &) override {}
    void setSelectedGraphicClips(const QVariantList &) override {}
    void setSelectedGraphicTrackEffects(const QVariantList &) override {}
    void setSelectedGraphicClipEffects(const QVariantList &) override {}
    void setSelectedGraphicTrackAttributes(const QVariantList &) override {}
    void setSelectedGraphicClipAttributes(const QVariantList &) override {}
    QVariantList clipAttributes;
};

class BenchMain : public QObject, public TQTimelineMainController {
public:
    QObject *timelineDocument() const override { return const_cast<BenchMain *>(this); }
    ManagedObjectContext *timelineManagedObjectContext() const override { return context; }
    TQScene *timelineScene() const override { return scene; }
    TQSelectionManaging *timelineSelectionManager() const override { return const_cast<NoSelection *>(&selection); }
    int attributeMode() const override { return 0; }
    void resetCanvasAnimation() override {}
    void togglePlay(QObject *) override {}
    ManagedObjectContext *context = nullptr;
    TQScene *scene = nullptr;
    NoSelection selection;
};

} // namespace tq
