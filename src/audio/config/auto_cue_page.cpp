/*
 * Keeps the auto cue settings as working copies between the module and the dialog. The constructor
 * fills the copies from the module, ApplySettings puts them back there, and SaveSettings writes
 * the module's values, not the copies, to the configuration. An edit therefore reaches the
 * settings only when ApplySettings runs before SaveSettings.
 */
#include "audio/config/auto_cue_page.h"

#include "core/instance/instance_data.h"
#include "core/instance/instance_routines.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"

namespace ondavera {

namespace {

constexpr const char* ccAutoCue = "autocue";

struct TDetectedRow {
    TAutoCueRow row;
    TCuePositionType type;
    const char* key;
};
// Ties a page row to the module's position type and to its settings key, so loading, applying and
// saving walk the same three rows. The fade limit is handled apart because it is a length of time,
// not a threshold.
constexpr TDetectedRow kDetectedRows[] = {
    {acrCueIn, ptCueIn, "CueIn"}, {acrFadeOut, ptFadeOut, "FadeOut"}, {acrCueOut, ptCueOut, "CueOut"}};

std::int32_t WholeSeconds(TTimeValue value) {
    // Integer division drops the fraction: 2.9 seconds give 2.
    return static_cast<std::int32_t>(value.count() / TimeValuesPerSecond);
}

} // namespace

TAutoCueConfigPageModel::TAutoCueConfigPageModel(IInstanceData& instance) : instance_(instance) {
    (void)InterfaceTraits<IAutoCueModule>::registered;
    module_ = Query<IAutoCueModule>(FindModuleByID(instance, InterfaceTraits<IAutoCueModule>::iid));
    for (const TDetectedRow& d : kDetectedRows) {
        checked_[d.row] = module_->GetEnabled(d.type);
        SetPosition(d.row, module_->GetThreshold(d.type));
    }
    const TTimeValue maxFade = module_->GetMaxFadeLength();
    checked_[acrMaxFadeLength] = maxFade.count() > 0;
    SetPosition(acrMaxFadeLength, WholeSeconds(maxFade));
}

std::string TAutoCueConfigPageModel::GetPagePath() {
    return Translate("Modules") + "\\" + Translate("Auto Cue");
}

TAutoCueRowInfo TAutoCueConfigPageModel::Row(TAutoCueRow iRow) {
    switch (iRow) {
    case acrCueIn:
        return {Translate("Automatically determine Cue In for new items"), {-255, 0, 1}, Translate("dB")};
    case acrFadeOut:
        return {Translate("Automatically determine Fade Out for new items"), {-255, 0, 1}, Translate("dB")};
    case acrCueOut:
        return {Translate("Automatically determine Cue Out for new items"), {-255, 0, 1}, Translate("dB")};
    case acrMaxFadeLength:
        break;
    }
    return {Translate("Limit time between Fade Out and Cue Out"), {0, 32767, 1}, Translate("sec")};
}

void TAutoCueConfigPageModel::SetPosition(TAutoCueRow iRow, int iPosition) {
    // The bounds come from the row itself: a threshold of 5 becomes 0, and so does a fade limit of
    // -1.
    positions_[iRow] = Row(iRow).range.Clamp(iPosition);
}

void TAutoCueConfigPageModel::ApplySettings() {
    for (const TDetectedRow& d : kDetectedRows) {
        module_->SetEnabled(d.type, checked_[d.row]);
        module_->SetThreshold(d.type, positions_[d.row]);
    }
    // The seconds are widened to 64 bits before the multiplication, so the product is not computed
    // in int.
    module_->SetMaxFadeLength(
        checked_[acrMaxFadeLength]
            ? TTimeValue{static_cast<std::int64_t>(positions_[acrMaxFadeLength]) * TimeValuesPerSecond}
            : TTimeValue{0});
}

void TAutoCueConfigPageModel::SaveSettings() {
    Ref<IConfiguration> config = instance_.GetConfig();
    if (!config) {
        return;
    }
    for (const TDetectedRow& d : kDetectedRows) {
        config->WriteOnOff(ccAutoCue, "Enabled", d.key, module_->GetEnabled(d.type));
        config->WriteInteger(ccAutoCue, "Threshold", d.key, module_->GetThreshold(d.type));
    }
    config->WriteInteger(ccAutoCue, "Options", "MaxFadeLength", WholeSeconds(module_->GetMaxFadeLength()));
}

} // namespace ondavera
