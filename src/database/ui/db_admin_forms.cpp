/*
 * Builds the Qt windows of the database administration: hour templates, their weekly assignment, a
 * small scheduler, a week overview for choosing a playlist, and the synchronisation of a storage
 * with the database. A form passes the user's actions to a model object it owns (such as editor_,
 * admin_, grid_ or sync_) and then redraws itself from that model, so rows and cells must keep the
 * model's order. Filling widgets raises the same signals as a user's click, which is why flags
 * such as filling_, showing_ and updating_ mark changes made by code. Scheduling, importing and
 * deleting run inside a button's handler and let events through by a callback, so other handlers
 * can run in the middle of them.
 */
#include "database/ui/db_admin_forms.h"

#include "core/instance/instance_data.h"
#include "core/lists/strings.h"
#include "core/platform/translate.h"
#include "core/text/datetime.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "database/db_template.h"
#include "database/ui/db_form_controls.h"
#include "dialogs/framework/message_dialog.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/qt_text.h"
#include "gui/lists/text_playlist_view.h"
#include "playlist/playlists/playlist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace ondavera {

using namespace dbforms;

namespace {

// Naming the hints explicitly replaces Qt's default set for dialogs, so the windows ask for a
// title and a close button and for no others.
constexpr Qt::WindowFlags DialogFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// The time of day is lost here: 18:00 on a given day yields the same QDate as its midnight.
QDate ToQDate(TDateTime value) {
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    return QDate(year, month, day);
}

// The counterpart of ToQDate. The value is built from year, month and day alone, so a date taken
// from a picker carries no time of day.
TDateTime FromQDate(const QDate& date) {
    return EncodeDate(date.year(), date.month(), date.day());
}

// Cancel is wired here, but OK is not: the caller gets the button through the ok parameter and
// connects it, because some forms must save or check first. The returned layout has no parent yet,
// so the caller has to add it to a layout, which then owns it and reparents the buttons.
QHBoxLayout* OkCancel(QDialog* dialog, QPushButton** ok) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    *ok = NewButton("btnOk", "OK");
    (*ok)->setDefault(true);
    QPushButton* cancel = NewButton("btnCancel", "Cancel");
    buttons->addWidget(*ok);
    buttons->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

// The folder chooser's entries, indented by depth; answers the folder of each entry.
std::vector<int> FillFolderCombo(QComboBox* combo, const std::vector<TFolderChooserEntry>& entries, int selected) {
    // Entry i of this list belongs to entry i of the combo box. Both grow in the same loop, so a
    // caller can turn currentIndex() into a folder; sorting or filtering the combo box afterwards
    // would break that.
    std::vector<int> folders;
    combo->clear();
    for (const TFolderChooserEntry& entry : entries) {
        // Four spaces for each level of depth: an entry with Indent 2 starts after eight spaces.
        combo->addItem(QString(entry.Indent * 4, ' ') + Q(entry.Caption));
        folders.push_back(entry.Folder);
    }
    // The selection is set last because adding the first entry to an empty combo box makes it
    // current. A value of -1 undoes that and leaves nothing chosen.
    combo->setCurrentIndex(selected);
    return folders;
}

} // namespace

// The answer is the position of the pressed button in the list given, so 0 is "Yes". Whatever else
// comes back counts as a refusal.
bool TDialogPrompts::Confirm(const std::string& text) {
    return MessageDlgEx(text, mtConfirmation, "", {Translate("Yes"), Translate("No")}, 0, 1) == 0;
}

// The box is modal and takes its title from the owning form. The call returns once the user has
// closed it, and until then a nested event loop runs, so timers and queued calls still arrive.
void TDialogPrompts::ShowMessage(const std::string& text) {
    QMessageBox::information(owner_, owner_->windowTitle(), Q(text));
}

// ---- template editor

TDBAdminTemplateEditForm::TDBAdminTemplateEditForm(QWidget* owner, Ref<IDBTemplate> edited,
                                                   Ref<IOndaveraDB> database, IInstanceData* instance)
    : QDialog(owner, DialogFlags), edited_(edited), editor_(instance, std::move(database), edited), prompts_(this) {
    setObjectName("DBAdminTemplateEditForm");
    setWindowTitle(Tr("Edit Hour Template"));
    auto* layout = new QVBoxLayout(this);
    auto* general = new QGroupBox(Tr("General"));
    auto* form = new QFormLayout(general);
    edName_ = NewEdit("edName");
    memDescription_ = new QTextEdit;
    memDescription_->setObjectName("memDescription");
    // Ok() reads this field as plain text, so formatting in pasted text is dropped on entry rather
    // than shown and then lost.
    memDescription_->setAcceptRichText(false);
    memDescription_->setFixedHeight(60);
    form->addRow(Tr("Name:"), edName_);
    form->addRow(Tr("Description:"), memDescription_);
    layout->addWidget(general);
    auto* items = new QGroupBox(Tr("Items"));
    auto* itemsLayout = new QVBoxLayout(items);
    auto* tbItems = new QToolBar;
    tbItems->setObjectName("tbItems");
    tbItems->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* add = tbItems->addAction(Tr("Add"));
    add->setObjectName("acItemAdd");
    QAction* remove = tbItems->addAction(Tr("Remove"));
    remove->setObjectName("acItemRemove");
    itemsLayout->addWidget(tbItems);
    slots_ = new QTreeWidget;
    slots_->setObjectName("pnlTemplateTree");
    slots_->setRootIsDecorated(false);
    slots_->setHeaderHidden(true);
    slots_->setColumnCount(3);
    slots_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With the last column no longer stretched, the folder column (1) takes the spare width, while
    // the number column and the check box column keep their 30 and 70 pixels.
    slots_->header()->setStretchLastSection(false);
    slots_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    slots_->setColumnWidth(0, 30);
    slots_->setColumnWidth(2, 70);
    itemsLayout->addWidget(slots_, 1);
    layout->addWidget(items, 1);
    QPushButton* btnOk = nullptr;
    layout->addLayout(OkCancel(this, &btnOk));
    resize(480, 420);

    connect(add, &QAction::triggered, this, Guarded("acItemAddExecute", [this](bool) { AddSlot(); }));
    connect(remove, &QAction::triggered, this, Guarded("acItemRemoveExecute", [this](bool) { RemoveSlots(); }));
    connect(slots_, &QTreeWidget::itemSelectionChanged, this, [this, remove] {
        remove->setEnabled(!slots_->selectedItems().isEmpty());
    });
    connect(slots_, &QTreeWidget::itemChanged, this, Guarded("vstChecked", [this](QTreeWidgetItem* item, int column) {
                // itemChanged also reports changes made by code. Those of Fill() are masked by
                // filling_, and the folder text written by EndEdit() arrives with column 1, so
                // what reaches the editor is a tick set or cleared in column 2.
                if (!filling_ && column == 2) {
                    editor_.SetFixed(slots_->indexOfTopLevelItem(item), item->checkState(2) == Qt::Checked);
                }
            }));
    // A clicked slot opens its folder chooser once the click is over.
    connect(slots_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
        // Clearing and refilling the tree moves the current item as well, possibly to none.
        // Neither may open a chooser.
        if (filling_ || !current) {
            return;
        }
        // The row number is kept instead of the item, because the tree may be refilled before the
        // timer fires and the item would then be gone. BeginEdit() checks the number again when it
        // is used.
        const int row = slots_->indexOfTopLevelItem(current);
        QTimer::singleShot(0, this, [this, row] { RunGuarded("vstEdit", [this, row] { BeginEdit(row); }); });
    });
    connect(btnOk, &QPushButton::clicked, this, Guarded("btnOkClick", [this](bool) { Ok(); }));
    // No selection change has been signalled yet, so the button's first state is set by hand.
    remove->setEnabled(false);
    edName_->setText(Q(edited_->GetName()));
    memDescription_->setPlainText(Q(edited_->GetDescription()));
    Fill();
}

