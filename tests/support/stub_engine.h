/*
 * Supplies do-nothing bases for fake engines and fake players, so that a test class overrides only
 * the calls it cares about. Getters return fixed neutral values and setters discard their
 * argument, so a value that was set is not read back. Neither base keeps any state that changes.
 */
#pragma once

#include "core/services/engine_intf.h"
#include "core/services/player_control_intf.h"

namespace ondavera::test {

// A base for fake engines: every engine operation a fake does not care about answers
// "nothing there" (no cart wall, no active player, no desktop).
class TStubEngine : public TInterfacedObject, public virtual IEngine {
public:
    Ref<ICartWallControl> GetCartwallControl() override { return nullptr; }
    // Returns a reference and so cannot answer null; a permanently empty list stands in. It
    // belongs to this engine and must not be used after it.
    IActivePlayerList& GetActivePlayers() override { return activePlayers_; }
    std::string GetDesktopFilename() override { return {}; }
    // Stays false even after SetModified(true), so a fake that tests saving has to override both.
    bool GetModified() override { return false; }
    void SetModified(bool) override {}
    void LoadDesktop(const std::string&) override {}
    void SaveDesktop() override {}
    void SaveDesktopAs(const std::string&) override {}
    void NewDesktop() override {}
    // Null instead of a node: a caller that appends the result must allow for that or use a fake
    // that overrides this.
    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>&, bool) override { return nullptr; }
    void LoadFromXML(const Ref<IXMLNode>&) override {}

private:
    // The answers agree with each other: a count of 0, no item at any index, not found for every
    // player, and an empty vector.
    struct TNoPlayers final : IActivePlayerList {
        int GetCount() override { return 0; }
        IPlayerControl* GetItem(int) override { return nullptr; }
        int IndexOf(const IPlayerControl*) override { return -1; }
        std::vector<IPlayerControl*> GetPlayers() override { return {}; }
    };
    TNoPlayers activePlayers_;
};

// A base for fake players: an empty player that ignores every command.
class TStubPlayerControl : public TInterfacedObject, public virtual IPlayerControl {
public:
    // The state matches the null item below, and Open() does not change either. A fake that should
    // appear loaded must override both.
    TPlayerState GetState() override { return psEmpty; }
    Ref<IPlaylistItem> GetItem() override { return nullptr; }
    std::string GetCaption() override { return {}; }
    void SetCaption(const std::string&) override {}
    TColor GetColor() override { return 0; }
    void SetColor(TColor) override {}
    bool GetPFL() override { return false; }
    void SetPFL(bool) override {}
    // Positions and durations are all zero, so a calculation such as a remaining time gets no
    // length from this player.
    TTimeValue GetPosition() override { return TTimeValue(0); }
    bool GetIsNext() override { return false; }
    void SetIsNext(bool) override {}
    bool GetAutoFadeOut() override { return false; }
    void SetAutoFadeOut(bool) override {}
    bool GetHookMode() override { return false; }
    // Every stub says 0, so a test with several players that tells them apart by index must
    // override this.
    int GetIndex() override { return 0; }
    // Unlike the index above, -1 here stands outside the range of valid indexes.
    int GetPlaybackControlIndex() override { return -1; }
    std::string GetCommandID() override { return {}; }
    Ref<IAudioSource> GetSource() override { return nullptr; }
    Ref<IAudioSource> GetPFLSource() override { return nullptr; }
    TTimeValue GetEOFWarning() override { return TTimeValue(0); }
    void SetEOFWarning(TTimeValue) override {}
    TTimeValue GetEndMonDuration() override { return TTimeValue(0); }
    void SetEndMonDuration(TTimeValue) override {}
    TTimeValue GetDefaultFadeDuration() override { return TTimeValue(0); }
    void SetDefaultFadeDuration(TTimeValue) override {}
    TDateTime GetPlaybackStartTime() override { return TDateTime(0.0); }
    TTimeValue GetPlaybackStartPos() override { return TTimeValue(0); }
    // The one numeric setting that is not zero or -1. SetVolume() leaves it at 100.
    std::uint8_t GetVolume() override { return 100; }
    void SetVolume(std::uint8_t) override {}
    TPlayerControlOptions GetOptions() override { return {}; }
    void SetOptions(TPlayerControlOptions) override {}
    bool IsAfterStartNext() override { return false; }
    void Open(const Ref<IPlaylistItem>&) override {}
    void Close() override {}
    void ReleaseItem() override {}
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Reset() override {}
    void FadeOut() override {}
    // Leaves the flag as the caller set it, so the stub neither allows nor forbids an item by
    // itself.
    void CanOpen(const Ref<IPlaylistItem>&, bool&) override {}
    std::string GetErrorMessage() override { return {}; }
    // Commands end here and are not passed on to Start(), Stop() or the others, so a fake that
    // counts starts sees only direct calls.
    void ExecutePlayerCommand(TPlayerCommand) override {}
};

} // namespace ondavera::test
