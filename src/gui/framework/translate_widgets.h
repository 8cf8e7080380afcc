#pragma once

class QWidget;

namespace ondavera {

// Passes the texts of a window and its child widgets through the translation layer, in
// place: window titles, labels, buttons, group boxes, tabs, combo box items, tool tips.
void TranslateWidgetTexts(QWidget* widget);

} // namespace ondavera
