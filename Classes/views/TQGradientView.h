#pragma once
// A view filled with a translucent grey linear gradient, drawn by the image engine's
// "CILinearGradient": from the top-left corner (the top colour) to the middle of the bottom
// edge (the bottom colour), so the shading runs slightly sideways, not straight down.
#include "Classes/views/TQView.h"
#include "Platform/Base/Color.h"
#include "Platform/Imaging/Filter.h"

#include <QColor>
#include <optional>

namespace tq {

inline constexpr Color kTQGradientDefaultTopColor{0.8f, 0.8f, 0.8f, 0.5f};
inline constexpr Color kTQGradientDefaultBottomColor{0.2f, 0.2f, 0.2f, 0.5f};

class TQGradientView : public TQView {
    Q_OBJECT
public:
    using TQView::TQView;
    ~TQGradientView() override;

    // Made on first use with the filter's defaults and the two default colours; null only when
    // the engine has no such filter.
    Filter *gradientFilter();
    // A colour becomes the filter's at once; no colour drops the filter, so that the next
    // drawing starts again from the default colours.
    void setTopColor(std::optional<Color> color);
    void setBottomColor(std::optional<Color> color);
    // The same from an application colour (an invalid one counts as none).
    void setTopQColor(const QColor &color);
    void setBottomQColor(const QColor &color);

    void drawRect(QPainter &painter, const Rect &dirty) override;

private:
    void setColor(const QString &key, std::optional<Color> color);
    FilterPtr myGradientFilter;
};

} // namespace tq
