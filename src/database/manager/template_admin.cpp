/*
 * Keeps the list of templates, edits the slots of one template and assigns templates to the hours
 * of a station's week. The list loads a template, hands it to the caller's editor and stores it on
 * OK; the slot editor changes that same object in memory and writes nothing itself. The weekly
 * grid reads templates and assignments once, when it is made, is then changed in memory and
 * reaches the database only through Save. The list and the grid take their templates from one
 * query, so both hold them in the same order.
 */
#include "database/manager/template_admin.h"

#include "core/lists/strings.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "database/db_template.h"
#include "database/manager/manager_common.h"
#include "database/ondavera_db_forms.h"

#include <algorithm>

namespace ondavera {

namespace {

std::vector<std::pair<int, std::string>> ReadTemplates(IOndaveraDB& database) {
    std::vector<std::pair<int, std::string>> templates;
    Ref<IZResultSet> rows =
        PrepareOn(database, "SELECT idx, name FROM templates ORDER BY name")->ExecuteQueryPrepared();
    while (rows->Next()) {
        templates.emplace_back(rows->GetInt(1), rows->GetString(2));
    }
    rows->Close();
    return templates;
}

} // namespace

TDBTemplateAdmin::TDBTemplateAdmin(Ref<IOndaveraDB> database, IDBManagerPrompts& prompts)
    : database_(std::move(database)), prompts_(prompts) {
    Fill();
}

void TDBTemplateAdmin::Fill() {
    templates_ = ReadTemplates(*database_);
}

// A cancelled editor ends here with nothing written. After a failed save the message is shown and
// the list is still read again, so it shows what the database really holds.
void TDBTemplateAdmin::New(const TEditor& editor) {
    Ref<IDBTemplate> plan = database_->CreateTemplate();
    plan->SetName(Translate("New template"));
    if (!editor(plan)) {
        return;
    }
    try {
        // Number 0 asks for a new template; the database chooses its number.
        database_->SaveTemplate(0, plan);
    } catch (const std::exception& e) {
        prompts_.ShowMessage(Format(Translate("Error saving template: %s"), e.what()));
    }
    Fill();
}

// The editor works on a freshly loaded copy, not on the list's entry, so a cancel needs no
// undoing. A template that cannot be loaded is reported and the editor does not open.
void TDBTemplateAdmin::Edit(int index, const TEditor& editor) {
    Ref<IDBTemplate> plan;
    try {
        plan = database_->LoadTemplate(index);
    } catch (const std::exception& e) {
        prompts_.ShowMessage(Format(Translate("Error loading template: %s"), e.what()));
        return;
    }
    if (!editor(plan)) {
        return;
    }
    try {
        database_->SaveTemplate(index, plan);
    } catch (const std::exception& e) {
        prompts_.ShowMessage(Format(Translate("Error saving template: %s"), e.what()));
    }
    Fill();
}

void TDBTemplateAdmin::Delete(int index) {
    if (!prompts_.Confirm(Translate("Delete template? This cannot be undone."))) {
        return;
    }
    // The server form enforces the assignments' reference to the template; there they go
    // with it. The local form keeps them until the grid is saved next (no join shows them).
    std::vector<const char*> statements{"DELETE FROM templateitems WHERE template=?",
                                        "DELETE FROM templates WHERE idx=?"};
    if (Query<IOndaveraDBPro>(database_)) {
        // Put in front so that the assignments go before the template row they refer to.
        statements.insert(statements.begin(), "DELETE FROM template_assignment WHERE template=?");
    }
    InDBTransaction(*database_, [&] {
        // One loop serves for all statements because each takes the template's number as its
        // single parameter. The template row stays last, after the rows that name it.
        for (const char* sql : statements) {
            Ref<IZPreparedStatement> statement = PrepareOn(*database_, sql);
            statement->SetInt(1, index);
            statement->ExecuteUpdatePrepared();
        }
    });
    Fill();
}

// The name is checked before anything is set, so a refused edit leaves the template as it was.
// Only an empty name is refused; one made of blanks passes.
std::string ApplyTemplateEdit(IDBTemplate& edited, const std::string& name, const std::string& description) {
    if (name.empty()) {
        return Translate("You must enter a name.");
    }
    edited.SetName(name);
    edited.SetDescription(description);
    return std::string();
}

// The folder list is a copy taken once, so folders created while the editor is open do not appear
// in it. The database itself is not kept.
TDBTemplateEditor::TDBTemplateEditor(IInstanceData* instance, Ref<IOndaveraDB> database,
                                     Ref<IDBTemplate> edited)
    : instance_(instance), edited_(std::move(edited)), folders_(database->GetFolders()->Clone()) {}

int TDBTemplateEditor::RowCount() {
    return edited_->GetCount();
}

std::string TDBTemplateEditor::CellText(int row, int column) {
    switch (column) {
    case 0:
        return std::to_string(row + 1);
    case 1:
        // The folder list holds "number=caption" lines, so the slot's folder number is looked up
        // as the name of a line.
        return folders_->GetValue(std::to_string(edited_->GetItem(row)->GetFolder()));
    default:
        return std::string();
    }
}

bool TDBTemplateEditor::Fixed(int row) {
    return edited_->GetItem(row)->GetFixed();
}

void TDBTemplateEditor::SetFixed(int row, bool fixed) {
    edited_->GetItem(row)->SetFixed(fixed);
}

void TDBTemplateEditor::AddSlot() {
    edited_->Add(Ref<IInterface>(MakeRef<TDBTemplateItem>(instance_)));
}

// Highest row first, since each deletion moves the later rows down: with rows 1 and 3, deleting 1
// first would turn the old row 3 into row 2. A row may be given only once, or the slot that moved
// into its place goes too.
void TDBTemplateEditor::RemoveSlots(std::vector<int> rows) {
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        edited_->Delete(row);
    }
}

