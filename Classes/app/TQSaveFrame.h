#pragma once
// Save Frame's save panel. The pane talks to it through this interface, so that tests answer
// it without a dialog; the program's own is Qt's file dialog (not the desktop's, so that the
// accessory view can sit below it), shown as a window-modal sheet.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace tq {

class TQSaveFramePanel {
public:
    virtual ~TQSaveFramePanel();
    // Shown below the panel's own controls; the panel does not take it over.
    virtual void setAccessoryView(QWidget *view) = 0;
    // File name extensions without dots, the first proposed; empty allows any.
    virtual void setAllowedFileTypes(const QStringList &extensions) = 0;
    virtual QStringList allowedFileTypes() const = 0;
    // Returns at once; `completion` hears whether the user chose OK, and the file.
    virtual void beginSheet(QWidget *window, std::function<void(bool ok, const QString &path)> completion) = 0;
};

std::unique_ptr<TQSaveFramePanel> TQMakeSaveFramePanel();

} // namespace tq
