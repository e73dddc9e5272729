/*
 * Clears the canvas of scenes that still show a dying view.
 */
#include "Classes/model/TQSceneView.h"

#include "Classes/model/TQScene.h"

namespace tq {

TQSceneView::TQSceneView() = default;

TQSceneView::~TQSceneView()
{
    // Moved out first, so the loop never walks myScenes while setCanvas runs.
    const std::vector<QPointer<TQScene>> scenes = std::move(myScenes);
    for (const QPointer<TQScene> &scene : scenes)
        if (scene && scene->canvas() == this)
            scene->setCanvas(nullptr);
}

} // namespace tq
