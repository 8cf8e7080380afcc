/*
 * Reads the auto cue settings, registers the engine with the factory and writes detected positions
 * to playlist items. The module holds the switches, thresholds and longest fade; they are all off
 * or zero until Initialize has run. An engine asks the module for them at each request, but reads
 * its buffer size once, when it is constructed. For a request it fetches the analysis through a
 * cache shared by all engines, drops positions that are disabled or were not asked for, shortens
 * an overlong fade and sets the rest on the item.
 */
#include "audio/autocue/auto_cue.h"

#include "audio/autocue/auto_cue_analysis.h"
#include "audio/devices/bass_types.h"
#include "core/instance/instance_routines.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "core/text/time_value.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/items/file_item.h"

#include <cmath>

namespace ondavera {

namespace {

constexpr const char* ccAutoCue = "autocue";

struct TDetected {
    TCuePositionType type;
    const char* key;
    int defaultThreshold;
};
// Drives both the reading of settings and the full detection, so a type without a row here stays
// disabled. The defaults are in dB: -30 is an amplitude of about 0.032, -200 is 1e-10, which is
// close to any sound at all.
constexpr TDetected kDetected[] = {{ptCueIn, "CueIn", -200}, {ptFadeOut, "FadeOut", -30}, {ptCueOut, "CueOut", -200}};

// What one decoding of a file found, for every position the settings enable.
struct TKeptAnalysis {
    // A failure is carried as a value, so it passes through the cache like a result and becomes an
    // exception only in the engine.
    oa::Err error = oa::Err::Ok;
    TAutoCueResult found;
};

// A list of 50,000 files keeps them all; each result is a few dozen bytes and its key.
TFileAnalysisCache<TKeptAnalysis>& KeptAnalyses() {
    static TFileAnalysisCache<TKeptAnalysis> cache(100'000);
    return cache;
}

// Every field of the request must appear here, or a changed setting would be answered with an old
// result. The three switches need no separator, being one digit each: the defaults give "111 -200
// -30 -200 262144 1" after the file name. The longest fade is left out because it is applied after
// the lookup.
std::string KeyOf(const std::string& file, const TAutoCueRequest& r) {
    return file + '\n' + std::to_string(r.cueIn) + std::to_string(r.fadeOut) + std::to_string(r.cueOut) + ' ' +
           std::to_string(r.cueInDb) + ' ' + std::to_string(r.fadeOutDb) + ' ' + std::to_string(r.cueOutDb) + ' ' +
           std::to_string(r.bufferSamples) + ' ' + std::to_string(r.prescan);
}

} // namespace

std::uint64_t AutoCueAnalyses() {
    return KeptAnalyses().Analyses();
}

std::string TAutoCueModule::GetClassDescription() {
    return Translate("Auto Cue");
}

void TAutoCueModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    UpdateScope update(*this);
    for (const TDetected& d : kDetected) {
        const auto i = static_cast<std::size_t>(d.type);
        enabled_[i] = config ? config->ReadOnOff(ccAutoCue, "Enabled", d.key, true) : true;
        threshold_[i] = d.defaultThreshold;
        // The configuration came from the instance, so the warning below can use the instance
        // without a null check.
        if (config) {
            const std::string text = config->ReadString(ccAutoCue, "Threshold", d.key, std::to_string(d.defaultThreshold));
            double value = 0;
            // A threshold that is not a number would stop the whole program from starting.
            if (TryStrToFloat(text, value) && std::isfinite(value) && std::fabs(value) < 1e6) {
                // Truncates towards zero, so "-30.9" gives -30. The bound of 1e6 checked above
                // keeps the value within 32 bits.
                threshold_[i] = static_cast<std::int32_t>(std::trunc(value));
            } else if (Ref<ILogger> logger = instance->GetLogger()) {
                logger->SystemLog(lcWarning, Format("Auto cue threshold \"%s\" of %s is not a number; %d dB is used.", text,
                                              std::string(d.key), d.defaultThreshold));
            }
        }
    }
    const std::int32_t seconds = config ? config->ReadInteger(ccAutoCue, "Options", "MaxFadeLength", 0) : 0;
    // Widened to 64 bits before multiplying, so a large number of seconds does not overflow. Zero,
    // the default, means no limit, since the engine applies only a positive one.
    maxFadeLength_ = TTimeValue{static_cast<std::int64_t>(seconds) * TimeValuesPerSecond};
    // Ended before the factory is called, so registration runs outside this module's update.
    update.End();
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IAutoCueEngine,
                               Ref<IFactoryClass>(MakeRef<TFactoryClassAdapter<TBassAutoCueEngine>>()));
    }
}

bool TAutoCueModule::GetEnabled(TCuePositionType iType) {
    // A type past the end of the array makes at() throw std::out_of_range instead of reading
    // foreign memory.
    return GetLocked(enabled_.at(static_cast<std::size_t>(iType)));
}

void TAutoCueModule::SetEnabled(TCuePositionType iType, bool iValue) {
    SetLocked(enabled_.at(static_cast<std::size_t>(iType)), iValue, 0xFFFFFFFFu);
}

std::int32_t TAutoCueModule::GetThreshold(TCuePositionType iType) {
    return GetLocked(threshold_.at(static_cast<std::size_t>(iType)));
}

