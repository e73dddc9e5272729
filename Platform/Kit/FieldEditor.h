#pragma once
// The window's field editor: one plain-text editor per window, placed as a subview of the
// view being edited in (renaming in place). Its delegate, held weakly, hears each change and
// the end of the editing (Return, Tab, a click elsewhere). Editing ends quietly, telling
// nobody, when the delegate goes; the editor goes with the view it was placed in.
#include "Platform/Base/Geometry.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <memory>

namespace tq {

class View;
class FieldEditor;

enum class FieldEditorEnd { Return, Tab, Backtab, ClickElsewhere, Other };

class FieldEditorDelegate {
public:
    virtual ~FieldEditorDelegate();
    virtual void fieldEditorTextDidChange(FieldEditor &) {}
    virtual void fieldEditorDidEndEditing(FieldEditor &editor, FieldEditorEnd how) = 0;
};

class FieldEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    // The window's editor, made when asked for the first time (or after its view went).
    static FieldEditor *fieldEditorForWindow(QWidget *window);

    // Shows the editor over `frame` (the view's bounds coordinates) with `text` all selected,
    // and gives it the keyboard focus.
    void beginEditing(View &view, const Rect &frame, const QString &text, std::weak_ptr<FieldEditorDelegate> delegate);
    bool isEditing() const { return myEditing; }
    QString text() const { return toPlainText(); }
    View *editedView() const;
    // Whether this delegate is the one editing now.
    bool isEditingFor(const FieldEditorDelegate *delegate) const { return myEditing && delegate && myDelegate.lock().get() == delegate; }
    // Ends and tells the delegate, as a click elsewhere does.
    void endEditing(FieldEditorEnd how = FieldEditorEnd::Other);
    // Ends without telling anybody.
    void abortEditing();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    explicit FieldEditor(QWidget *window);
    void finish();
    bool myEditing = false;
    bool myEnding = false;
    QPointer<QWidget> myWindow;
    QPointer<QWidget> myView;
    std::weak_ptr<FieldEditorDelegate> myDelegate;
};

} // namespace tq
