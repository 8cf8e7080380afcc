#pragma once

class QEvent;
class QWidget;

namespace ondavera {

// Passes the texts of a window and its child widgets through the translation layer, in
// place: window titles, labels, buttons, group boxes, tabs, combo box items, tool tips.
void TranslateWidgetTexts(QWidget* widget);

// For windows that translate themselves before they are first shown: call from event(); on
// the first polish event it translates and sets `translated`.
void TranslateOnFirstPolish(QWidget* widget, const QEvent* event, bool& translated);

} // namespace ondavera
