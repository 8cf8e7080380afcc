/*
 * Builds the shell shared by the configuration dialogs: a main panel for a derived form's controls
 * above a strip with OK and Cancel. The adapter creates a form through its stored function and
 * either runs it modally, reporting whether it was accepted, or hands it out embedded in an owner.
 * In the modal case OK leads through Validate and Apply to accept(). An embedded form has no
 * visible buttons, so its host has to call Apply itself.
 */
#include "dialogs/framework/config_form.h"

#include "gui/framework/application.h"
#include "gui/framework/translate_widgets.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ondavera {

namespace {

constexpr Qt::WindowFlags DialogFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

} // namespace

TBaseConfigForm::TBaseConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : QDialog(owner, DialogFlags), instance_(instance), obj_(object), pnlMain_(new QWidget(this)),
      pnlButtons_(new QWidget(this)), btnOk_(new QPushButton("OK", pnlButtons_)),
      btnCancel_(new QPushButton("Cancel", pnlButtons_)) {
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    pnlMain_->setObjectName("pnlMain");
    pnlButtons_->setObjectName("pnlButtons");
    btnOk_->setObjectName("btnOk");
    btnCancel_->setObjectName("btnCancel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlMain_, 1);
    layout->addWidget(pnlButtons_);
    pnlButtons_->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(pnlButtons_);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch();
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel_);
    btnOk_->setDefault(true);
    btnOk_->setAutoDefault(true);
    // With auto-default on, a focused Cancel would take over Enter; this way Enter keeps pressing
    // OK.
    btnCancel_->setAutoDefault(false);
    // The lambda calls the virtual OkClicked, so a derived form's override is the one that runs.
    connect(btnOk_, &QPushButton::clicked, this, [this](bool) { OkClicked(); });
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

TBaseConfigForm::~TBaseConfigForm() = default;

bool TBaseConfigForm::event(QEvent* e) {
    TranslateOnFirstPolish(this, e, translated_);
    return QDialog::event(e);
}

void TBaseConfigForm::SetEmbedded(bool iValue) {
    embedded_ = iValue;
    // Read before the flags change, because afterwards isVisible() would report false and the form
    // would stay hidden.
    const bool visible = isVisible();
    pnlButtons_->setVisible(!iValue);
    setWindowFlags(iValue ? Qt::Widget | Qt::FramelessWindowHint : DialogFlags);
    // Changing the flags hides the widget.
    if (visible) {
        show();
    }
}

void TBaseConfigForm::reject() {
    // Escape also arrives here; passing it on would hide the form inside its host page.
    if (!embedded_) {
        QDialog::reject();
    }
}

void TBaseConfigForm::Validate(bool&) {}

void TBaseConfigForm::OkClicked() {
    RunGuarded("OK", [this] {
        try {
            bool ok = true;
            Validate(ok);
            if (!ok) {
                return;
            }
            // An exception from Apply skips accept(), so the dialog does not close over settings
            // that were not fully stored.
            Apply();
            accept();
        } catch (const EAbort&) {
            // Whoever aborted has told the user; the dialog stays open.
        }
    });
}

TConfigFormAdapter::TConfigFormAdapter(TCreate create, TPriority priority)
    : create_(std::move(create)), priority_(priority) {}

Ref<IInterface> TConfigFormAdapter::CreateInstance(IInstanceData*) {
    // A form needs the object it edits, and this signature has no place for one.
    throw EOndavera("Use ConfigureObject.");
}

Ref<IInterface> TConfigFormAdapter::CreateInstanceWithParameters(IInstanceData*, const TVariantArray&) {
    throw EOndavera("Use ConfigureObject.");
}

int TConfigFormAdapter::GetPriority(const Ref<IInterface>& iObject) {
    return priority_(iObject);
}

bool TConfigFormAdapter::ConfigureObject(IInstanceData* iInstance, const Ref<IInterface>& iObject) {
    // Freed on every path, also when showing it raises.
    std::unique_ptr<TBaseConfigForm> form(create_(nullptr, iInstance, iObject));
    // Blocks until the dialog closes; Cancel, Escape and the close button give false.
    return form->exec() == QDialog::Accepted;
}

TBaseConfigForm* TConfigFormAdapter::CreateEmbedded(QWidget* owner, IInstanceData* iInstance,
                                                    const Ref<IInterface>& iObject) {
    TBaseConfigForm* form = create_(owner, iInstance, iObject);
    form->SetEmbedded(true);
    return form;
}

} // namespace ondavera