void TAutoCueModule::SetThreshold(TCuePositionType iType, std::int32_t iValue) {
    SetLocked(threshold_.at(static_cast<std::size_t>(iType)), iValue, 0xFFFFFFFFu);
}

TTimeValue TAutoCueModule::GetMaxFadeLength() {
    return GetLocked(maxFadeLength_);
}

void TAutoCueModule::SetMaxFadeLength(TTimeValue iValue) {
    SetLocked(maxFadeLength_, iValue, 0xFFFFFFFFu);
}

TBassAutoCueEngine::TBassAutoCueEngine(IInstanceData* instance) : TInstanceObject(instance) {
    if (!instance) {
        throw EOndavera("Module not found");
    }
    module_ = Query<IAutoCueModule>(FindModuleByID(*instance, InterfaceTraits<IAutoCueModule>::iid));
    if (Ref<IConfiguration> config = instance->GetConfig()) {
        const std::int32_t size = config->ReadInteger(ccAutoCue, "Options", "AutoCueBufferSize", 262144);
        // Checked before the cast, which would turn -1 into 4294967295 samples. Zero is accepted:
        // the analysis then reads nothing and leaves every position at 0.
        if (size < 0) {
            throw ERangeError("Range check error");
        }
        bufferSize_ = static_cast<std::uint32_t>(size);
    }
}

void TBassAutoCueEngine::PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) {
    TCuePositionTypes all;
    for (const TDetected& d : kDetected) {
        all.Include(d.type);
    }
    PerformAutoCueSelective(iItem, all);
}

void TBassAutoCueEngine::PerformAutoCueSelective(const Ref<IFilePlaylistItem>& iItem, TCuePositionTypes iTypes) {
    // Every enabled position is looked for, whatever is asked this time: each is found on its
    // own, so one decoding serves every later request for the file.
    TAutoCueRequest request;
    request.cueIn = module_->GetEnabled(ptCueIn);
    request.fadeOut = module_->GetEnabled(ptFadeOut);
    request.cueOut = module_->GetEnabled(ptCueOut);
    request.cueInDb = module_->GetThreshold(ptCueIn);
    request.fadeOutDb = module_->GetThreshold(ptFadeOut);
    request.cueOutDb = module_->GetThreshold(ptCueOut);
    request.bufferSamples = bufferSize_;
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    request.prescan = config ? config->ReadOnOff(ccAutoCue, "Options", "SetPos", true) : true;

    TAutoCueResult found;
    // Without an enabled position among those asked for, the file is not decoded and all results
    // stay 0.
    if ((request.cueIn && iTypes.Contains(ptCueIn)) || (request.fadeOut && iTypes.Contains(ptFadeOut)) ||
        (request.cueOut && iTypes.Contains(ptCueOut))) {
        const std::string file = iItem->GetFilename();
        const TKeptAnalysis kept = KeptAnalyses().Get(file, KeyOf(file, request), [&] {
            auto analysed = AnalyseAutoCue(file, request);
            return analysed ? TKeptAnalysis{oa::Err::Ok, analysed.value()} : TKeptAnalysis{analysed.error(), {}};
        });
        if (kept.error != oa::Err::Ok) {
            // The item keeps its positions.
            throw EBassAudio(BassErrorText(static_cast<int>(kept.error)));
        }
        found = kept.found;
    }
    // Narrowed only now, after the key was built: the kept result covers every enabled position,
    // while this call may use only those it was asked for.
    request.cueIn = request.cueIn && iTypes.Contains(ptCueIn);
    request.fadeOut = request.fadeOut && iTypes.Contains(ptFadeOut);
    request.cueOut = request.cueOut && iTypes.Contains(ptCueOut);
    found.cueIn = request.cueIn ? found.cueIn : 0;
    found.fadeOut = request.fadeOut ? found.fadeOut : 0;
    found.cueOut = request.cueOut ? found.cueOut : 0;
    const std::int64_t maxFade = module_->GetMaxFadeLength().count();
    // Zero means not found, so both ends must be real before the fade is measured. With a fade out
    // at 200 s, a cue out at 215 s and a limit of 10 s, the cue out moves to 210 s. A request for
    // only one of the two is never shortened.
    if (request.fadeOut && request.cueOut && found.fadeOut != 0 && found.cueOut != 0 && maxFade > 0 &&
        found.cueOut - found.fadeOut > maxFade) {
        found.cueOut = found.fadeOut + maxFade;
    }
    UpdateScope update(*iItem);
    // Each type asked for is written even when it is disabled or was not found, which sets it to
    // 0. Types not asked for keep their value on the item.
    if (iTypes.Contains(ptCueIn)) {
        iItem->SetCuePosition(ptCueIn, TTimeValue{found.cueIn});
    }
    if (iTypes.Contains(ptFadeOut)) {
        iItem->SetCuePosition(ptFadeOut, TTimeValue{found.fadeOut});
    }
    if (iTypes.Contains(ptCueOut)) {
        iItem->SetCuePosition(ptCueOut, TTimeValue{found.cueOut});
    }
    update.End();
}

void RegisterAutoCueModule(TModuleRegistry& registry) {
    registry.Register("AutoCue", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TAutoCueModule>(instance)); });
}

} // namespace ondavera
