#pragma once

#include "core/instance/module.h"
#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "playlist/files/auto_cue_engine.h"

#include <array>

namespace ondavera {

class TModuleRegistry;

// The settings of automatic cue detection: per cue position whether it is detected and at which
// level, and the longest fade.
class IAutoCueModule : public virtual IModule {
public:
    virtual bool GetEnabled(TCuePositionType iType) = 0;
    virtual void SetEnabled(TCuePositionType iType, bool iValue) = 0;
    virtual std::int32_t GetThreshold(TCuePositionType iType) = 0;
    virtual void SetThreshold(TCuePositionType iType, std::int32_t iValue) = 0;
    virtual TTimeValue GetMaxFadeLength() = 0;
    virtual void SetMaxFadeLength(TTimeValue iValue) = 0;
};
ONDAVERA_INTERFACE(IAutoCueModule, "{8A733004-1270-40AB-92CF-BBAD4D1218A1}")

// "AutoCue": reads the settings and registers the engine.
class TAutoCueModule final : public TBaseModule, public virtual IAutoCueModule {
public:
    using TBaseModule::TBaseModule;

    static std::string GetClassDescription();
    std::string GetID() override { return "AutoCue"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;

    bool GetEnabled(TCuePositionType iType) override;
    void SetEnabled(TCuePositionType iType, bool iValue) override;
    std::int32_t GetThreshold(TCuePositionType iType) override;
    void SetThreshold(TCuePositionType iType, std::int32_t iValue) override;
    TTimeValue GetMaxFadeLength() override;
    void SetMaxFadeLength(TTimeValue iValue) override;

private:
    static constexpr std::size_t kTypes = static_cast<std::size_t>(ptAnchor) + 1;
    std::array<bool, kTypes> enabled_{};
    std::array<std::int32_t, kTypes> threshold_{};
    TTimeValue maxFadeLength_{0};
};

// Detects cue in, fade out and cue out of a file item from its level. One engine per use.
class TBassAutoCueEngine final : public TInstanceObject, public virtual IAutoCueEngine {
public:
    // "Module not found" without the module; a negative "AutoCueBufferSize" is a range error.
    explicit TBassAutoCueEngine(IInstanceData* instance);

    void PerformAutoCue(const Ref<IFilePlaylistItem>& iItem) override;
    // The file is analysed without the item's lock, which is taken only to write the results.
    void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& iItem, TCuePositionTypes iTypes) override;

private:
    std::uint32_t bufferSize_ = 262144;
    Ref<IAutoCueModule> module_;
};

// How many files the engines have decoded in this run: the results are kept per file and
// what was asked, and used again while the file keeps its size and modification time.
std::uint64_t AutoCueAnalyses();

// Registers the module with `registry`; called from main.
void RegisterAutoCueModule(TModuleRegistry& registry);

} // namespace ondavera
