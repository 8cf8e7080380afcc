/*
 * Replaces the texts of a widget tree with their translations, in place. One pass handles the
 * given widget and then its descendants at every depth, and each non-empty text goes through the
 * translation layer. Since the result overwrites the source text, a second pass would look up text
 * that is already translated; the polish hook therefore works with a flag that its caller keeps.
 */
#include "gui/framework/translate_widgets.h"

#include "core/platform/translate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QWidget>

namespace ondavera {

namespace {

QString Tr(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    return QString::fromStdString(Translate(text.toStdString()));
}

void TranslateOne(QWidget* w) {
    if (w->isWindow() || !w->windowTitle().isEmpty()) {
        w->setWindowTitle(Tr(w->windowTitle()));
    }
    if (!w->toolTip().isEmpty()) {
        w->setToolTip(Tr(w->toolTip()));
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(Tr(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(Tr(button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(Tr(group->title()));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setTabText(i, Tr(tabs->tabText(i)));
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable()) {
        // Items of an editable box keep their texts, as the condition above lets only fixed lists
        // through.
        for (int i = 0; i < combo->count(); ++i) {
            combo->setItemText(i, Tr(combo->itemText(i)));
        }
    }
}

} // namespace

void TranslateWidgetTexts(QWidget* widget) {
    TranslateOne(widget);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        TranslateOne(child);
    }
}

} // namespace ondavera

namespace ondavera {

void TranslateOnFirstPolish(QWidget* widget, const QEvent* event, bool& translated) {
    if (event->type() == QEvent::Polish && !translated) {
        // Set before the work starts, so a further polish event arriving during the translation
        // does not start a second pass.
        translated = true;
        TranslateWidgetTexts(widget);
    }
}

} // namespace ondavera
