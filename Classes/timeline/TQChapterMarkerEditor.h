#pragma once
// The floating panel ("ChapterMarkerHUD") in which one chapter marker's name and time are
// edited, each edit one undo step. It lets go of its marker, and hides, when the document
// reverts or the marker is deleted.
#include "Classes/model/TQChapterMarker.h"
#include "Platform/Base/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QLineEdit;
class QDoubleSpinBox;

namespace tq {

class Panel;
class TQChapterMarker;
class ManagedObjectContext;

inline const QString kTQChapterMarkerHUDInterfaceName = QStringLiteral("ChapterMarkerHUD");

class TQChapterMarkerEditor : public QObject {
    Q_OBJECT
public:
    explicit TQChapterMarkerEditor(QObject *parent = nullptr);
    ~TQChapterMarkerEditor() override;

    // The panel, loaded on first use (null when the interface file cannot be loaded).
    Panel *window();
    TQChapterMarker *representedObject() const { return myMarker; }
    // Shows this marker; the panel stays open when it already was.
    void setRepresentedObject(TQChapterMarker *marker);
    QLineEdit *nameField() const { return myNameField; }
    QDoubleSpinBox *timeField() const { return myTimeField; }

private:
    void windowDidLoad();
    void showMarker();
    void commitName();
    void commitTime();
    void letGo();
    QPointer<TQChapterMarker> myMarker;
    std::unique_ptr<Panel> myWindow;
    QLineEdit *myNameField = nullptr;
    QDoubleSpinBox *myTimeField = nullptr;
    bool myLoadFailed = false;
};

} // namespace tq
