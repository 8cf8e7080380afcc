#pragma once

#include "database/manager/manager_prompts.h"
#include "database/manager/query_model.h"
#include "database/ondavera_db.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

class IDBTemplate;

// The template list: new, edit and delete. The editor is the caller's; it answers OK.
class TDBTemplateAdmin {
public:
    using TEditor = std::function<bool(const Ref<IDBTemplate>&)>;

    TDBTemplateAdmin(Ref<IOndaveraDB> database, IDBManagerPrompts& prompts);

    // (index, name) by name.
    const std::vector<std::pair<int, std::string>>& Templates() const { return templates_; }
    void Fill();
    // A template named "New template" through the editor; stored under a new index on OK.
    void New(const TEditor& editor);
    void Edit(int index, const TEditor& editor);
    // Asks first; the template and its slots go in one transaction.
    void Delete(int index);

private:
    Ref<IOndaveraDB> database_;
    IDBManagerPrompts& prompts_;
    std::vector<std::pair<int, std::string>> templates_;
};

// The editor's "OK": an empty name is refused with "You must enter a name.", otherwise
// name and description are set on the template. Answers the refusal text or "".
std::string ApplyTemplateEdit(IDBTemplate& edited, const std::string& name, const std::string& description);

// The template editor's slot list: "#", the slot's folder and its fixed flag, with the
// folder chooser of a slot. It edits the template it was given; the caller stores it.
class TDBTemplateEditor {
public:
    TDBTemplateEditor(IInstanceData* instance, Ref<IOndaveraDB> database, Ref<IDBTemplate> edited);

    int RowCount();
    // Column 0 "#", 1 the folder's caption, 2 (the check box) no text.
    std::string CellText(int row, int column);
    bool Fixed(int row);
    void SetFixed(int row, bool fixed);
    // "Add": a new slot with its defaults at the end.
    void AddSlot();
    // "Remove": the rows given leave the template.
    void RemoveSlots(std::vector<int> rows);
    // The chooser's entries for a slot and the entry of its folder (-1 for none).
    std::vector<TFolderChooserEntry> FolderChoices(int row, int& selected);
    // The chooser closed with an entry chosen; -1 (Escape, nothing chosen) keeps the folder.
    void EndEdit(int row, int entry);

private:
    IInstanceData* instance_;
    Ref<IDBTemplate> edited_;
    Ref<IStrings> folders_;
};

// Template per weekday (1 = Monday .. 7) and hour; 0 is none.
using TAssignmentTable = std::array<std::array<int, 24>, 8>;
// The station's assignments whose template exists.
TAssignmentTable ReadAssignments(IOndaveraDB& database);

// The weekly grid of template assignments of the database's station.
class TDBAssignmentGrid {
public:
    struct TTemplate {
        int Index;
        std::string Name;
        std::uint32_t Colour; // 0xRRGGBB
    };
    // Given to the templates in the order of their names, cycling.
    static constexpr std::array<std::uint32_t, 5> Colours{0xFF0000, 0x008000, 0x800080, 0x808000, 0x000000};

    explicit TDBAssignmentGrid(Ref<IOndaveraDB> database);

    const std::vector<TTemplate>& Templates() const { return templates_; }
    int Get(int weekday, int hour) const {
        return table_.at(static_cast<std::size_t>(weekday)).at(static_cast<std::size_t>(hour));
    }
    // The template shown in a cell; none for an empty cell or an unknown template.
    const TTemplate* Shown(int weekday, int hour) const;
    // Every cell of the rectangle gets the template (0 clears).
    void Change(int firstWeekday, int firstHour, int lastWeekday, int lastHour, int templateIndex);
    // Replaces the station's assignments in one transaction.
    void Save();

private:
    Ref<IOndaveraDB> database_;
    std::vector<TTemplate> templates_;
    TAssignmentTable table_{};
};

} // namespace ondavera
