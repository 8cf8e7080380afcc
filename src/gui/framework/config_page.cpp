#include "gui/framework/config_page.h"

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

bool TBaseConfigPageForm::event(QEvent* e) {
    TranslateOnFirstPolish(this, e, translated_);
    return QWidget::event(e);
}

} // namespace ondavera
