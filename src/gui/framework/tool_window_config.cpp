/*
 * Builds the dialog that edits the settings common to tool windows, fills it from one window and
 * writes the values back on OK. The constructor creates the controls, translates their texts,
 * loads the window's values and connects the buttons, in that order. Until OK runs
 * ApplyToToolWindow the edits live only in the controls and in swatch_, so Cancel has nothing to
 * undo. The dialog keeps a plain pointer to the tool window, which must outlive its use here.
 */
#include "gui/framework/tool_window_config.h"

#include "gui/framework/application.h"
#include "gui/framework/tool_window.h"
#include "gui/framework/translate_widgets.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ondavera {

TBaseToolWindowConfigForm::TBaseToolWindowConfigForm(QWidget* owner, TBaseToolWindowForm* iToolWindow,
                                                     IInstanceData* iInstance)
    : QDialog(owner), toolWindow_(iToolWindow), instance_(iInstance) {
    auto* root = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    root->addWidget(tabs_);
    // Made without a parent, like the group boxes and controls below: the tab widget and the
    // layouts take them into the dialog's widget tree, which frees them.
    auto* advanced = new QWidget;
    tabs_->addTab(advanced, "Advanced");
    auto* page = new QVBoxLayout(advanced);

    auto* gbPosition = new QGroupBox("Position");
    auto* position = new QVBoxLayout(gbPosition);
    cbAlign_ = new QComboBox;
    cbAlign_->setObjectName("cbAlign");
    // The order matters: index 0 is read and written as twaTop and index 1 as twaBottom.
    cbAlign_->addItems({"Top", "Bottom"});
    position->addWidget(cbAlign_);
    cbAutoHide_ = new QCheckBox("Automatically hide or minimize");
    cbAutoHide_->setObjectName("cbAutoHide");
    position->addWidget(cbAutoHide_);
    page->addWidget(gbPosition);

    auto* gbBorder = new QGroupBox("Border");
    auto* border = new QHBoxLayout(gbBorder);
    // The edit and its up-down: typed text that parses as a number moves the value there.
    edBorderWidth_ = new QSpinBox;
    edBorderWidth_->setObjectName("edBorderWidth");
    // setValue clamps to this range: a window with a border of 150 is shown as 100, and OK then
    // writes 100.
    edBorderWidth_->setRange(0, 100);
    border->addWidget(edBorderWidth_);
    shBorderColor_ = new QFrame;
    shBorderColor_->setObjectName("shBorderColor");
    shBorderColor_->setFrameShape(QFrame::Box);
    shBorderColor_->setMinimumSize(40, 20);
    // The swatch shows its colour as the Window role of its palette, which is painted only with
    // the background filled.
    shBorderColor_->setAutoFillBackground(true);
    border->addWidget(shBorderColor_);
    auto* btnSelect = new QPushButton("Select...");
    btnSelect->setObjectName("btnSelectBorderColor");
    border->addWidget(btnSelect);
    border->addStretch();
    page->addWidget(gbBorder);

    gbRemoteControl_ = new QGroupBox("Remote Control");
    gbRemoteControl_->setObjectName("gbRemoteControl");
    auto* remote = new QFormLayout(gbRemoteControl_);
    edRemoteID_ = new QLineEdit;
    edRemoteID_->setObjectName("edRemoteID");
    remote->addRow("Remote ID:", edRemoteID_);
    page->addWidget(gbRemoteControl_);
    page->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* btnOk = new QPushButton("OK");
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    auto* btnCancel = new QPushButton("Cancel");
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);

    setWindowTitle("Configure Screen Object");
    // Runs once the fixed texts are in place and before the window's own values are filled in.
    TranslateWidgetTexts(this);
    // The class's own description, not the window's caption, which derived windows extend.
    setWindowTitle(QString::fromStdString(toolWindow_->FormClassDescription()));

    const TToolWindowCapabilities caps = toolWindow_->GetCapabilities();
    // Anything but twaBottom shows as "Top", so OK turns twaNone into twaTop.
    cbAlign_->setCurrentIndex(toolWindow_->GetAlign() == twaBottom ? 1 : 0);
    // Without the capability the box is unchecked and disabled; ApplyToToolWindow then skips it,
    // so the window's flag is not overwritten.
    cbAutoHide_->setChecked(caps.Contains(twcAutoHide) && toolWindow_->GetAutoHide());
    cbAutoHide_->setEnabled(caps.Contains(twcAutoHide));
    // Filled even when the group is hidden, because ApplyToToolWindow writes the identifier back
    // in either case.
    edRemoteID_->setText(QString::fromStdString(toolWindow_->GetRemoteID()));
    gbRemoteControl_->setVisible(caps.Contains(twcRemoteControl));
    edBorderWidth_->setValue(toolWindow_->GetBorderWidth());
    SetSwatch(toolWindow_->GetBorderColor());

    // A chosen colour changes only the swatch; a cancelled choice leaves the earlier one.
    connect(btnSelect, &QPushButton::clicked, this, Guarded("Select...", [this](bool) {
                if (auto color = ChooseColor(swatch_)) {
                    SetSwatch(*color);
                }
            }));
    // The call is virtual and made at click time, so a derived dialog's extension runs too, before
    // the dialog closes.
    connect(btnOk, &QPushButton::clicked, this, Guarded("OK", [this](bool) {
                ApplyToToolWindow();
                accept();
            }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TBaseToolWindowConfigForm::~TBaseToolWindowConfigForm() = default;

void TBaseToolWindowConfigForm::ApplyToToolWindow() {
    toolWindow_->SetAlign(cbAlign_->currentIndex() == 1 ? twaBottom : twaTop);
    if (toolWindow_->GetCapabilities().Contains(twcAutoHide)) {
        toolWindow_->SetAutoHide(cbAutoHide_->isChecked());
    }
    // Takes in text still being typed, so that value() below matches what the edit shows.
    edBorderWidth_->interpretText();
    toolWindow_->SetBorderWidth(edBorderWidth_->value());
    toolWindow_->SetBorderColor(swatch_);
    toolWindow_->SetRemoteID(edRemoteID_->text().toStdString());
}

std::optional<QColor> TBaseToolWindowConfigForm::ChooseColor(const QColor& initial) {
    const QColor color = QColorDialog::getColor(initial, this);
    // getColor answers an invalid colour when the user cancels.
    if (!color.isValid()) {
        return std::nullopt;
    }
    return color;
}

// swatch_ holds the value that is applied later; the frame's palette only displays it, so both
// change together here.
void TBaseToolWindowConfigForm::SetSwatch(const QColor& color) {
    swatch_ = color;
    QPalette p = shBorderColor_->palette();
    p.setColor(QPalette::Window, color);
    shBorderColor_->setPalette(p);
}

} // namespace ondavera
