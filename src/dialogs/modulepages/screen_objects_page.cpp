/*
 * Edits the list of screen objects, each held in entries_ as a hidden live window or as the raw
 * values of a section that could not be turned into one. The constructor loads the numbered
 * sections until the first without a type. Adding, removing, sorting and moving change entries_
 * and then call Fill, which rebuilds the visible tree from it, so tree row and entry index always
 * agree afterwards. SaveSettings renumbers the sections from the order of entries_.
 */
#include "dialogs/modulepages/screen_objects_page.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "gui/framework/tool_window.h"

#include <QDialog>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ondavera {

namespace {

constexpr const char* kCategory = "screenobjects";

// Section names count from zero without gaps: ScreenObject0, ScreenObject1 and so on. Loading
// relies on this, as it stops at the first number without a type.
std::string Section(std::size_t i) {
    return "ScreenObject" + std::to_string(i);
}

TFactoryClassList Kinds(IInstanceData* instance) {
    if (Ref<IFactory> factory = instance->GetFactory()) {
        return factory->GetClasses(FactoryCategory::IToolWindow);
    }
    return {};
}

// Gives null when the object is null, is no tool window, or has a form of another class. Callers
// treat these cases alike.
TBaseToolWindowForm* ToolFormOf(const Ref<IInterface>& object) {
    Ref<IToolWindow> window = Query<IToolWindow>(object);
    return window ? dynamic_cast<TBaseToolWindowForm*>(window->GetForm()) : nullptr;
}

// Rows moved by dragging within the list only.
class TScreenObjectList final : public QTreeWidget {
public:
    TScreenObjectList(QWidget* parent, std::function<void(int, int)> move)
        : QTreeWidget(parent), move_(std::move(move)) {}

protected:
    // The base class is not called, because it would move the tree items itself and leave entries_
    // in the old order. The drop is turned into a pair of row numbers instead, and Move changes
    // entries_ and rebuilds the tree.
    void dropEvent(QDropEvent* event) override {
        const int from = indexOfTopLevelItem(currentItem());
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        // Refused at first, so a drop from another widget or onto the empty area below the rows
        // ends here without effect.
        event->ignore();
        if (event->source() != this || from < 0 || !target) {
            return;
        }
        // If the drag ended as a move, Qt's view would remove the source row after the drop.
        // Reporting IgnoreAction prevents that, since Move has already refilled the tree.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        move_(from, indexOfTopLevelItem(target));
    }

private:
    std::function<void(int, int)> move_;
};

} // namespace