// Rebuilds the tree from editor_, row by row, so that a tree row and an editor row share one
// index; the other methods rely on this when they pass row numbers. Selection and current item are
// lost. AddSlot() and RemoveSlots() close an open folder chooser first, because clear() takes the
// row away from under it.
void TDBAdminTemplateEditForm::Fill() {
    filling_ = true;
    slots_->clear();
    for (int row = 0; row < editor_.RowCount(); ++row) {
        auto* item = new QTreeWidgetItem(slots_);
        item->setText(0, Q(editor_.CellText(row, 0)));
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(1, Q(editor_.CellText(row, 1)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a check box only when the item has a check state, so the state is set for slots
        // that are not fixed too.
        item->setCheckState(2, editor_.Fixed(row) ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

// The open chooser is committed before the refill; otherwise the folder just picked in it would be
// lost with the old row.
void TDBAdminTemplateEditForm::AddSlot() {
    EndEdit(true);
    editor_.AddSlot();
    Fill();
}

// An open chooser is closed without taking over its entry. It has to close before the removal,
// since afterwards editRow_ could point at a different slot or past the end.
void TDBAdminTemplateEditForm::RemoveSlots() {
    EndEdit(false);
    // The rows come in no promised order. They are gathered first and handed over in one call, so
    // the numbers all refer to the list as it was before the removal.
    std::vector<int> rows;
    for (QTreeWidgetItem* item : slots_->selectedItems()) {
        rows.push_back(slots_->indexOfTopLevelItem(item));
    }
    editor_.RemoveSlots(rows);
    Fill();
}

// Puts a folder combo box over column 1 of the given row. The call is delayed by a timer, so the
// row is checked again: with three slots left, a late call for row 3 does nothing. Asking for the
// row already being edited is ignored too, which keeps its open chooser. A chooser on another row
// is committed first, so at most one is open.
void TDBAdminTemplateEditForm::BeginEdit(int row) {
    if (row == editRow_ || row < 0 || row >= editor_.RowCount()) {
        return;
    }
    EndEdit(true);
    QTreeWidgetItem* item = slots_->topLevelItem(row);
    int selected = -1;
    const std::vector<TFolderChooserEntry> entries = editor_.FolderChoices(row, selected);
    chooser_ = new QComboBox;
    chooser_->setObjectName("cbFolder");
    FillFolderCombo(chooser_, entries, selected);
    // The drop-down list may be wider than the cell, which leaves room for deeply indented folder
    // names.
    chooser_->view()->setMinimumWidth(300);
    // chooser_ and editRow_ belong together: they are set here and cleared together in EndEdit(),
    // where -1 stands for no row.
    editRow_ = row;
    // From here on the tree owns the chooser, and it covers the text of the cell until it is
    // removed.
    slots_->setItemWidget(item, 1, chooser_);
    chooser_->setFocus();
    // activated is raised by the user's choice and not by setCurrentIndex(), so filling the box
    // does not end the edit. Picking the entry that is already current does end it.
    connect(chooser_, &QComboBox::activated, this, Guarded("EndEdit", [this](int) { EndEdit(true); }));
    // Escape leaves the folder as it was.
    auto* escape = new QAction(chooser_);
    escape->setShortcut(Qt::Key_Escape);
    // The shortcut works only while the chooser itself has the focus. With the default context it
    // would claim Escape for the whole window, where the key otherwise closes the dialog.
    escape->setShortcutContext(Qt::WidgetShortcut);
    chooser_->addAction(escape);
    connect(escape, &QAction::triggered, this, Guarded("CancelEdit", [this](bool) { EndEdit(false); }));
}

// Closes the folder chooser and, if commit is set, stores its entry first. Without an open chooser
// it does nothing, so callers need not check. The cell text is read back from the editor in both
// cases and shows the new folder or the unchanged one.
void TDBAdminTemplateEditForm::EndEdit(bool commit) {
    if (!chooser_) {
        return;
    }
    // The members are cleared before the editor and the tree are touched, so a further call that
    // arrives during the clean-up finds nothing open and returns at once.
    QComboBox* chooser = chooser_;
    const int row = editRow_;
    chooser_ = nullptr;
    editRow_ = -1;
    if (commit) {
        // The editor gets the position in the list it offered through FolderChoices(), not a
        // folder number. It is -1 when nothing was chosen in the box.
        editor_.EndEdit(row, chooser->currentIndex());
    }
    if (QTreeWidgetItem* item = slots_->topLevelItem(row)) {
        slots_->removeItemWidget(item, 1);
        item->setText(1, Q(editor_.CellText(row, 1)));
    } else {
        // Without its row the tree can no longer be asked to remove the widget. It is deleted
        // later rather than now because this code may be running inside the chooser's own signal.
        chooser->deleteLater();
    }
}

// Commits an open chooser first, so a folder picked just before OK is not missed.
// ApplyTemplateEdit() answers with an empty string when it accepts the name and description.
// Otherwise its text is shown and the dialog stays open with the user's input intact.
void TDBAdminTemplateEditForm::Ok() {
    EndEdit(true);
    const std::string refused =
        ApplyTemplateEdit(*edited_, S(edName_->text()), S(memDescription_->toPlainText()));
    if (!refused.empty()) {
        prompts_.ShowMessage(refused);
        return;
    }
    accept();
}

// ---- template list

TDBAdminTemplatesForm::TDBAdminTemplatesForm(QWidget* owner, Ref<IOndaveraDB> database, IInstanceData* instance)
    : QDialog(owner, DialogFlags), database_(database), instance_(instance), prompts_(this),
      admin_(std::move(database), prompts_) {
    // admin_ is given prompts_, so its questions and messages appear over this window. database_
    // keeps a reference of its own for the editors that RunEditor() opens later.
    setObjectName("DBAdminTemplatesForm");
    setWindowTitle(Tr("Manage Hour Templates"));
    auto* layout = new QHBoxLayout(this);
    lbTemplates_ = new QListWidget;
    lbTemplates_->setObjectName("lbTemplates");
    layout->addWidget(lbTemplates_, 1);
    auto* buttons = new QVBoxLayout;
    btnEdit_ = NewButton("btnEdit", "Edit");
    QPushButton* btnNew = NewButton("btnNew", "New");
    btnDelete_ = NewButton("btnDelete", "Delete");
    QPushButton* btnClose = NewButton("btnClose", "Close");
    buttons->addWidget(btnEdit_);
    buttons->addWidget(btnNew);
    buttons->addWidget(btnDelete_);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    resize(420, 300);
    connect(btnEdit_, &QPushButton::clicked, this, Guarded("btnEditClick", [this](bool) { Edit(); }));
    connect(lbTemplates_, &QListWidget::itemDoubleClicked, this,
            Guarded("btnEditClick", [this](QListWidgetItem*) { Edit(); }));
    connect(btnNew, &QPushButton::clicked, this, Guarded("btnNewClick", [this](bool) { New(); }));
    connect(btnDelete_, &QPushButton::clicked, this, Guarded("btnDeleteClick", [this](bool) { Delete(); }));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbTemplates_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    Fill();
}

// Reads the templates anew and drops the selection, hence the update of the buttons at the end. A
// list position is not a template index, so the index travels with the entry as user data, where
// Edit() and Delete() pick it up.
void TDBAdminTemplatesForm::Fill() {
    lbTemplates_->clear();
    for (const auto& [index, name] : admin_.Templates()) {
        auto* entry = new QListWidgetItem(Q(name), lbTemplates_);
        entry->setData(Qt::UserRole, index);
    }
    UpdateButtons();
}

void TDBAdminTemplatesForm::UpdateButtons() {
    const bool selected = !lbTemplates_->selectedItems().isEmpty();
    btnEdit_->setEnabled(selected);
    btnDelete_->setEnabled(selected);
}

// Runs the editor as a modal dialog and returns only after it has closed. New() and Edit() hand
// this to admin_ as a callback, so admin_ decides which template is edited and learns from the
// result whether the user confirmed.
bool TDBAdminTemplatesForm::RunEditor(const Ref<IDBTemplate>& edited) {
    TDBAdminTemplateEditForm editor(this, edited, database_, instance_);
    return editor.exec() == QDialog::Accepted;
}

// The list is filled again whether or not the editor was confirmed, so it shows what the database
// holds after the call.
void TDBAdminTemplatesForm::New() {
    admin_.New([this](const Ref<IDBTemplate>& edited) { return RunEditor(edited); });
    Fill();
}

void TDBAdminTemplatesForm::Edit() {
    QListWidgetItem* entry = lbTemplates_->currentItem();
    // The current entry need not be selected: Ctrl+click can deselect it while it stays current. A
    // double click also comes here without passing through the Edit button, so its disabled state
    // is no protection.
    if (!entry || !entry->isSelected()) {
        return;
    }
    admin_.Edit(entry->data(Qt::UserRole).toInt(), [this](const Ref<IDBTemplate>& edited) { return RunEditor(edited); });
    Fill();
}

// Uses the same test of current and selected entry as Edit(). The form itself asks nothing before
// deleting; admin_ has prompts_ for talking to the user.
void TDBAdminTemplatesForm::Delete() {
    QListWidgetItem* entry = lbTemplates_->currentItem();
    if (!entry || !entry->isSelected()) {
        return;
    }
    admin_.Delete(entry->data(Qt::UserRole).toInt());
    Fill();
}

// ---- assignment grid

TDBAdminTemplateGridForm::TDBAdminTemplateGridForm(QWidget* owner, Ref<IOndaveraDB> database)
    : QDialog(owner, DialogFlags), grid_(std::move(database)) {
    setObjectName("DBAdminTemplateGridForm");
    setWindowTitle(Tr("Hour Template Assignments"));
    auto* layout = new QVBoxLayout(this);
    // Rows are the hours 0 to 23 and columns the days from Monday to Sunday. The table counts days
    // from 0 while grid_ counts them from 1, so code that crosses between the two adds or
    // subtracts one.
    sgGrid_ = new QTableWidget(24, 7);
    sgGrid_->setObjectName("sgGrid");
    sgGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A contiguous selection forms one rectangle, which fits the two corners that Change() takes.
    sgGrid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    sgGrid_->setHorizontalHeaderLabels({Tr("Monday"), Tr("Tuesday"), Tr("Wednesday"), Tr("Thursday"), Tr("Friday"),
                                        Tr("Saturday"), Tr("Sunday")});
    QStringList hours;
    for (int hour = 0; hour < 24; ++hour) {
        hours << QString::number(hour);
    }
    sgGrid_->setVerticalHeaderLabels(hours);
    sgGrid_->horizontalHeader()->setDefaultSectionSize(80);
    sgGrid_->verticalHeader()->setDefaultSectionSize(18);
    sgGrid_->verticalHeader()->setMinimumWidth(60);
    sgGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(sgGrid_, 1);
    layout->addWidget(new QLabel(Tr("To change an assignment, select one or more slots and then right-click your selection.")));
    QPushButton* btnOk = nullptr;
    layout->addLayout(OkCancel(this, &btnOk));

    mnuChange_ = new QMenu(this);
    mnuChange_->setObjectName("mnuChange");
    QAction* clear = mnuChange_->addAction(Tr("Clear"));
    clear->setObjectName("miClear");
    // Template index 0 means that no template is assigned, so clearing goes through the same path
    // as choosing a template.
    connect(clear, &QAction::triggered, this, Guarded("ChangeMenuClick", [this](bool) { ChangeSelection(0); }));
    mnuChange_->addSeparator();
    for (const TDBAssignmentGrid::TTemplate& plan : grid_.Templates()) {
        QAction* entry = mnuChange_->addAction(Q(plan.Name));
        // The index is copied for the handler, since the menu entry outlives this loop and its
        // reference to the template.
        const int index = plan.Index;
        connect(entry, &QAction::triggered, this, Guarded("ChangeMenuClick", [this, index](bool) { ChangeSelection(index); }));
    }
    // For a table the position arrives in coordinates of the viewport. Mapping it from the table
    // itself would shift the menu by the size of the headers.
    connect(sgGrid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { mnuChange_->popup(sgGrid_->viewport()->mapToGlobal(at)); });
    connect(btnOk, &QPushButton::clicked, this, Guarded("btnOkClick", [this](bool) { Ok(); }));
    resize(700, 560);
    Paint();
}

// Translates table positions to those of grid_. With rows 6 to 8 of the first two columns
// selected, the call is Change(1, 6, 2, 8, templateIndex): Monday and Tuesday, hours 6 to 8. The
// change goes into grid_; Save() is called when OK is pressed, and Cancel skips it.
void TDBAdminTemplateGridForm::ChangeSelection(int templateIndex) {
    for (const QTableWidgetSelectionRange& range : sgGrid_->selectedRanges()) {
        grid_.Change(range.leftColumn() + 1, range.topRow(), range.rightColumn() + 1, range.bottomRow(), templateIndex);
    }
    Paint();
}

// Puts a new item in each of the 168 cells, and the table deletes the item that was there before.
// An hour without a template gets an empty item, which also wipes a name shown earlier. The
// selection belongs to the cell positions and not to the items, so it survives and can be changed
// again.
void TDBAdminTemplateGridForm::Paint() {
    for (int hour = 0; hour < 24; ++hour) {
        for (int weekday = 1; weekday <= 7; ++weekday) {
            auto* cell = new QTableWidgetItem;
            if (const TDBAssignmentGrid::TTemplate* shown = grid_.Shown(weekday, hour)) {
                cell->setText(Q(shown->Name));
                // The number is read as 0xRRGGBB. QColor ignores the alpha part of a QRgb, so a
                // value without one still shows opaque.
                cell->setForeground(QColor(QRgb(shown->Colour)));
            }
            sgGrid_->setItem(hour, weekday - 1, cell);
        }
    }
}

// If Save() throws, accept() is not reached and the window stays open with the assignments still
// in it.
void TDBAdminTemplateGridForm::Ok() {
    grid_.Save();
    accept();
}

// ---- mini scheduler

TDBSchedulerForm::TDBSchedulerForm(QWidget* owner, Ref<IOndaveraDB> database, IInstanceData* instance)
    : QDialog(owner, DialogFlags), instance_(instance), scheduler_(instance, std::move(database)) {
    setObjectName("DBSchedulerForm");
    setWindowTitle(Tr("Mini Scheduler"));
    auto* layout = new QVBoxLayout(this);
    pnlTop_ = new QWidget;
    pnlTop_->setObjectName("pnlTop");
    auto* top = new QHBoxLayout(pnlTop_);
    top->setContentsMargins(0, 0, 0, 0);
    // Builds a group with a date picker at its top. The picker comes back through the parameter
    // for later use, and the group's layout is returned too, so that the quick buttons can be
    // added below the picker.
    auto dateBox = [](const char* title, QDateEdit** picker, const char* name) {
        auto* group = new QGroupBox(Tr(title));
        auto* box = new QVBoxLayout(group);
        *picker = new QDateEdit;
        (*picker)->setObjectName(name);
        (*picker)->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
        (*picker)->setCalendarPopup(true);
        // The long format's widest date shows whole.
        FitLongestDate(*picker);
        box->addWidget(*picker);
        return std::make_pair(group, box);
    };
    auto [first, firstBox] = dateBox("First Day", &dtpFirstDay_, "dtpFirstDay");
    QPushButton* btnToday = NewButton("btnToday", "Today");
    QPushButton* btnTomorrow = NewButton("btnTomorrow", "Tomorrow");
    QPushButton* btnNextMonday = NewButton("btnNextMonday", "Next Monday");
    firstBox->addWidget(btnToday);
    firstBox->addWidget(btnTomorrow);
    firstBox->addWidget(btnNextMonday);
    firstBox->addStretch();
    auto [last, lastBox] = dateBox("Last Day", &dtpLastDay_, "dtpLastDay");
    QPushButton* btnOneDay = NewButton("btnOneDay", "One Day");
    QPushButton* btnOneWeek = NewButton("btnOneWeek", "One Week");
    lastBox->addWidget(btnOneDay);
    lastBox->addWidget(btnOneWeek);
    lastBox->addStretch();
    auto* hoursGroup = new QGroupBox(Tr("Hours"));
    auto* hoursBox = new QVBoxLayout(hoursGroup);
    clbHours_ = new QListWidget;
    clbHours_->setObjectName("clbHours");
    clbHours_->setFlow(QListView::TopToBottom);
    clbHours_->setWrapping(true);
    clbHours_->setGridSize(QSize(56, 20));
    // The position in this list is the hour itself, which Go() and SetHours() rely on. The list
    // starts with the whole day ticked.
    for (int hour = 0; hour < 24; ++hour) {
        auto* entry = new QListWidgetItem(QString::number(hour), clbHours_);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Checked);
    }
    hoursBox->addWidget(clbHours_, 1);
    auto* hoursButtons = new QHBoxLayout;
    QPushButton* btnHoursAll = NewButton("btnHoursAll", "All");
    QPushButton* btnHoursNone = NewButton("btnHoursNone", "None");
    hoursButtons->addWidget(btnHoursAll);
    hoursButtons->addWidget(btnHoursNone);
    hoursBox->addLayout(hoursButtons);
    top->addWidget(first);
    top->addWidget(last);
    top->addWidget(hoursGroup, 1);
    layout->addWidget(pnlTop_);
    btnGo_ = NewButton("btnGo", "Go!");
    layout->addWidget(btnGo_);
    auto* progress = new QGroupBox(Tr("Progress"));
    auto* progressBox = new QVBoxLayout(progress);
    pbProgress_ = new QProgressBar;
    pbProgress_->setObjectName("pbProgress");
    pbProgress_->setValue(0);
    memLog_ = new QPlainTextEdit;
    memLog_->setObjectName("memLog");
    memLog_->setReadOnly(true);
    progressBox->addWidget(pbProgress_);
    progressBox->addWidget(memLog_, 1);
    auto* previewGroup = new QGroupBox(Tr("Preview"));
    auto* previewBox = new QVBoxLayout(previewGroup);
    // The view is given the scheduler's own preview playlist here, once; Go() does not hand it
    // over again.
    preview_ = new TTextPlaylistTreeView(nullptr, instance_, scheduler_.Preview());
    preview_->setObjectName("lvPreview");
    previewBox->addWidget(preview_);
    auto* lower = new QHBoxLayout;
    lower->addWidget(progress, 1);
    lower->addWidget(previewGroup, 1);
    layout->addLayout(lower, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    btnClose_ = NewButton("btnClose", "Close");
    bottom->addWidget(btnClose_);
    layout->addLayout(bottom);
    resize(760, 560);

    // A TDateTime counts days and keeps the time of day in the fraction, so floor gives the start
    // of the day: 45000.75, which is 18:00, becomes 45000. Both ends start on today, a range of a
    // single day.
    const TDateTime today(std::floor(instance_->FakeNow().Value));
    days_.First = today;
    days_.Last = today;
    // Each date button changes the range, then the pickers show it.
    auto dayButton = [this](QPushButton* button, const char* name, std::function<void()> change) {
        // The change is captured by value because the connection outlives the local variables of
        // this constructor.
        connect(button, &QPushButton::clicked, this, Guarded(name, [this, change](bool) {
                    change();
                    ShowDays();
                }));
    };
    // The clock is read when the button is pressed and not when the window opens, so a window left
    // open past midnight still finds the right day. Tomorrow is the same value plus 1.0, one whole
    // day.
    dayButton(btnToday, "btnTodayClick", [this] { days_.SetFirst(TDateTime(std::floor(instance_->FakeNow().Value))); });
    dayButton(btnTomorrow, "btnTomorrowClick",
              [this] { days_.SetFirst(TDateTime(std::floor(instance_->FakeNow().Value) + 1.0)); });
    dayButton(btnNextMonday, "btnNextMondayClick", [this] { days_.SetFirst(NextMonday(instance_->FakeNow())); });
    dayButton(btnOneDay, "btnOneDayClick", [this] { days_.OneDay(); });
    dayButton(btnOneWeek, "btnOneWeekClick", [this] { days_.OneWeek(); });
    connect(dtpFirstDay_, &QDateEdit::dateChanged, this, Guarded("dtpFirstDayChange", [this](const QDate& date) {
                // ShowDays() sets the pickers and thereby raises this signal as well. Without the
                // flag, its change to the first picker would alter the range before the last
                // picker had been brought up to date.
                if (!showing_) {
                    days_.SetFirst(FromQDate(date));
                    ShowDays();
                }
            }));
    connect(dtpLastDay_, &QDateEdit::dateChanged, this, Guarded("dtpLastDayChange", [this](const QDate& date) {
                if (!showing_) {
                    days_.SetLast(FromQDate(date));
                    ShowDays();
                }
            }));
    connect(btnHoursAll, &QPushButton::clicked, this, Guarded("btnHoursAllClick", [this](bool) { SetHours(true); }));
    connect(btnHoursNone, &QPushButton::clicked, this, Guarded("btnHoursNoneClick", [this](bool) { SetHours(false); }));
    connect(btnGo_, &QPushButton::clicked, this, Guarded("btnGoClick", [this](bool) { Go(); }));
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    ShowDays();
}

// Copies the range from days_ into both pickers. It runs after each change of the range, so the
// pickers show what days_ settled on, even where that differs from the date the user entered.
void TDBSchedulerForm::ShowDays() {
    showing_ = true;
    dtpFirstDay_->setDate(ToQDate(days_.First));
    dtpLastDay_->setDate(ToQDate(days_.Last));
    showing_ = false;
}

void TDBSchedulerForm::SetHours(bool checked) {
    for (int hour = 0; hour < clbHours_->count(); ++hour) {
        clbHours_->item(hour)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

// The Close button, Escape and the close button in the title bar all lead here, since QDialog
// answers a close event by calling reject(). During a run the request is dropped; it does not
// cancel the run, which is left to the Go button.
void TDBSchedulerForm::reject() {
    // Escape while generating would close the window under the run.
    if (!scheduler_.Running()) {
        QDialog::reject();
    }
}

// One button starts and cancels. Run() does not return until the run is over, but it lets events
// through, so a second click enters this method again while the first call is still inside Run().
// That inner call asks for the cancellation and returns; the outer one then comes back from Run()
// and restores the controls.
void TDBSchedulerForm::Go() {
    if (scheduler_.Running()) {
        scheduler_.Cancel();
        return;
    }
    std::array<bool, 24> hours{};
    for (int hour = 0; hour < 24; ++hour) {
        hours[static_cast<std::size_t>(hour)] = clbHours_->item(hour)->checkState() == Qt::Checked;
    }
    // With the top panel disabled, neither the days nor the hours can change under the run. The Go
    // button stays enabled because it now serves as Cancel.
    pnlTop_->setEnabled(false);
    btnClose_->setEnabled(false);
    btnGo_->setText(Tr("Cancel"));
    memLog_->clear();
    TDBMiniScheduler::TCallbacks callbacks;
    callbacks.Log = [this](const std::string& line) {
        memLog_->appendPlainText(Q(line));
        memLog_->verticalScrollBar()->setValue(memLog_->verticalScrollBar()->maximum());
    };
    callbacks.Progress = [this](int position, int maximum) {
        // The maximum goes first because QProgressBar ignores a value outside its range: with the
        // default maximum of 100, position 120 of 168 would be dropped.
        pbProgress_->setMaximum(maximum);
        pbProgress_->setValue(position);
    };
    // This is what lets a click on Cancel arrive and the log and progress bar repaint while Run()
    // is busy on this thread.
    callbacks.ProcessMessages = [] { QCoreApplication::processEvents(); };
    auto restore = [this] {
        pnlTop_->setEnabled(true);
        btnGo_->setText(Tr("Go!"));
        btnClose_->setEnabled(true);
    };
    try {
        scheduler_.Run(days_.First, days_.Last, hours, callbacks);
    } catch (...) {
        // The controls are restored on failure too, or the window would stay locked with a Cancel
        // button and nothing to cancel. The exception is then passed on to the guard around the
        // click.
        restore();
        throw;
    }
    restore();
}

// ---- week overview

TDBSelectPlaylistForm::TDBSelectPlaylistForm(QWidget* owner, TDateTime slot, Ref<IOndaveraDB> database)
    : QDialog(owner, DialogFlags), prompts_(this), overview_(std::move(database), prompts_, slot) {
    setObjectName("DBSelectPlaylistForm");
    setWindowTitle(Tr("Select Playlist"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    QPushButton* btnPrevious = NewButton("btnPrevious", "<");
    QPushButton* btnNext = NewButton("btnNext", ">");
    pnlTop_ = new QLabel;
    pnlTop_->setObjectName("pnlTop");
    pnlTop_->setAlignment(Qt::AlignCenter);
    top->addWidget(btnPrevious);
    top->addWidget(pnlTop_, 1);
    top->addWidget(btnNext);
    layout->addLayout(top);
    // Column 0 holds the hours and columns 1 to 7 the days from Monday to Sunday, so a column
    // number equals the ISO weekday.
    vstGrid_ = new QTableWidget(24, 8);
    vstGrid_->setObjectName("vstGrid");
    vstGrid_->verticalHeader()->hide();
    vstGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
    vstGrid_->setColumnWidth(0, 47);
    for (int column = 1; column < 8; ++column) {
        vstGrid_->setColumnWidth(column, 90);
    }
    vstGrid_->verticalHeader()->setDefaultSectionSize(20);
    vstGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(vstGrid_, 1);
    QPushButton* btnOk = nullptr;
    layout->addLayout(OkCancel(this, &btnOk));
    auto* mnuGrid = new QMenu(this);
    mnuGrid->setObjectName("mnuGrid");
    QAction* slotEntry = mnuGrid->addAction(Tr("Delete this playlist"));
    slotEntry->setObjectName("miDeleteSlot");
    QAction* dayEntry = mnuGrid->addAction(Tr("Delete whole day"));
    dayEntry->setObjectName("miDeleteDay");
    QAction* weekEntry = mnuGrid->addAction(Tr("Delete whole week"));
    weekEntry->setObjectName("miDeleteWeek");
    // Each deletion and week step shows the week again.
    auto thenPaint = [this](const char* name, std::function<void()> change) {
        // The returned handler owns a copy of the change, since the menu and the buttons use it
        // long after this constructor has ended. If the change throws, the repaint is skipped.
        return Guarded(name, [this, change](bool) {
            change();
            Paint();
        });
    };
    // The deletions take no position: overview_ remembers the cell last accepted by its Focus(),
    // which the handler for currentCellChanged keeps in step with the table.
    connect(slotEntry, &QAction::triggered, this, thenPaint("miDeleteSlotClick", [this] { overview_.DeleteSlot(); }));
    connect(dayEntry, &QAction::triggered, this, thenPaint("miDeleteDayClick", [this] { overview_.DeleteDay(); }));
    connect(weekEntry, &QAction::triggered, this, thenPaint("miDeleteWeekClick", [this] { overview_.DeleteWeek(); }));
    connect(vstGrid_, &QWidget::customContextMenuRequested, this,
            [this, mnuGrid](const QPoint& at) { mnuGrid->popup(vstGrid_->viewport()->mapToGlobal(at)); });
    connect(btnPrevious, &QPushButton::clicked, this, thenPaint("btnPreviousClick", [this] { overview_.PreviousWeek(); }));
    connect(btnNext, &QPushButton::clicked, this, thenPaint("btnNextClick", [this] { overview_.NextWeek(); }));
    connect(vstGrid_, &QTableWidget::currentCellChanged, this,
            Guarded("vstGridFocusChanged", [this](int row, int column, int, int) { Focus(row, column); }));
    connect(vstGrid_, &QTableWidget::cellDoubleClicked, this, Guarded("vstGridDblClick", [this](int, int column) {
                // A double click on the hour column chooses nothing. On a day cell no position is
                // passed on, because the change of the current cell has already told overview_
                // which slot is meant.
                if (column > 0) {
                    accept();
                }
            }));
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    resize(760, 600);
    Paint();
    // Turns the fraction of the day into a row: 0.75 * 24 gives 18. Rounding absorbs
    // floating-point error, so 17.9999999 still gives row 18, and the remainder keeps the result
    // within rows 0 to 23.
    const double hours = (slot.Value - std::floor(slot.Value)) * 24.0;
    Focus(static_cast<int>(std::lround(hours)) % 24, ISOWeekday(slot));
}

// Keeps the focus of overview_ and the current cell of the table the same. A click on the hour
// cell of row 5 comes in as (5, 0) and is refused, so cell (5, 1) becomes current and is reported
// to overview_ instead. The table's signals are blocked meanwhile, because setCurrentCell() would
// otherwise call this method again from within itself.
void TDBSelectPlaylistForm::Focus(int row, int column) {
    if (!overview_.Focus(row, column)) {
        // The hour column takes no focus: the day cell of that row does.
        const QSignalBlocker blocker(vstGrid_);
        vstGrid_->setCurrentCell(row, 1);
        overview_.Focus(row, 1);
        return;
    }
    // After a click or a key the table is already on this cell. The call from the constructor is
    // the one that needs the table to follow.
    if (vstGrid_->currentRow() != row || vstGrid_->currentColumn() != column) {
        const QSignalBlocker blocker(vstGrid_);
        vstGrid_->setCurrentCell(row, column);
    }
}

// Draws headings and cells for the week that overview_ currently holds. The items are replaced and
// not edited, so colours and icons of the week shown before cannot linger. The current cell is a
// position in the table and stays where it was.
void TDBSelectPlaylistForm::Paint() {
    pnlTop_->setText(Q(overview_.Caption()));
    QStringList titles{QString()};
    for (int column = 1; column < 8; ++column) {
        titles << Q(overview_.ColumnTitle(column));
    }
    vstGrid_->setHorizontalHeaderLabels(titles);
    const QIcon ok = style()->standardIcon(QStyle::SP_DialogApplyButton);
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < 8; ++column) {
            auto* cell = new QTableWidgetItem(Q(overview_.CellText(row, column)));
            cell->setTextAlignment(column == 0 ? Qt::AlignCenter : (Qt::AlignRight | Qt::AlignVCenter));
            const int colour = overview_.CellColour(row, column);
            // A negative colour means none and keeps the default background. Zero is a real
            // colour, black, so the test must not exclude it.
            if (colour >= 0) {
                cell->setBackground(QColor(QRgb(static_cast<unsigned>(colour))));
            }
            const int image = overview_.CellImage(row, column);
            if (image >= 0) {
                // Image 0 is the tick and a higher number the warning; a negative one leaves the
                // cell without an icon.
                cell->setIcon(image == 0 ? ok : warning);
            }
            vstGrid_->setItem(row, column, cell);
        }
    }
}

// ---- storage synchronisation

TDBSyncForm::TDBSyncForm(QWidget* owner, int storage, Ref<IOndaveraDB> database, IInstanceData* instance)
    : QDialog(owner, DialogFlags), prompts_(this),
      sync_(std::make_unique<TDBStorageSync>(instance, database, storage, prompts_)) {
    setObjectName("DBSyncForm");
    setWindowTitle(Q(sync_->Caption()));
    auto* layout = new QVBoxLayout(this);
    auto list = [](const char* name) {
        auto* view = new QTreeWidget;
        view->setObjectName(name);
        view->setRootIsDecorated(false);
        view->setHeaderHidden(true);
        // In this mode a plain click toggles one row and leaves the others alone, so the selection
        // works like a list of ticks.
        view->setSelectionMode(QAbstractItemView::MultiSelection);
        return view;
    };
    // New files with their import options.
    auto* newGroup = new QGroupBox(Tr("New Files"));
    auto* newBox = new QVBoxLayout(newGroup);
    vstNewFiles_ = list("vstNewFiles");
    // The second column holds a failed file's error.
    vstNewFiles_->setColumnCount(2);
    vstNewFiles_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    vstNewFiles_->header()->setStretchLastSection(true);
    newBox->addWidget(vstNewFiles_, 1);
    auto* options = new QGroupBox(Tr("Import Options"));
    auto* optionsBox = new QFormLayout(options);
    cbNoAutoCue_ = new QCheckBox(Tr("Disable Auto Cue"));
    cbNoAutoCue_->setObjectName("cbNoAutoCue");
    cbItemType_ = new QComboBox;
    cbItemType_->setObjectName("cbItemType");
    // Import() casts the position in this box straight back to the type. That holds only while
    // pitUnknown is 0 and the entries stay in the order of the enumeration, so the box must not be
    // sorted or shortened.
    for (int type = pitUnknown; type <= pitCustom4; ++type) {
        cbItemType_->addItem(Q(PlaylistItemTypeToText(static_cast<TPlaylistItemType>(type))));
    }
    cbItemType_->setCurrentIndex(0);
    cbeFolder_ = new QComboBox;
    cbeFolder_->setObjectName("cbeFolder");
    int selected = -1;
    folders_ = FillFolderCombo(cbeFolder_, FolderChooserEntries(database->GetFolders(), 0, selected), selected);
    optionsBox->addRow(cbNoAutoCue_);
    optionsBox->addRow(Tr("Set type to:"), cbItemType_);
    optionsBox->addRow(Tr("Add to folder:"), cbeFolder_);
    newBox->addWidget(options);
    auto* newButtons = new QHBoxLayout;
    cbNewFilesSelectAll_ = new QCheckBox(Tr("Select all"));
    cbNewFilesSelectAll_->setObjectName("cbNewFilesSelectAll");
    // The third state can show a partial selection. How a click on it is read is settled in the
    // selectAll handler.
    cbNewFilesSelectAll_->setTristate(true);
    btnNewFilesImport_ = NewButton("btnNewFilesImport", "Import Selected Files");
    newButtons->addWidget(cbNewFilesSelectAll_);
    newButtons->addStretch();
    newButtons->addWidget(btnNewFilesImport_);
    newBox->addLayout(newButtons);
    // Missing files with the repair of a moved one.
    auto* missingGroup = new QGroupBox(Tr("Missing Files"));
    auto* missingBox = new QVBoxLayout(missingGroup);
    vstMissingFiles_ = list("vstMissingFiles");
    missingBox->addWidget(vstMissingFiles_, 1);
    auto* fix = new QGroupBox(Tr("Fix Renamed File"));
    auto* fixBox = new QVBoxLayout(fix);
    fixBox->addWidget(NewNote(Translate("In the lists above, select the old and new file names of a moved/renamed "
                                        "file, then click the button below:")
                                  .c_str()));
    btnResolve_ = NewButton("btnResolve", "Fix Renamed File");
    fixBox->addWidget(btnResolve_);
    missingBox->addWidget(fix);
    auto* missingButtons = new QHBoxLayout;
    cbMissingFilesSelectAll_ = new QCheckBox(Tr("Select all"));
    cbMissingFilesSelectAll_->setObjectName("cbMissingFilesSelectAll");
    cbMissingFilesSelectAll_->setTristate(true);
    btnMissingFilesDelete_ = NewButton("btnMissingFilesDelete", "Delete Selected Items");
    missingButtons->addWidget(cbMissingFilesSelectAll_);
    missingButtons->addStretch();
    missingButtons->addWidget(btnMissingFilesDelete_);
    missingBox->addLayout(missingButtons);
    auto* lists = new QHBoxLayout;
    lists->addWidget(newGroup, 1);
    lists->addWidget(missingGroup, 1);
    layout->addLayout(lists, 1);
    // The status bar: two texts and the batch's progress.
    auto* sbStatus = new QHBoxLayout;
    status0_ = new QLabel;
    status0_->setObjectName("sbStatus0");
    // A long scan report must not widen the window: the text is cut, the window keeps its size.
    status0_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status1_ = new QLabel;
    status1_->setObjectName("sbStatus1");
    status1_->setFixedWidth(300);
    pbProgress_ = new QProgressBar;
    pbProgress_->setObjectName("pbProgress");
    pbProgress_->setFixedWidth(105);
    pbProgress_->hide();
    sbStatus->addWidget(status0_, 1);
    sbStatus->addWidget(status1_);
    sbStatus->addWidget(pbProgress_);
    sbStatus->addSpacing(15);
    // Close does what Escape does: it stops an import or deletion under way, else it closes.
    QPushButton* btnClose = NewButton("btnClose", "Close");
    sbStatus->addWidget(btnClose);
    connect(btnClose, &QPushButton::clicked, this, Guarded("btnCloseClick", [this](bool) {
                if (sync_->Busy() && !sync_->Scanning()) {
                    sync_->Cancel();
                } else {
                    reject();
                }
            }));
    layout->addLayout(sbStatus);
    resize(900, 560);

    connect(vstNewFiles_, &QTreeWidget::itemSelectionChanged, this, Guarded("vstNewFilesClick", [this] {
                // Selecting rows in FillLists() raises this signal too. Reading the selection back
                // at that moment would overwrite the one in sync_ with that of a half-filled list.
                if (!updating_) {
                    ReadSelection();
                    UpdateControls();
                }
            }));
    connect(vstMissingFiles_, &QTreeWidget::itemSelectionChanged, this, Guarded("vstMissingFilesClick", [this] {
                if (!updating_) {
                    ReadSelection();
                    UpdateControls();
                }
            }));
    connect(vstNewFiles_, &QTreeWidget::itemDoubleClicked, this,
            Guarded("vstNewFilesDblClick", [this](QTreeWidgetItem* item, int) {
                const std::string text = sync_->ErrorText(vstNewFiles_->indexOfTopLevelItem(item));
                if (!text.empty()) {
                    prompts_.ShowMessage(text);
                }
            }));
    auto selectAll = [this](TDBStorageSync::TList which, QCheckBox* box) {
        return Guarded("cbSelectAllClick", [this, which, box](bool) {
            if (updating_) {
                return;
            }
            // A click moves a three-state box from unchecked to partial to checked and round
            // again. Partial therefore counts as "select all" here: a click on an empty box
            // selects the list, a click on a grey one does the same, and a click on a full one
            // clears it. UpdateControls() then replaces the partial mark with the real state.
            sync_->SelectAll(which, box->checkState() == Qt::Unchecked ? TDBStorageSync::csUnchecked
                                                                        : TDBStorageSync::csChecked);
            FillLists();
            UpdateControls();
        });
    };
    connect(cbNewFilesSelectAll_, &QCheckBox::clicked, this, selectAll(TDBStorageSync::slNew, cbNewFilesSelectAll_));
    connect(cbMissingFilesSelectAll_, &QCheckBox::clicked, this,
            selectAll(TDBStorageSync::slMissing, cbMissingFilesSelectAll_));
    connect(btnNewFilesImport_, &QPushButton::clicked, this, Guarded("btnNewFilesImportClick", [this](bool) { Import(); }));
    connect(btnMissingFilesDelete_, &QPushButton::clicked, this,
            Guarded("btnMissingFilesDeleteClick", [this](bool) { DeleteMissing(); }));
    connect(btnResolve_, &QPushButton::clicked, this, Guarded("btnResolveClick", [this](bool) { Resolve(); }));
    UpdateControls();
}

// The callback given to the scan locks scanLock_ and writes scanFolder_ and scanFound_, so these
// members must outlive the scan. Resetting sync_ here ends it before any of them is destroyed,
// whatever their order in the class.
TDBSyncForm::~TDBSyncForm() {
    // The scan stops and is waited for while the window can still take its queued calls.
    sync_.reset();
}

QString TDBSyncForm::Status(int panel) const {
    return panel == 0 ? status0_->text() : status1_->text();
}

void TDBSyncForm::SetStatus(const std::string& panel0, const std::string& panel1) {
    status0_->setText(Q(panel0));
    // A text cut at the window's edge can still be read whole.
    status0_->setToolTip(Q(panel0));
    status1_->setText(Q(panel1));
    // The second text (a folder while scanning) leaves its room to the first when there is none.
    status1_->setVisible(!panel1.empty());
}

// A window can be shown more than once, for instance after being hidden, but the scan must start
// just the first time. The timer puts the start off until control is back in the event loop,
// because reading the names would otherwise hold up the window's first appearance.
void TDBSyncForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (firstShow_) {
        firstShow_ = false;
        QTimer::singleShot(0, this, [this] { RunGuarded("FormShow", [this] { Start(); }); });
    }
}

// Reads the names known to the database and then starts the scan in the background. ScanFinished()
// may call it again for another pass, so nothing here may depend on being the first run; the timer
// is made anew for each scan and removes itself.
void TDBSyncForm::Start() {
    SetStatus(Translate("Reading current file names from database..."), std::string());
    sync_->ReadKnown();
    SetStatus(Translate("Scanning..."), std::string());
    UpdateControls();
    // The worker only writes under the lock; the window looks every few milliseconds and
    // finishes once the scan is over.
    sync_->StartScan(
        [this](const std::string& folder, int found) {
            // Just the latest report is kept. Several reports between two looks of the timer
            // overwrite one another, which does no harm to a progress text.
            std::lock_guard<std::mutex> lock(scanLock_);
            scanFolder_ = folder;
            scanFound_ = found;
        },
        nullptr);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        RunGuarded("ScanProgress", [this, timer] {
            // The timer is stopped before ScanFinished(), which may show messages; their event
            // loop would deliver further ticks and finish the same scan twice. It is deleted later
            // and not directly because its own signal is being handled.
            if (!sync_->Scanning()) {
                timer->deleteLater();
                timer->stop();
                ScanFinished();
                return;
            }
            // Both values are read under one lock, so the count and the folder come from the same
            // report. The folder goes into the second panel, which hides itself when the text is
            // empty.
            std::lock_guard<std::mutex> lock(scanLock_);
            SetStatus(Translate("Scanning...") + " " + Format(Translate("(%d new files)"), scanFound_), scanFolder_);
        });
    });
    timer->start(25);
}

// Runs on the window's thread once the timer sees that the scan has ended. Waiting for the worker
// comes first, because the lists are then read without a lock.
void TDBSyncForm::ScanFinished() {
    sync_->WaitScan();
    FillLists();
    SetStatus(sync_->ScanStatus(), std::string());
    UpdateControls();
    // Skipped folders are listed; a change of mounts the station accepts is scanned again.
    if (sync_->ReportSkipped()) {
        Start();
        return;
    }
    // Reached only when no further scan was started, so the flag is not set between two passes.
    scanned_ = true;
}

// Rebuilds both lists from sync_, including the selection, which is the opposite direction to
// ReadSelection(). Row i must be file i of sync_, since selections and error texts are looked up
// by row number. updating_ keeps the selections made here from being read back.
void TDBSyncForm::FillLists() {
    updating_ = true;
    const QIcon stop = style()->standardIcon(QStyle::SP_BrowserStop);
    vstNewFiles_->clear();
    for (std::size_t i = 0; i < sync_->NewFiles().size(); ++i) {
        auto* node = new QTreeWidgetItem(vstNewFiles_, {Q(sync_->NewFiles()[i])});
        // Errors are kept in a list parallel to the files, and an empty text means that the file
        // has not failed.
        const std::string& error = sync_->NewFileErrors()[i];
        if (!error.empty()) {
            // A failed file shows why in its own row, in the error colour.
            node->setIcon(0, stop);
            node->setText(1, Q(error));
            node->setToolTip(0, Q(sync_->ErrorText(static_cast<int>(i))));
            for (int column = 0; column < 2; ++column) {
                node->setForeground(column, QColor(0xC0, 0x10, 0x10));
            }
        }
        node->setSelected(sync_->IsSelected(TDBStorageSync::slNew, static_cast<int>(i)));
    }
    vstMissingFiles_->clear();
    for (std::size_t i = 0; i < sync_->Missing().size(); ++i) {
        auto* node = new QTreeWidgetItem(vstMissingFiles_, {Q(sync_->Missing()[i].Name)});
        node->setSelected(sync_->IsSelected(TDBStorageSync::slMissing, static_cast<int>(i)));
    }
    updating_ = false;
}

// Copies the selection of both lists into sync_, row by row. Rows that are not selected are
// reported too, so an earlier choice is taken back when the user deselects a row.
void TDBSyncForm::ReadSelection() {
    for (int i = 0; i < vstNewFiles_->topLevelItemCount(); ++i) {
        sync_->Select(TDBStorageSync::slNew, i, vstNewFiles_->topLevelItem(i)->isSelected());
    }
    for (int i = 0; i < vstMissingFiles_->topLevelItemCount(); ++i) {
        sync_->Select(TDBStorageSync::slMissing, i, vstMissingFiles_->topLevelItem(i)->isSelected());
    }
}

// Derives the state of the controls from sync_ alone, so it can be called after whatever may have
// changed it. While sync_ is busy the lists and the "Select all" boxes are locked, which keeps the
// selection still under a running operation.
void TDBSyncForm::UpdateControls() {
    updating_ = true;
    const bool idle = !sync_->Busy();
    auto state = [](TDBStorageSync::TCheck check) {
        return check == TDBStorageSync::csChecked ? Qt::Checked
               : check == TDBStorageSync::csGrayed ? Qt::PartiallyChecked
                                                   : Qt::Unchecked;
    };
    cbNewFilesSelectAll_->setCheckState(state(sync_->SelectAllState(TDBStorageSync::slNew)));
    cbMissingFilesSelectAll_->setCheckState(state(sync_->SelectAllState(TDBStorageSync::slMissing)));
    cbNewFilesSelectAll_->setEnabled(idle);
    cbMissingFilesSelectAll_->setEnabled(idle);
    btnNewFilesImport_->setEnabled(sync_->ImportEnabled());
    btnMissingFilesDelete_->setEnabled(sync_->DeleteEnabled());
    btnResolve_->setEnabled(sync_->FixEnabled());
    vstNewFiles_->setEnabled(idle);
    vstMissingFiles_->setEnabled(idle);
    updating_ = false;
}

// The three functions are matched by position: status texts, progress, then event handling, so
// their order must follow the fields of TCallbacks. The last one lets Escape and the Close button
// reach Cancel() while a batch is running. As in the scheduler, the maximum is set before the
// value.
TDBStorageSync::TCallbacks TDBSyncForm::Callbacks() {
    return {[this](const std::string& panel0, const std::string& panel1) { SetStatus(panel0, panel1); },
            [this](int position, int maximum) {
                pbProgress_->setMaximum(maximum);
                pbProgress_->setValue(position);
            },
            [] { QCoreApplication::processEvents(); }};
}

void TDBSyncForm::Import() {
    TDBStorageSync::TImportOptions options;
    options.NoAutoCue = cbNoAutoCue_->isChecked();
    // With nothing chosen the index is -1, which is raised to 0, the first type in the box.
    options.Type = static_cast<TPlaylistItemType>(std::max(0, cbItemType_->currentIndex()));
    const int entry = cbeFolder_->currentIndex();
    // The position in the box is turned into a folder through folders_. Without a valid choice the
    // files go to folder 0.
    options.Folder = entry >= 0 && entry < static_cast<int>(folders_.size()) ? folders_[static_cast<std::size_t>(entry)] : 0;
    pbProgress_->setValue(0);
    pbProgress_->show();
    // The destructor does the clean-up, so it happens when Import() returns and also when it
    // throws. It must be created before the batch starts. Refilling the lists afterwards shows
    // what is left and which files failed.
    struct TDone {
        TDBSyncForm* form;
        ~TDone() {
            form->pbProgress_->hide();
            form->FillLists();
            form->UpdateControls();
        }
    } done{this};
    // UpdateControls() is not called before the batch, so the lists are locked by hand. The call
    // to it in the guard opens them again once sync_ is idle.
    vstNewFiles_->setEnabled(false);
    vstMissingFiles_->setEnabled(false);
    sync_->Import(options, Callbacks());
}

// Follows the pattern of Import(): the guard hides the progress bar and refreshes both lists
// however the call ends, including an early return with nothing deleted. The callbacks let events
// through, so the deletion can be cancelled.
void TDBSyncForm::DeleteMissing() {
    struct TDone {
        TDBSyncForm* form;
        ~TDone() {
            form->pbProgress_->hide();
            form->FillLists();
            form->UpdateControls();
        }
    } done{this};
    pbProgress_->setValue(0);
    pbProgress_->show();
    sync_->DeleteMissing(Callbacks());
}

// Passes no files because sync_ already knows the selected rows from ReadSelection(). Both lists
// are refilled, since a repair pairs an entry of one with an entry of the other.
void TDBSyncForm::Resolve() {
    sync_->FixRenamed();
    FillLists();
    UpdateControls();
}

// During an import or a deletion Escape cancels the batch, and the return keeps QDialog from
// closing the window under it. During a scan, or when nothing runs, the key goes on to QDialog,
// which closes the window.
void TDBSyncForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && sync_->Busy() && !sync_->Scanning()) {
        sync_->Cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace ondavera
