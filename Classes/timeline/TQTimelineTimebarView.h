#pragma once
// The playhead: a narrow subview of the timeline view whose line stands at the view's time.
// Dragging it scrubs; with the keyboard focus it steps by frames, jumps to clip edges, goes to
// the beginning or end and starts or stops playback. Every change of time goes through the
// timeline view's setTime.
#include "Classes/views/TQView.h"
#include "Platform/Kit/Responder.h"

namespace tq {

class TQTimelineView;

inline constexpr double kTQTimelineTimebarWidth = 3;
inline constexpr double kTQTimelineTimebarLineX = 1.5;
inline constexpr double kTQTimelineTimebarFocusedLineWidth = 2;
inline constexpr double kTQTimelineTimebarLineWidth = 1;
inline constexpr double kTQTimelineTimebarGlowBlur = 3;
inline constexpr double kTQTimelineTimebarFocusRingInset = 1;
// A jump to a clip edge looks this far beyond the line, so that it steps off an edge it stands on.
inline constexpr double kTQTimelineTimebarEdgeProbe = 0.5;

class TQTimelineTimebarView : public TQView, public CommandResponder {
    Q_OBJECT
public:
    explicit TQTimelineTimebarView(const Rect &frame, QWidget *parent = nullptr);

    // The superview; null (an internal error, logged) when that is not a timeline view.
    TQTimelineView *timelineView() const;
    // Stands the line on the view's time; the origin is set only when it moved.
    void update();
    // The line's x in the timeline view: the frame's left plus half its width.
    double lineX() const { return frame().minX() + frame().width() / 2; }
    // The focus of its window, whether that window is key or not (the line's width follows it).
    bool isFirstResponder() const;
    // Blue only while the parent window of the playhead's window is key; the document window
    // has none, so the timeline's line is red.
    QColor lineColor() const;

    void moveBackward(QObject *sender = nullptr);
    void moveForward(QObject *sender = nullptr);
    // The timeline view's jumps to the previous and next clip edge; the jumps by word and to
    // the ends reach the view along the chain.
    void pageUp(QObject *sender = nullptr);
    void pageDown(QObject *sender = nullptr);

    void drawRect(QPainter &painter, const Rect &dirty) override;
    void resetCursorRects() override;
    void mouseDown(const MouseEvent &event) override;
    bool keyDown(const KeyEvent &event) override;
    bool doCommandBySelector(const QString &selector) override;
    const CommandTable &commandTable() const override;

protected:
    bool acceptsFirstResponder() const override { return true; }
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void moveByFrames(double frames);
};

} // namespace tq