TScreenObjectsConfigPageForm::TScreenObjectsConfigPageForm(QWidget* owner, IInstanceData* instance)
    : TBaseConfigPageForm(owner, instance) {
    setObjectName("ScreenObjectsConfigPageForm");
    // Hidden parent of the live windows: it keeps them off the screen and, as their Qt parent,
    // deletes those still present when the page goes.
    holder_ = new QWidget(this);
    holder_->hide();
    auto* layout = new QVBoxLayout(PnlMain());
    auto* list = new TScreenObjectList(PnlMain(), [this](int from, int to) { Move(from, to); });
    lvToolWindows_ = list;
    lvToolWindows_->setObjectName("lvToolWindows");
    lvToolWindows_->setHeaderLabels({Tr("Type"), Tr("Alignment")});
    lvToolWindows_->setRootIsDecorated(false);
    lvToolWindows_->setDragDropMode(QAbstractItemView::InternalMove);
    layout->addWidget(lvToolWindows_, 1);
    auto* buttons = new QHBoxLayout();
    const auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(Tr(text), PnlMain());
        b->setObjectName(name);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* add = button("btnToolWindowsAdd", "Add...");
    btnRemove_ = button("btnToolWindowsRemove", "Remove");
    btnEdit_ = button("btnToolWindowsEdit", "Edit");
    QPushButton* sort = button("btnToolWindowsSort", "Sort");
    btnUp_ = button("btnToolWindowsUp", "Up");
    btnDown_ = button("btnToolWindowsDown", "Down");
    layout->addLayout(buttons);

    mnuAddScreenObject_ = new QMenu(this);
    mnuAddScreenObject_->setObjectName("mnuAddScreenObject");
    const TFactoryClassList kinds = Kinds(instance);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        QAction* entry = mnuAddScreenObject_->addAction(Q(kinds[i]->GetClassDescription()));
        // The menu entry remembers its position in the class list, which AddKind uses as its
        // index.
        connect(entry, &QAction::triggered, this,
                Guarded("mnuAddScreenObject", [this, i](bool) { AddKind(static_cast<int>(i)); }));
    }
    add->setMenu(mnuAddScreenObject_);

    if (Ref<IConfiguration> config = instance->GetConfig()) {
        for (std::size_t n = 0;; ++n) {
            const std::string type = config->ReadString(kCategory, Section(n), "Type", "");
            if (type.empty()) {
                break;
            }
            TEntry entry{type, nullptr, nullptr};
            // The stored type is matched against the class IDs of the registered tool windows.
            // With no match, or when the instance has no suitable form, entry.form stays null and
            // the section is kept raw.
            const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                           [&](const Ref<IFactoryClass>& c) { return c->GetClassID() == type; });
            if (kind != kinds.end()) {
                entry.form = ToolFormOf((*kind)->CreateInstance(instance));
            }
            if (entry.form) {
                entry.form->setParent(holder_);
                entry.form->LoadConfig(kCategory, Section(n));
            } else {
                // Read now rather than on save, because by then another entry may have been
                // written over this section number.
                entry.raw = config->ReadSectionValuesEx(kCategory, {Section(n)});
            }
            entries_.push_back(std::move(entry));
        }
    }
    // Needs the buttons to exist, since it ends in UpdateButtons. That call also sets their first
    // state, so the selection signal can be connected afterwards.
    Fill();

    connect(lvToolWindows_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(lvToolWindows_, &QTreeWidget::itemDoubleClicked, this,
            Guarded("lvToolWindowsDblClick", [this](QTreeWidgetItem*, int) { EditSelected(); }));
    connect(btnRemove_, &QPushButton::clicked, this, Guarded("btnToolWindowsRemoveClick", [this](bool) { RemoveSelected(); }));
    connect(btnEdit_, &QPushButton::clicked, this, Guarded("btnToolWindowsEditClick", [this](bool) { EditSelected(); }));
    connect(sort, &QPushButton::clicked, this, Guarded("btnToolWindowsSortClick", [this](bool) { Sort(); }));
    // Without a selection this asks for a move from -1 to -2, which Move rejects by its range
    // check.
    connect(btnUp_, &QPushButton::clicked, this, Guarded("btnToolWindowsUpClick", [this](bool) {
                Move(Selected(), Selected() - 1);
            }));
    connect(btnDown_, &QPushButton::clicked, this, Guarded("btnToolWindowsDownClick", [this](bool) {
                Move(Selected(), Selected() + 1);
            }));
}

TScreenObjectsConfigPageForm::~TScreenObjectsConfigPageForm() = default;

std::string TScreenObjectsConfigPageForm::GetPagePath() {
    return Translate("GUI") + "\\" + Translate("Custom Screen Objects");
}

