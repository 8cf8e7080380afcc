/*
 * Edits the list of mixdown profiles in memory and stores it as numbered sections of the
 * configuration. The page loads its rows through ReadMixdownProfiles, changes them with the values
 * of a form model, and writes them all in ApplySettings. The numbering must have no gaps, because
 * reading ends at the first section without a name. The rows and their selection flags are two
 * lists matched by index, so every change to one has to be made to the other.
 */
#include "audio/config/mixdown_page.h"

#include "core/instance/instance_data.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <algorithm>

namespace ondavera {

std::vector<TMixdownProfile> ReadMixdownProfiles(IConfiguration& iConfig) {
    std::vector<TMixdownProfile> profiles;
    for (int n = 0;; ++n) {
        const std::string section = Format("Profile%d", n);
        TMixdownProfile profile;
        profile.name = iConfig.ReadString(ccMixdown, section, "Name", "");
        // A missing section reads as an empty name as well, so this is the loop's only way out.
        // With Profile0, Profile1 and Profile3 stored, just the first two are returned.
        if (profile.name.empty()) {
            break;
        }
        profile.extension = iConfig.ReadString(ccMixdown, section, "Extension", "");
        profile.commandLine = iConfig.ReadString(ccMixdown, section, "Commandline", "");
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

std::string TMixdownProfileFormModel::GetCaption() {
    return Translate("Edit Mixdown Settings");
}

bool TMixdownProfileFormModel::GetOKEnabled() const {
    return !values_.name.empty() && !values_.extension.empty() && !values_.commandLine.empty();
}

TMixdownConfigPageModel::TMixdownConfigPageModel(IInstanceData& instance) : instance_(instance) {
    if (Ref<IConfiguration> config = instance_.GetConfig()) {
        rows_ = ReadMixdownProfiles(*config);
    }
    // One flag per row, all off, so a freshly loaded page has no selection.
    selected_.assign(rows_.size(), false);
}

std::string TMixdownConfigPageModel::GetPagePath() {
    return Translate("Modules") + "\\" + Translate("Mixdown");
}

std::vector<std::string> TMixdownConfigPageModel::GetColumns() {
    return {Translate("Name"), Translate("Ext."), Translate("Command line")};
}

void TMixdownConfigPageModel::SelectRow(int iRow, bool iSelected) {
    if (iRow >= 0 && iRow < static_cast<int>(rows_.size())) {
        selected_[static_cast<std::size_t>(iRow)] = iSelected;
    }
}

bool TMixdownConfigPageModel::IsSelected(int iRow) const {
    // The bounds are tested first, so an index outside the list answers false and does not reach
    // the flags.
    return iRow >= 0 && iRow < static_cast<int>(rows_.size()) && selected_[static_cast<std::size_t>(iRow)];
}

// Gives the lowest selected index, or -1 if there is none. EditForm, Edit and Copy all work on
// this row, whatever else is selected.
int TMixdownConfigPageModel::FirstSelected() const {
    const auto it = std::find(selected_.begin(), selected_.end(), true);
    return it == selected_.end() ? -1 : static_cast<int>(it - selected_.begin());
}

bool TMixdownConfigPageModel::GetEditEnabled() const {
    return FirstSelected() >= 0;
}

bool TMixdownConfigPageModel::Add(const TMixdownProfileFormModel& iForm) {
    // A row without a name would end the list read back, and every row after it would be lost.
    if (!iForm.GetOKEnabled()) {
        return false;
    }
    rows_.push_back(iForm.GetValues());
    selected_.push_back(false);
    return true;
}

TMixdownProfileFormModel TMixdownConfigPageModel::EditForm() const {
    // The form gets its own copy, so the row does not change until Edit is called. Without a
    // selection the form stays empty and its "OK" is off.
    TMixdownProfileFormModel form;
    if (const int row = FirstSelected(); row >= 0) {
        form.SetValues(rows_[static_cast<std::size_t>(row)]);
    }
    return form;
}

bool TMixdownConfigPageModel::Edit(const TMixdownProfileFormModel& iForm) {
    // The row is looked up again here, not remembered from EditForm, so the selection must not
    // change while the dialog is open or the values land in another row.
    const int row = FirstSelected();
    if (row < 0 || !iForm.GetOKEnabled()) {
        return false;
    }
    rows_[static_cast<std::size_t>(row)] = iForm.GetValues();
    return true;
}

bool TMixdownConfigPageModel::Copy() {
    const int row = FirstSelected();
    if (row < 0) {
        return false;
    }
    // A copy by value, because the name is changed next and because push_back may move the rows,
    // which would leave a reference dangling.
    TMixdownProfile copy = rows_[static_cast<std::size_t>(row)];
    copy.name = Format(Translate("Copy of %s"), copy.name);
    rows_.push_back(std::move(copy));
    // The new row goes to the end unselected, so the source stays selected and a second call
    // copies it again.
    selected_.push_back(false);
    return true;
}

void TMixdownConfigPageModel::Delete() {
    std::vector<TMixdownProfile> kept;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!selected_[i]) {
            // Moving leaves an emptied element behind but does not shift the others, so i keeps
            // matching its flag in selected_ until the whole list is replaced.
            kept.push_back(std::move(rows_[i]));
        }
    }
    rows_ = std::move(kept);
    // The kept rows have new indexes, so the old flags would point at the wrong ones. Deleting B
    // from A, B, C leaves A and C, neither selected.
    selected_.assign(rows_.size(), false);
}

void TMixdownConfigPageModel::ApplySettings() {
    Ref<IConfiguration> config = instance_.GetConfig();
    if (!config) {
        return;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Sections are numbered by the current row order, so rows after a deleted one move down
        // and overwrite the older sections.
        const std::string section = Format("Profile%d", static_cast<int>(i));
        config->WriteString(ccMixdown, section, "Name", rows_[i].name);
        config->WriteString(ccMixdown, section, "Extension", rows_[i].extension);
        config->WriteString(ccMixdown, section, "Commandline", rows_[i].commandLine);
    }
    // With two rows left, Profile0 and Profile1 are written and Profile2 is erased. Higher
    // sections may remain, but reading stops at the gap. Saving a longer list later again erases
    // the section after its end, so leftovers do not come back. An empty list erases Profile0.
    config->EraseSection(ccMixdown, Format("Profile%d", static_cast<int>(rows_.size())));
}

} // namespace ondavera
