/*
 * Lets the user move and size the main window's placed objects by number. Choosing a row copies
 * the control's geometry into four fields, each an edit paired with an up-down that holds the
 * valid number. A click on an arrow or a finished edit travels the other way, through the up-down
 * into the control itself, so changes show at once. Nothing reaches the configuration until Save,
 * and Reset reads the geometry back from there. The object list belongs to the main window and
 * must outlive this form.
 */
#include "gui/layout/layout_designer.h"

#include "core/instance/instance.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "gui/framework/application.h"
#include "gui/layout/layout_rules.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ondavera {

namespace {

// Upper end of all four fields: a typed 6000 becomes 5000, and a negative number becomes 0.
constexpr int PositionLimit = 5000;

QString Tr(const char* text) {
    return QString::fromStdString(Translate(text));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TUpDown

TUpDown::TUpDown(QWidget* parent, QLineEdit* iAssociate) : QWidget(parent), associate_(iAssociate) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    btnUp = new QToolButton(this);
    btnUp->setArrowType(Qt::UpArrow);
    // A held button keeps clicking, and each repeat steps the position and calls OnClick again.
    btnUp->setAutoRepeat(true);
    btnDown = new QToolButton(this);
    btnDown->setArrowType(Qt::DownArrow);
    btnDown->setAutoRepeat(true);
    for (QToolButton* b : {btnUp, btnDown}) {
        b->setFixedSize(16, 11);
        layout->addWidget(b);
    }
    connect(btnUp, &QToolButton::clicked, this, Guarded("Layout Designer", [this](auto&&...) { Click(true); }));
    connect(btnDown, &QToolButton::clicked, this, Guarded("Layout Designer", [this](auto&&...) { Click(false); }));
    SetPosition(0);
}

void TUpDown::SetRange(int iMin, int iMax) {
    min_ = iMin;
    // A maximum below the minimum is raised to it, because std::clamp needs ordered bounds;
    // SetRange(10, 5) leaves 10 as the only position.
    max_ = std::max(iMin, iMax);
    SetPosition(position_);
}

// Does not call OnClick, so code can show a number without moving an object. The edit is rewritten
// even when the position stays the same, which replaces typed text such as "6000" with the clamped
// value.
void TUpDown::SetPosition(int iPosition) {
    position_ = std::clamp(iPosition, min_, max_);
    if (associate_) {
        associate_->setText(QString::number(position_));
    }
}

void TUpDown::Click(bool iUp) {
    // At the end of the range the position stays put, yet OnClick still runs.
    SetPosition(position_ + (iUp ? 1 : -1));
    if (OnClick) {
        OnClick();
    }
}

// ---------------------------------------------------------------------------------------------
// TLayoutDesignerForm

TLayoutDesignerForm::TLayoutDesignerForm(QWidget* AOwner, TLayoutObjects* iObjects, IInstanceData* iInstance)
    : QWidget(AOwner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint | Qt::WindowStaysOnTopHint),
      objects_(iObjects), instance_(iInstance) {
    setObjectName("LayoutDesignerForm");
    setWindowTitle(Tr("Layout Designer"));
    auto* main = new QVBoxLayout(this);
    auto* caption = new QLabel(Tr("Objects"), this);
    main->addWidget(caption);
    lbObjects = new QListWidget(this);
    lbObjects->setObjectName("lbObjects");
    caption->setBuddy(lbObjects);
    main->addWidget(lbObjects, 1);

    gbPosition = new QGroupBox(Tr("Position and Size"), this);
    gbPosition->setObjectName("gbPosition");
    auto* grid = new QGridLayout(gbPosition);
    // Each row carries the addresses of the members to fill, so one loop can build and wire all
    // four fields. ApplyUpDown later tells the up-downs apart by these members.
    struct Row {
        const char* caption;
        const char* edit;
        const char* upDown;
        QLineEdit** edField;
        TUpDown** udField;
    } rows[] = {
        {"Left:", "edLeft", "udLeft", &edLeft, &udLeft},
        {"Top:", "edTop", "udTop", &edTop, &udTop},
        {"Width:", "edWidth", "udWidth", &edWidth, &udWidth},
        {"Height:", "edHeight", "udHeight", &edHeight, &udHeight},
    };
    int row = 0;
    for (const Row& r : rows) {
        auto* label = new QLabel(Tr(r.caption), gbPosition);
        auto* edit = new QLineEdit(gbPosition);
        edit->setObjectName(r.edit);
        auto* upDown = new TUpDown(gbPosition, edit);
        upDown->setObjectName(r.upDown);
        upDown->SetRange(0, PositionLimit);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(upDown, row, 2);
        *r.edField = edit;
        *r.udField = upDown;
        upDown->OnClick = [this, upDown] { ApplyUpDown(upDown); };
        // Return, Tab or a click elsewhere: a typed value counts as soon as the field is left.
        connect(edit, &QLineEdit::editingFinished, this,
                Guarded("Layout Designer", [this, edit, upDown](auto&&...) { EditEntered(edit, upDown); }));
        ++row;
    }
    main->addWidget(gbPosition);

    auto* buttons = new QHBoxLayout();
    btnSave = new QPushButton(Tr("Save"), this);
    btnSave->setObjectName("btnSave");
    btnReset = new QPushButton(Tr("Reset"), this);
    btnReset->setObjectName("btnReset");
    buttons->addWidget(btnSave);
    buttons->addWidget(btnReset);
    main->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, Guarded("Save", [this](auto&&...) { Save(); }));
    connect(btnReset, &QPushButton::clicked, this, Guarded("Reset", [this](auto&&...) { Reset(); }));

