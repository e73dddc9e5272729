/*
 * Lends one plain-text editor per top-level window to whichever view is being edited.
 * beginEditing() moves the editor into the view, and finish() hides it and moves it back to the
 * window for the next use. myEditing gates the change notices, the keys and the focus handling, so
 * the order in which it is set and cleared decides what the delegate hears.
 */
#include "Platform/Kit/FieldEditor.h"

#include "Platform/Kit/View.h"

#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>

namespace tq {

FieldEditorDelegate::~FieldEditorDelegate() = default;

namespace {

// Keyed by top-level window. An editor deleted along with its view or window turns its QPointer
// null, and the next lookup makes a new one.
QHash<const QWidget *, QPointer<FieldEditor>> &editors()
{
    static QHash<const QWidget *, QPointer<FieldEditor>> table;
    return table;
}

} // namespace

FieldEditor::FieldEditor(QWidget *window) : QPlainTextEdit(window), myWindow(window)
{
    setObjectName(QStringLiteral("fieldEditor"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    setTabChangesFocus(true);
    hide();
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!myEditing)
            return;
        if (auto delegate = myDelegate.lock())
            delegate->fieldEditorTextDidChange(*this);
    });
}

FieldEditor *FieldEditor::fieldEditorForWindow(QWidget *window)
{
    if (!window)
        return nullptr;
    window = window->window();
    QPointer<FieldEditor> &editor = editors()[window];
    if (!editor)
        editor = new FieldEditor(window);
    return editor;
}

View *FieldEditor::editedView() const { return qobject_cast<View *>(myView.data()); }

void FieldEditor::beginEditing(View &view, const Rect &frame, const QString &text, std::weak_ptr<FieldEditorDelegate> delegate)
{
    if (myEditing)
        endEditing(FieldEditorEnd::Other);
    myDelegate = std::move(delegate);
    myView = &view;
    // Qt hides a widget when its parent changes, so show() has to come later.
    setParent(&view);
    setGeometry(view.convertRectToWidget(frame).toAlignedRect());
    myEditing = false; // no change notice for the text being set
    setPlainText(text);
    selectAll();
    myEditing = true;
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

// Clears myEditing before hide(), because hiding a focused editor triggers focusOutEvent(), which
// would otherwise end the editing a second time and notify the delegate even from abortEditing().
void FieldEditor::finish()
{
    myEditing = false;
    myDelegate.reset();
    hide();
    QWidget *view = myView;
    myView = nullptr;
    if (myWindow && parentWidget() != myWindow)
        setParent(myWindow); // survives the view
    if (view)
        view->setFocus(Qt::OtherFocusReason);
}

// The locked pointer keeps the delegate alive through its callback, and myEnding stops a nested
// call. The delegate is told before finish(), so text() and editedView() still answer for this
// edit.
void FieldEditor::endEditing(FieldEditorEnd how)
{
    if (!myEditing || myEnding)
        return;
    myEnding = true;
    const auto delegate = myDelegate.lock();
    myEditing = false;
    if (delegate)
        delegate->fieldEditorDidEndEditing(*this, how);
    finish();
    myEnding = false;
}

void FieldEditor::abortEditing()
{
    if (!myEditing)
        return;
    finish();
}

void FieldEditor::keyPressEvent(QKeyEvent *event)
{
    if (myEditing) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            endEditing(FieldEditorEnd::Return);
            return;
        case Qt::Key_Tab:
            endEditing(FieldEditorEnd::Tab);
            return;
        case Qt::Key_Backtab:
            endEditing(FieldEditorEnd::Backtab);
            return;
        default:
            break;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void FieldEditor::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Another window becoming active or a menu opening is not a click elsewhere.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (myEditing)
        endEditing(FieldEditorEnd::ClickElsewhere);
}

} // namespace tq
