/*
 * Two dialogs manage storages: a list with add, edit and remove, and an editor that collects one
 * storage's fields. The list dialog hands each change to admin_ and then has Fill rebuild the rows
 * from the query admin_ holds. The editor doesn't touch the database itself: values go in through
 * SetFields and come out through Fields, and the list dialog passes them on only after OK. Whether
 * the database offers IOndaveraDBPro is settled once, at construction, and decides whether editing
 * is offered and how Add works.
 */
#include "database/ui/db_storages_form.h"

#include "core/platform/translate.h"
#include "database/ondavera_db_forms.h"
#include "database/ui/db_config_forms.h"
#include "database/ui/db_form_controls.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace ondavera {

using namespace dbforms;

TAdminStoragesEditForm::TAdminStoragesEditForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("AdminStoragesEditForm");
    setWindowTitle(Tr("Edit Storage"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edName_ = NewEdit("edName");
    edDescription_ = NewEdit("edDescription");
    edDefaultLocation_ = NewEdit("edDefaultLocation");
    edOverrideLocation_ = NewEdit("edOverrideLocation");
    auto row = [](QLineEdit* edit, QPushButton* button) {
        auto* line = new QHBoxLayout;
        line->addWidget(edit, 1);
        button->setFixedWidth(28);
        line->addWidget(button);
        return line;
    };
    QPushButton* btnSelectLocation = NewButton("btnSelectLocation", "...");
    QPushButton* btnSelectOverride = NewButton("btnSelectOverride", "...");
    form->addRow(Tr("Name:"), edName_);
    form->addRow(Tr("Description:"), edDescription_);
    form->addRow(Tr("Default location:"), row(edDefaultLocation_, btnSelectLocation));
    form->addRow(Tr("Local Folder:"), row(edOverrideLocation_, btnSelectOverride));
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk_ = NewButton("btnOk", "OK");
    btnOk_->setDefault(true);
    QPushButton* btnCancel = NewButton("btnCancel", "Cancel");
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    resize(460, 180);
    connect(btnOk_, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Only the two location edits re-evaluate OK; typing in the name or description alone leaves
    // the button as it was.
    connect(edDefaultLocation_, &QLineEdit::textChanged, this,
            Guarded("edDefaultLocationChange", [this](const QString&) { Changed(); }));
    connect(edOverrideLocation_, &QLineEdit::textChanged, this,
            Guarded("edDefaultLocationChange", [this](const QString&) { Changed(); }));
    connect(btnSelectLocation, &QPushButton::clicked, this, Guarded("btnSelectLocationClick", [this](bool) {
                const std::string folder =
                    PickFolder(this, Translate("Default location"), edDefaultLocation_->text().toStdString());
                if (!folder.empty()) {
                    // The whole set of current edits goes through ChooseDefaultLocation and back,
                    // so whatever it changes besides the default location also reaches the dialog.
                    // An empty result from the picker leaves the edits alone.
                    TStorageFields fields = Fields();
                    fields.ChooseDefaultLocation(folder);
                    SetFields(fields);
                }
            }));
    connect(btnSelectOverride, &QPushButton::clicked, this, Guarded("btnSelectOverrideLocationClick", [this](bool) {
                const std::string folder =
                    PickFolder(this, Translate("Local folder"), Fields().OverridePickerStart());
                if (!folder.empty()) {
                    edOverrideLocation_->setText(Q(folder));
                }
            }));
    // No textChanged has fired yet, so OK gets its first state for the empty fields here.
    Changed();
}

TStorageFields TAdminStoragesEditForm::Fields() const {
    TStorageFields fields;
    fields.Name = edName_->text().toStdString();
    fields.Description = edDescription_->text().toStdString();
    fields.DefaultLocation = edDefaultLocation_->text().toStdString();
    fields.OverrideLocation = edOverrideLocation_->text().toStdString();
    return fields;
}

// The locations are set after the name and description because their textChanged runs Changed,
// which reads all four edits. The last such call therefore sees the complete new set. Qt emits no
// signal for a text that stays the same.
void TAdminStoragesEditForm::SetFields(const TStorageFields& fields) {
    edName_->setText(Q(fields.Name));
    edDescription_->setText(Q(fields.Description));
    edDefaultLocation_->setText(Q(fields.DefaultLocation));
    edOverrideLocation_->setText(Q(fields.OverrideLocation));
}

void TAdminStoragesEditForm::Changed() {
    btnOk_->setEnabled(Fields().Acceptable());
}

// The parameter is moved into database_ first, so server_ and admin_ must read the member, not the
// parameter. This relies on the header declaring database_ before both of them.
TDBAdminStoragesForm::TDBAdminStoragesForm(QWidget* owner, Ref<IOndaveraDB> database, IInstanceData* instance)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), database_(std::move(database)),
      server_(static_cast<bool>(Query<IOndaveraDBPro>(database_))), admin_(instance, database_, *this) {
    setObjectName("DBAdminStoragesForm");
    setWindowTitle(Tr("Manage Storages"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget;
    list_->setObjectName("lvStorages");
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({Tr("Name"), Tr("Description"), Tr("Folder"), Tr("Items")});
    // Name and description are hidden on both forms but still filled, so column numbers match
    // those of the query model, and column 0 can carry the row's storage index. The folder column
    // takes the spare width; the last column would stretch as well if that weren't switched off.
    list_->setColumnHidden(0, true);
    list_->setColumnHidden(1, true);
    list_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    list_->header()->setStretchLastSection(false);
    layout->addWidget(list_, 1);
    auto* pnlBottom = new QHBoxLayout;
    QPushButton* btnAdd = NewButton("btnAdd", "Add...");
    QPushButton* btnRemove = NewButton("btnRemove", "Remove");
    pnlBottom->addWidget(btnAdd);
    pnlBottom->addWidget(btnRemove);
    if (server_) {
        QPushButton* btnEdit = NewButton("btnEdit", "Edit...");
        pnlBottom->addWidget(btnEdit);
        connect(btnEdit, &QPushButton::clicked, this, Guarded("btnEditClick", [this](bool) { Edit(); }));
        connect(list_, &QTreeWidget::itemDoubleClicked, this,
                Guarded("lvStoragesDblClick", [this](QTreeWidgetItem*, int) { Edit(); }));
    }
    pnlBottom->addStretch();
    QPushButton* btnClose = NewButton("btnClose", "Close");
    pnlBottom->addWidget(btnClose);
    layout->addLayout(pnlBottom);
    connect(btnAdd, &QPushButton::clicked, this, Guarded("btnAddClick", [this](bool) { Add(); }));
    connect(btnRemove, &QPushButton::clicked, this, Guarded("btnRemoveClick", [this](bool) { Remove(); }));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    resize(520, 340);
    // Fill only reads rows already fetched, so the query has to run before it.
    admin_.List().RunQuery();
    Fill();
}

// Rebuilds all rows and focuses the first, so an earlier selection is lost. Clearing deletes the
// old items; no item pointer may be kept across this call.
void TDBAdminStoragesForm::Fill() {
    list_->clear();
    const TDBStorageQueryModel& rows = admin_.List();
    for (int display = 0; display < rows.RowCount(); ++display) {
        auto* item = new QTreeWidgetItem(list_);
        for (int column = 0; column < 4; ++column) {
            item->setText(column, Q(rows.CellText(display, column)));
        }
        // CellText takes the display position, but the key needs the model row behind it, hence
        // RowAt. A key "12" is stored as 12; text that doesn't start with a number becomes 0,
        // which FocusedIndex's callers treat as no row.
        item->setData(0, Qt::UserRole, std::atoi(rows.GetRowKey(rows.RowAt(display)).c_str()));
    }
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
    }
}

int TDBAdminStoragesForm::FocusedIndex() const {
    const QTreeWidgetItem* item = list_->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

// The list is rebuilt only when admin_ reports success; otherwise the rows and the focus stay as
// they are.
void TDBAdminStoragesForm::Remove() {
    const int index = FocusedIndex();
    if (index != 0 && admin_.Remove(index)) {
        Fill();
    }
}

// Without the server interface a storage is just a picked folder, and an empty path means nothing
// was chosen. With it, the editor opens with empty fields and its values are used only on OK.
void TDBAdminStoragesForm::Add() {
    if (!server_) {
        const std::string folder = PickFolder(this, Translate("Add folder"), {});
        if (!folder.empty()) {
            admin_.AddFolder(folder);
            Fill();
        }
        return;
    }
    TAdminStoragesEditForm edit(this);
    edit.setWindowTitle(Tr("Add Storage"));
    if (edit.exec() == QDialog::Accepted) {
        admin_.Add(edit.Fields());
        Fill();
    }
}

// The index is tested before Read, so no lookup happens without a focused row. The same index is
// used again after the editor closes, and a failed Read ends the edit before a dialog opens.
void TDBAdminStoragesForm::Edit() {
    const int index = FocusedIndex();
    TStorageFields fields;
    if (index == 0 || !admin_.Read(index, fields)) {
        return;
    }
    TAdminStoragesEditForm edit(this);
    edit.SetFields(fields);
    if (edit.exec() == QDialog::Accepted) {
        admin_.Edit(index, edit.Fields());
        Fill();
    }
}

void TDBAdminStoragesForm::ShowMessage(const std::string& text) {
    QMessageBox::information(this, windowTitle(), Q(text));
}

} // namespace ondavera
