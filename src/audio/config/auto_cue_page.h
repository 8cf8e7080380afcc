#pragma once

#include "audio/autocue/auto_cue.h"
#include "audio/config/up_down.h"

#include <array>
#include <string>

namespace ondavera {

class IInstanceData;

// The page's four rows, each a check box and an up-down: the three detected positions with
// their thresholds, then the limit of the fade length.
enum TAutoCueRow { acrCueIn, acrFadeOut, acrCueOut, acrMaxFadeLength };
inline constexpr int AutoCueRowCount = 4;

struct TAutoCueRowInfo {
    std::string caption;
    TUpDownRange range;
    std::string unit;
};

// The page of automatic cue detection ("Modules\Auto Cue") without widgets. Values reach the
// module only when the dialog saves. Window thread.
class TAutoCueConfigPageModel {
public:
    // Finds the auto cue module ("Module not found" without one) and fills the rows from it.
    explicit TAutoCueConfigPageModel(IInstanceData& instance);

    static std::string GetPagePath();
    static TAutoCueRowInfo Row(TAutoCueRow iRow);

    bool GetChecked(TAutoCueRow iRow) const { return checked_[iRow]; }
    void SetChecked(TAutoCueRow iRow, bool iValue) { checked_[iRow] = iValue; }
    int GetPosition(TAutoCueRow iRow) const { return positions_[iRow]; }
    // The up-down keeps the value in its range.
    void SetPosition(TAutoCueRow iRow, int iPosition);

    // Into the module's memory; an unticked limit is no limit.
    void ApplySettings();
    // What the module holds, to category "autocue".
    void SaveSettings();

private:
    IInstanceData& instance_;
    Ref<IAutoCueModule> module_;
    std::array<bool, AutoCueRowCount> checked_{};
    std::array<int, AutoCueRowCount> positions_{};
};

} // namespace ondavera
