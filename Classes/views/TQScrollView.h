#pragma once
// The zooming scroll view: the kit's scroll view with a zoom-in and a zoom-out button at the
// start of each scroll bar. A button's zoom goes to the document view when that view answers
// the command ("zoomInHorizontal:", ...); otherwise the scroll view zooms it by
// kTQScrollViewZoomFactor itself, by its frame size (zoom method 0: a larger frame) or by its
// bounds size (1: smaller bounds show less). After the document view's frame changes, the
// buttons are validated once, kTQZoomValidationDelay after the last change of a burst.
#include "Platform/Kit/ScrollView.h"

#include <QString>

namespace tq {

inline constexpr double kTQScrollViewZoomFactor = 1.5;
inline constexpr double kTQZoomValidationDelay = 0.1;

inline const QString kTQZoomInHorizontalCommand = QStringLiteral("zoomInHorizontal:");
inline const QString kTQZoomOutHorizontalCommand = QStringLiteral("zoomOutHorizontal:");
inline const QString kTQZoomInVerticalCommand = QStringLiteral("zoomInVertical:");
inline const QString kTQZoomOutVerticalCommand = QStringLiteral("zoomOutVertical:");

class TQScrollView : public ScrollView {
    Q_OBJECT
public:
    enum ZoomMethod : int { ZoomByFrame = 0, ZoomByBounds = 1 };

    explicit TQScrollView(QWidget *parent = nullptr);
    ~TQScrollView() override;

    // What an interface file's scroll view gets: zoom controls on both axes.
    void awakeFromNib();
    void setHasHorizontalZoomControls(bool on);
    void setHasVerticalZoomControls(bool on);

    int zoomMethod() const { return myZoomMethod; }
    void setZoomMethod(int method) { myZoomMethod = method; }

    void zoomInHorizontal();
    void zoomOutHorizontal();
    void zoomInVertical();
    void zoomOutVertical();
    // Sends the zoom command to the document view when it answers it, else zooms it.
    void zoom(const QString &command);

    // Enables each button by validateUserInterfaceItem.
    void validateZoomButtons();
    // The document view's answer when it validates commands, else true.
    bool validateUserInterfaceItem(const QString &command) const;
    // Whether a validation waits for its delay.
    bool isZoomValidationPending() const;

protected:
    void documentViewFrameDidChange() override;

private:
    void configureButtons(Qt::Orientation axis);
    int myZoomMethod = ZoomByFrame;
};

} // namespace tq
