#include "gui/framework/config_page.h"

#include "gui/framework/translate_widgets.h"

#include <QEvent>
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
    if (e->type() == QEvent::Polish && !translated_) {
        translated_ = true;
        TranslateWidgetTexts(this);
    }
    return QWidget::event(e);
}

} // namespace ondavera
