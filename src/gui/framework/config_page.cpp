/*
 * Builds a configuration page as a bare widget with an inner panel that fills it without margins,
 * hooks the translation of its texts into event handling, and looks through an instance's module
 * list for a given identifier.
 */
#include "gui/framework/config_page.h"

#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "gui/framework/translate_widgets.h"

#include <QVBoxLayout>

namespace ondavera {

TBaseConfigPageForm::TBaseConfigPageForm(QWidget* owner, IInstanceData* instance)
    : QWidget(owner), instance_(instance), pnlMain_(new QWidget(this)) {
    pnlMain_->setObjectName("pnlMain");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pnlMain_);
}

TBaseConfigPageForm::~TBaseConfigPageForm() = default;

bool ModuleLoaded(IInstanceData& instance, const std::string& id) {
    Ref<IModuleList> modules = instance.GetModules();
    // The list is tested on each pass, so an instance without one simply reports false.
    for (int i = 0; modules && i < modules->GetCount(); ++i) {
        if (modules->GetItem(i)->GetID() == id) {
            return true;
        }
    }
    return false;
}

bool TBaseConfigPageForm::event(QEvent* e) {
    TranslateOnFirstPolish(this, e, translated_);
    return QWidget::event(e);
}

} // namespace ondavera
