#pragma once

#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;
class IInstanceData;

// A mixdown profile: an encoder program's command line, with "$FILENAME" where the target goes,
// and the extension its files get.
struct TMixdownProfile {
    std::string name;
    std::string extension;
    std::string commandLine;

    bool operator==(const TMixdownProfile&) const = default;
};

// The profiles of category "mixdown", "Profile0" and up until the first without a name. The
// mixdown window offers these and the internal WAV writer; it passes a profile's command line
// to the engine as stored (the engine puts the target file in place of "$FILENAME"), and an
// empty one for the WAV writer.
std::vector<TMixdownProfile> ReadMixdownProfiles(IConfiguration& iConfig);

// The dialog that edits one profile ("Edit Mixdown Settings") without widgets.
class TMixdownProfileFormModel {
public:
    static std::string GetCaption();

    const TMixdownProfile& GetValues() const { return values_; }
    void SetValues(const TMixdownProfile& iValues) { values_ = iValues; }
    void SetName(const std::string& iValue) { values_.name = iValue; }
    void SetExtension(const std::string& iValue) { values_.extension = iValue; }
    void SetCommandLine(const std::string& iValue) { values_.commandLine = iValue; }
    // "OK" only with all three filled in.
    bool GetOKEnabled() const;

private:
    TMixdownProfile values_;
};

// The page of the mixdown profiles ("Modules\Mixdown") without widgets: a list with several
// rows selectable, and add, edit, copy and delete. Window thread.
class TMixdownConfigPageModel {
public:
    // Reads the profiles; without settings the list is empty.
    explicit TMixdownConfigPageModel(IInstanceData& instance);

    static std::string GetPagePath();
    // The list's columns.
    static std::vector<std::string> GetColumns();

    const std::vector<TMixdownProfile>& GetRows() const { return rows_; }
    // lvMixdownSelectItem.
    void SelectRow(int iRow, bool iSelected);
    bool IsSelected(int iRow) const;
    // "Edit...", "Copy" and "Delete" work only while a row is selected.
    bool GetEditEnabled() const;

    // "Add...": the dialog opens empty; on "OK" its values become a new row. A dialog whose
    // "OK" is off adds nothing.
    TMixdownProfileFormModel AddForm() const { return {}; }
    bool Add(const TMixdownProfileFormModel& iForm);
    // "Edit...": the dialog opens with the first selected row; on "OK" its values go back there.
    TMixdownProfileFormModel EditForm() const;
    bool Edit(const TMixdownProfileFormModel& iForm);
    // "Copy": a row "Copy of <name>" with the first selected row's extension and command line.
    bool Copy();
    // "Delete": every selected row.
    void Delete();

    // Writes the rows as "Profile0" and up and erases the section after the last, so the list
    // read back ends there.
    void ApplySettings();
    void SaveSettings() {}

private:
    int FirstSelected() const;

    IInstanceData& instance_;
    std::vector<TMixdownProfile> rows_;
    std::vector<bool> selected_;
};

} // namespace ondavera