std::vector<TFolderChooserEntry> TDBTemplateEditor::FolderChoices(int row, int& selected) {
    return FolderChooserEntries(folders_, edited_->GetItem(row)->GetFolder(), selected);
}

// Builds the chooser's entries again for the same row, so that the entry number means what it
// meant when the chooser was filled. A number outside the list changes nothing.
void TDBTemplateEditor::EndEdit(int row, int entry) {
    int selected = -1;
    const std::vector<TFolderChooserEntry> entries = FolderChoices(row, selected);
    if (entry >= 0 && entry < static_cast<int>(entries.size())) {
        edited_->GetItem(row)->SetFolder(entries[static_cast<std::size_t>(entry)].Folder);
    }
}

TAssignmentTable ReadAssignments(IOndaveraDB& database) {
    TAssignmentTable table{};
    Ref<IZPreparedStatement> read = PrepareOn(
        database, "SELECT DISTINCT ta.weekday, ta.hour, ta.template FROM template_assignment ta JOIN "
                  "templates t ON t.idx=ta.template WHERE ta.station=?");
    read->SetInt(1, static_cast<int>(database.GetStation()));
    Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
    while (rows->Next()) {
        const int weekday = rows->GetInt(1);
        const int hour = rows->GetInt(2);
        // The table is indexed unchecked below, so rows outside it are skipped here. Row 0 of the
        // table stays empty because weekdays count from 1.
        if (weekday < 1 || weekday > 7 || hour < 0 || hour > 23) {
            continue;
        }
        table[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)] = rows->GetInt(3);
    }
    rows->Close();
    return table;
}

TDBAssignmentGrid::TDBAssignmentGrid(Ref<IOndaveraDB> database) : database_(std::move(database)) {
    std::size_t next = 0;
    for (auto& [index, name] : ReadTemplates(*database_)) {
        // Colours repeat after the fifth template: the sixth has position 5, and 5 % 5 = 0 gives
        // it the first colour again.
        templates_.push_back({index, name, Colours[next++ % Colours.size()]});
    }
    table_ = ReadAssignments(*database_);
}

// The pointer leads into templates_, which is filled only in the constructor, so it holds as long
// as the grid does.
const TDBAssignmentGrid::TTemplate* TDBAssignmentGrid::Shown(int weekday, int hour) const {
    const int index = Get(weekday, hour);
    if (index <= 0) {
        return nullptr;
    }
    const auto it = std::find_if(templates_.begin(), templates_.end(),
                                 [index](const TTemplate& t) { return t.Index == index; });
    return it == templates_.end() ? nullptr : &*it;
}

// Both ends belong to the rectangle, and a last value below the first changes nothing. A weekday
// above 7 or an hour above 23 throws from at(), with the cells before it already changed.
void TDBAssignmentGrid::Change(int firstWeekday, int firstHour, int lastWeekday, int lastHour,
                               int templateIndex) {
    for (int weekday = firstWeekday; weekday <= lastWeekday; ++weekday) {
        for (int hour = firstHour; hour <= lastHour; ++hour) {
            table_.at(static_cast<std::size_t>(weekday)).at(static_cast<std::size_t>(hour)) = templateIndex;
        }
    }
}

// Deletes the station's rows and writes the filled cells anew; a cleared cell is simply not
// written. Assignments to templates that no longer exist were not read into the table, so they
// disappear with the first save.
void TDBAssignmentGrid::Save() {
    const int station = static_cast<int>(database_->GetStation());
    InDBTransaction(*database_, [&] {
        Ref<IZPreparedStatement> clear =
            PrepareOn(*database_, "DELETE FROM template_assignment WHERE station=?");
        clear->SetInt(1, station);
        clear->ExecuteUpdatePrepared();
        Ref<IZPreparedStatement> insert =
            PrepareOn(*database_,
                      "INSERT INTO template_assignment (station, weekday, hour, template) VALUES (?,?,?,?)");
        // Bound once for all rows: the loop sets only the other three parameters.
        insert->SetInt(1, station);
        for (int weekday = 1; weekday <= 7; ++weekday) {
            for (int hour = 0; hour < 24; ++hour) {
                const int index = Get(weekday, hour);
                if (index > 0) {
                    insert->SetInt(2, weekday);
                    insert->SetInt(3, hour);
                    insert->SetInt(4, index);
                    insert->ExecuteUpdatePrepared();
                }
            }
        }
    });
}

} // namespace ondavera
