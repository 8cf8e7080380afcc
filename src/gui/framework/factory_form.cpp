/*
 * Holds what factory windows share: it stores the instance, hooks translation into event handling,
 * and finds the widget behind a factory object by querying it for IFactoryForm.
 */
#include "gui/framework/factory_form.h"

#include "gui/framework/translate_widgets.h"

namespace ondavera {

TBaseFactoryForm::TBaseFactoryForm(QWidget* owner, IInstanceData* instance)
    : QWidget(owner), instance_(instance) {}

TBaseFactoryForm::~TBaseFactoryForm() = default;

bool TBaseFactoryForm::event(QEvent* e) {
    TranslateOnFirstPolish(this, e, translated_);
    return QWidget::event(e);
}

QWidget* FormOf(const Ref<IInterface>& object) {
    if (auto form = Query<IFactoryForm>(object)) {
        return form->GetForm();
    }
    return nullptr;
}

} // namespace ondavera