    // Row n stands for entry n of the list, which is how Selected() finds the control. The rows
    // are built only here, so the order of the entries must not change afterwards.
    for (const TLayoutObject& object : *objects_) {
        lbObjects->addItem(QString::fromStdString(object.Name));
    }
    connect(lbObjects, &QListWidget::currentRowChanged, this,
            Guarded("Layout Designer", [this](auto&&...) { ShowSelected(); }));
    resize(220, 380);
}

// Null when no row is chosen (the current row is then -1), when the row lies beyond the list, or
// when the control has been destroyed and its QPointer has cleared itself.
QWidget* TLayoutDesignerForm::Selected() const {
    const int row = lbObjects->currentRow();
    if (row < 0 || row >= static_cast<int>(objects_->size())) {
        return nullptr;
    }
    return (*objects_)[static_cast<std::size_t>(row)].Control;
}

void TLayoutDesignerForm::ShowSelected() {
    QWidget* control = Selected();
    if (!control) {
        return;
    }
    // The fields show clamped numbers while the control stays where it is: one at x = -10 shows 0
    // but is not moved.
    udLeft->SetPosition(control->x());
    udTop->SetPosition(control->y());
    udWidth->SetPosition(control->width());
    udHeight->SetPosition(control->height());
}

void TLayoutDesignerForm::ApplyUpDown(TUpDown* iUpDown) {
    QWidget* control = Selected();
    if (!control) {
        return;
    }
    // Starts from the live geometry and changes one value, so the other three survive even where
    // their fields show a clamped number. moveLeft and moveTop keep the size: 100, 50, 200 x 80
    // with a new left of 120 becomes 120, 50, 200 x 80.
    QRect r = control->geometry();
    const int value = iUpDown->Position();
    if (iUpDown == udLeft) {
        r.moveLeft(value);
    } else if (iUpDown == udTop) {
        r.moveTop(value);
    } else if (iUpDown == udWidth) {
        r.setWidth(value);
    } else {
        r.setHeight(value);
    }
    control->setGeometry(r);
}

void TLayoutDesignerForm::EditEntered(QLineEdit* iEdit, TUpDown* iUpDown) {
    if (!Selected()) {
        return;
    }
    bool ok = false;
    const int value = iEdit->text().trimmed().toInt(&ok);
    if (!ok) {
        // Text that is not a whole number changes neither the position nor the object, and it
        // stays in the edit.
        return;
    }
    // The position is set first because ApplyUpDown takes its value from the up-down, already
    // clamped, and not from the edit.
    iUpDown->SetPosition(value);
    ApplyUpDown(iUpDown);
}

void TLayoutDesignerForm::ApplyPendingEdits() {
    const std::pair<QLineEdit*, TUpDown*> fields[] = {
        {edLeft, udLeft}, {edTop, udTop}, {edWidth, udWidth}, {edHeight, udHeight}};
    for (const auto& [edit, upDown] : fields) {
        // Only fields whose text differs from the held position are applied, for example "250"
        // over a position of 200. Applying the rest as well would move an object at x = -10, shown
        // as 0, merely because it was saved.
        if (edit->text().trimmed() != QString::number(upDown->Position())) {
            EditEntered(edit, upDown);
        }
    }
}

void TLayoutDesignerForm::Save() {
    // A value still being typed (Save reached by a key, say) is saved as it is shown.
    ApplyPendingEdits();
    Ref<IConfiguration> config = instance_->GetConfig();
    for (const TLayoutObject& object : *objects_) {
        // The entry of a destroyed control is skipped, so its section is not written.
        if (QWidget* control = object.Control) {
            const QRect g = control->geometry();
            WriteLayoutRect(*config, object.Name, {g.x(), g.y(), g.width(), g.height()});
        }
    }
    // On disk when the button comes up.
    config->Flush();
}

void TLayoutDesignerForm::Reset() {
    Ref<IConfiguration> config = instance_->GetConfig();
    for (const TLayoutObject& object : *objects_) {
        if (QWidget* control = object.Control) {
            control->setGeometry(StoredLayoutRect(*config, object.Name, *control));
        }
    }
    // Moving the controls does not update the fields, so the chosen object's numbers are loaded
    // again; this also discards unfinished typing while a row is chosen.
    ShowSelected();
}

} // namespace ondavera
