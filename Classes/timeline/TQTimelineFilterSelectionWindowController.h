#pragma once
// The compositing-filter picker: one floating window for the whole application
// ("compositingFilterWindow") showing every composite-operation filter, by localized name, in
// an image browser. A track header points it at its track and brings it up; choosing a filter
// applies it to the track at once, choosing none or several resets the track to the default.
// Undo in the picker undoes those changes in the track's own document.
#include "Classes/timeline/TQTimelineProtocols.h"
#include "Platform/Kit/ImageBrowserView.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Kit/WindowController.h"

#include <memory>
#include <vector>

class QScreen;

namespace tq {

class Animation;
class TQFilterInfo;
class UndoManager;

inline const QString kTQCompositingFilterWindowInterfaceName = QStringLiteral("compositingFilterWindow");
inline constexpr double kTQPickerTitleFontSize = 11;
inline constexpr double kTQPickerSubtitleFontSize = 9;
// A cell: wide enough for the longest names on two lines.
inline constexpr QSize kTQPickerCellSize{132, 124};
// How long the picker takes to fade in and grow.
inline constexpr double kTQPickerOpeningSeconds = 0.25;
inline const QString kCancelOperationCommand = QStringLiteral("cancelOperation:");

class TQTimelineFilterSelectionWindowController : public WindowController, public ImageBrowserDataSource, public ImageBrowserDelegate {
    Q_OBJECT
public:
    // The one picker, made on first use; it lives until the application ends.
    static TQTimelineFilterSelectionWindowController &sharedController();
    static void registerViewClasses();
    ~TQTimelineFilterSelectionWindowController() override;

    ImageBrowserView *imageBrowserView() const { return myImageBrowserView; }
    const TQTimelineTrackRef &track() const { return myTrack; }
    // The window's title names the track.
    void setTrack(TQTimelineTrackRef track);
    const std::vector<TQFilterInfo *> &filterInfos() const { return myFilterInfos; }

    // Selects the track's filter (source-over for none) when the list has it.
    void revert(QObject *sender = nullptr);
    // Shows the window, fading in from `startOnScreen` (a window that is not visible starts
    // there, transparent) and growing to the picker's size on that screen, then reverts.
    void openFromRect(const QRect &startOnScreen, QScreen *screen);
    // The running fade-and-grow, or null (tests step it).
    Animation *openingAnimation() const { return myOpening.get(); }
    // Where the opening ends: the picker's size at the start's lower left corner, on the screen.
    static QRect targetFrame(const QRect &startOnScreen, const QRect &screenArea);

    // The undo manager of the track's own document, or none.
    UndoManager *windowWillReturnUndoManager() const;
    void undo(QObject *sender = nullptr);
    void redo(QObject *sender = nullptr);
    // Escape: the picker closes, the track keeps what was chosen.
    void cancelOperation(QObject *sender = nullptr);
    bool validateUndo(CommandItem &item);
    bool validateRedo(CommandItem &item);
    const CommandTable &commandTable() const override;

    int numberOfItemsInImageBrowser(ImageBrowserView &browser) override;
    ImageBrowserItem imageBrowserItemAtIndex(ImageBrowserView &browser, int index) override;
    void imageBrowserSelectionDidChange(ImageBrowserView &browser) override;
    void imageBrowserCellWasDoubleClickedAtIndex(ImageBrowserView &browser, int index) override;
    void imageBrowserBackgroundWasRightClickedWithEvent(ImageBrowserView &browser, const MouseEvent &event) override;

protected:
    void windowDidLoad() override;
    QString windowTitleForDocumentDisplayName(const QString &displayName) const override;

private:
    explicit TQTimelineFilterSelectionWindowController(QObject *parent);
    // The track's filter as it composites: its own, or source-over when it has none.
    QString effectiveFilterName() const;

    ImageBrowserView *myImageBrowserView = nullptr;
    TQTimelineTrackRef myTrack;
    std::vector<TQFilterInfo *> myFilterInfos;
    std::unique_ptr<Animation> myOpening;
};

} // namespace tq