// Rebuilds the rows from entries_ and selects the same row number again. After a removal that is
// the entry which moved up; if the last row was removed, the number is out of range and nothing is
// selected.
void TScreenObjectsConfigPageForm::Fill() {
    const int selected = Selected();
    lvToolWindows_->clear();
    for (const TEntry& e : entries_) {
        QStringList cells;
        if (e.form) {
            cells = {Q(e.form->GetCaption()), e.form->GetAlign() == twaBottom ? Tr("Bottom") : Tr("Top")};
        } else {
            cells = {Q(Translate("Unavailable") + ": " + e.type), QString()};
        }
        lvToolWindows_->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    Select(selected);
}

// An item can stay current after its selection is cleared, so both are tested. The result is -1
// when no row is selected.
int TScreenObjectsConfigPageForm::Selected() const {
    QTreeWidgetItem* item = lvToolWindows_->currentItem();
    return item && item->isSelected() ? lvToolWindows_->indexOfTopLevelItem(item) : -1;
}

// A row out of range clears the selection. UpdateButtons is called directly because the selection
// signal does not come when nothing changed, although the number of entries may have.
void TScreenObjectsConfigPageForm::Select(int row) {
    if (row >= 0 && row < lvToolWindows_->topLevelItemCount()) {
        lvToolWindows_->setCurrentItem(lvToolWindows_->topLevelItem(row));
    } else {
        lvToolWindows_->clearSelection();
    }
    UpdateButtons();
}

void TScreenObjectsConfigPageForm::UpdateButtons() {
    const int row = Selected();
    const int count = static_cast<int>(entries_.size());
    btnRemove_->setEnabled(row >= 0);
    // A raw entry has no window to configure, so it can be moved and removed but not edited.
    btnEdit_->setEnabled(row >= 0 && entries_[row].form);
    btnUp_->setEnabled(row > 0);
    btnDown_->setEnabled(row >= 0 && row < count - 1);
}

// The dialog is deleted on return, ahead of its parent page. The result is also false when the
// form supplies no dialog.
bool TScreenObjectsConfigPageForm::Configure(TBaseToolWindowForm* form) {
    std::unique_ptr<QDialog> dialog(form->CreateConfigForm(this));
    return dialog && dialog->exec() == QDialog::Accepted;
}

// Creates a window of the chosen kind and configures it before it enters entries_, so a cancelled
// dialog or an error leaves the list unchanged.
void TScreenObjectsConfigPageForm::AddKind(int index) {
    const TFactoryClassList kinds = Kinds(Instance());
    // The class list is fetched anew here, so the index is checked against its present size.
    if (index < 0 || index >= static_cast<int>(kinds.size())) {
        return;
    }
    TBaseToolWindowForm* form = nullptr;
    try {
        form = ToolFormOf(kinds[index]->CreateInstance(Instance()));
        if (!form) {
            throw EOndavera("Not a screen object: " + kinds[index]->GetClassID());
        }
        form->setParent(holder_);
        if (!Configure(form)) {
            delete form;
            return;
        }
    } catch (const std::exception& e) {
        // form may still be null here, when creation itself failed; deleting null does nothing.
        delete form;
        std::string text = Translate("Error creating object: %s");
        if (const std::size_t at = text.find("%s"); at != std::string::npos) {
            text.replace(at, 2, e.what());
        }
        QMessageBox::critical(this, Tr("Error"), Q(text));
        return;
    }
    entries_.push_back({kinds[index]->GetClassID(), form, nullptr});
    Fill();
}

void TScreenObjectsConfigPageForm::RemoveSelected() {
    const int row = Selected();
    if (row < 0) {
        return;
    }
    // Deleting the window also takes it out of holder_, so it is not deleted a second time. For a
    // raw entry the pointer is null.
    delete entries_[row].form;
    entries_.erase(entries_.begin() + row);
    Fill();
}

void TScreenObjectsConfigPageForm::EditSelected() {
    const int row = Selected();
    if (row >= 0 && entries_[row].form && Configure(entries_[row].form)) {
        Fill();
    }
}

void TScreenObjectsConfigPageForm::Sort() {
    // Stable, so the order inside each alignment stays the user's.
    std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) {
        // Raw entries have no known alignment and sort with the top ones. Top A, bottom B, raw C,
        // top D becomes A, C, D, B.
        const auto bottom = [](const TEntry& e) { return e.form && e.form->GetAlign() == twaBottom; };
        return !bottom(a) && bottom(b);
    });
    Fill();
}

// The target is the entry's final index. Moving 0 to 2 in A, B, C first leaves B, C and then
// inserts at 2, giving B, C, A; moving 2 to 0 gives C, A, B. Since to is below the old count, the
// insert position is at most the end.
void TScreenObjectsConfigPageForm::Move(int from, int to) {
    const int count = static_cast<int>(entries_.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    TEntry moved = std::move(entries_[from]);
    entries_.erase(entries_.begin() + from);
    entries_.insert(entries_.begin() + to, std::move(moved));
    // Otherwise Fill would select the old row number again, which now belongs to another entry.
    lvToolWindows_->clearSelection();
    Fill();
    Select(to);
}

void TScreenObjectsConfigPageForm::SaveSettings() {
    Ref<IConfiguration> config = Instance()->GetConfig();
    if (!config) {
        return;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TEntry& e = entries_[i];
        // Erased first because the section may have belonged to another entry before a move, and
        // its leftover keys would mix with the new ones.
        config->EraseSection(kCategory, Section(i));
        if (e.form) {
            config->WriteString(kCategory, Section(i), "Type", e.type);
            e.form->SaveConfig(kCategory, Section(i));
        } else {
            config->WriteSectionValues(kCategory, Section(i), e.raw);
        }
    }
    // Marks the end for loading. Shrinking from five entries to three erases ScreenObject3 and
    // leaves ScreenObject4 unreachable. If the list later grows to four, that save erases
    // ScreenObject4, so an old entry does not come back.
    config->EraseSection(kCategory, Section(entries_.size()));
}

} // namespace ondavera
