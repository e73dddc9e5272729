#pragma once
// Interface files are written in English and translated when they load: each visible text is
// a key into the main bundle's default strings table (tq_translateString: empty texts and
// texts beginning with a digit stay). The walk visits each text once, in this order:
//
//   window (a top-level widget)  its title, its icon text, then its contents as a view
//   view (any widget)            each child widget in order, then its tool tip
//   button                       its text, then as view
//   line edit                    its placeholder, then its text, then as view
//   label                        its text, then as view
//   group box                    its title, then as view
//   tab widget                   for each tab its label, then its page; then its tool tip
//   combo box                    for each item its text and its tool tip; then its tool tip
//   table and tree widgets       each header item's text, then as view
//   tool bar                     its actions' texts and tool tips, then its tool tip
//   menu                         its title; for each action its text and tool tip, and the
//                                submenu of one that has it
//
// Child windows (dialogs, popup menus) and the menu bar are not part of a window's contents:
// they translate when they are shown or set up.
#include "Platform/Base/Bundle.h"

class QMenu;
class QMenuBar;
class QWidget;

namespace tq {

void translateStrings(QWidget *widget, const Bundle &bundle = Bundle::main());
void translateStrings(QMenu *menu, const Bundle &bundle = Bundle::main());
void translateStrings(QMenuBar *menuBar, const Bundle &bundle = Bundle::main());

} // namespace tq
