#pragma once
// The view sides of bindings for the common Qt widgets:
//
//   widget                              "value"                      user edits pushed
//   QAbstractSlider (slider, dial)      number (rounded to int)      on release; each step when continuous
//   QSpinBox, QDoubleSpinBox            number                       on finishing; each step when continuous
//   QLineEdit                           text (numbers as C-locale)   on finishing; each keystroke when continuous
//   QAbstractButton, checkable          boolean (number: non-zero)   on each toggle
//   QLabel                              text (numbers as C-locale)   never
//   every QWidget  "enabled", "hidden"  boolean (number: non-zero)   never
//
// A QComboBox is a pop-up: "content" (the values of its items), "contentValues" (the texts it
// shows for them; without "content" the texts are the values), and its selection as
// "selectedIndex" (a number), "selectedValue" (the text) or "selectedObject" (the value of the
// item), each pushed when the user picks an item.
//
// Without a multiple-values placeholder a check box shows its mixed state and a line edit an
// empty text with "Multiple Values" as its placeholder.
#include "Platform/Kit/Binding.h"

#include <QWidget>
#include <memory>

namespace tq {

inline const QString kContentBinding = QStringLiteral("content");
inline const QString kContentValuesBinding = QStringLiteral("contentValues");
inline const QString kSelectedIndexBinding = QStringLiteral("selectedIndex");
inline const QString kSelectedValueBinding = QStringLiteral("selectedValue");
inline const QString kSelectedObjectBinding = QStringLiteral("selectedObject");

// Null when the widget has no such binding.
std::unique_ptr<BindingEndpoint> makeWidgetBindingEndpoint(QWidget *widget, const QString &binding, bool continuous);

} // namespace tq
