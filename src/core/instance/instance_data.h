#pragma once

#include "core/text/datetime.h"
#include "core/object/interface.h"

#include <cstdint>
#include <string>

namespace ondavera {

class IConfiguration;
class IFactory;
class IPlaylistItem;
class IStrings;
class ISerialPortManager;
class IClientList;
class IModuleList;
class IModule;
class IRemoteController;
class IDatabaseList;
class IFileManager;
class IPlaylist;
class IEngine;
class IAudioDeviceList;
class IAudioDeviceConfig;
class ILogger;
class IMessageDispatcher;

// A set of values of a small enumeration, stored as bits by ordinal.
template <class E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr explicit TEnumSet(std::uint32_t bits) : bits_(bits) {}
    constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
    constexpr void Include(E v) { bits_ |= 1u << static_cast<unsigned>(v); }
    constexpr void Exclude(E v) { bits_ &= ~(1u << static_cast<unsigned>(v)); }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    std::uint32_t bits_ = 0;
};

enum TGlobalOption {
    goStartNextEffectiveEnd,
    goFadeOutEffectiveEnd,
    goFadeOutToCueOut,
    goOnlyOneInstance,
    goStartOnAir,
    goNoLoggingOffAir,
    goSplashScreen,
};
using TGlobalOptions = TEnumSet<TGlobalOption>;
inline constexpr TGlobalOptions DefaultGlobalOptions{0x72};

enum TFileImportOption {
    fioImportComment,
    fioImportTags,
    fioMP2OutroAsFadeOut,
    fioTildeAsStartNext,
    fioTildeAsOutro,
    fioTildeAsFadeOut,
    fioStripWhitespace,
};
using TFileImportOptions = TEnumSet<TFileImportOption>;
inline constexpr TFileImportOptions DefaultFileImportOptions{0x63};

enum TRepositoryItem { riHookOpener, riHookSweeper, riHookCloser };

// Runtime features an administrator can switch off ("EnabledFeatures" in the settings).
enum TOndaveraFeature {
    rfExtraPFL,
    rfProperties,
    rfSaveToTag,
    rfSaveToVQM,
    rfSaveToDatabase,
    rfMixdown,
    rfAttributeEditing,
    rfDirectoryContextMenu,
    rfRuntimePlaylistOptions,
    rfRuntimePlayerOptions,
    rfSaveDefaultDesktop,
};
using TOndaveraFeatures = TEnumSet<TOndaveraFeature>;
// Every feature but rfDirectoryContextMenu.
inline constexpr TOndaveraFeatures DefaultOndaveraFeatures{0x77F};

// Counts of the playout engine, answered by the running engine or from the settings.
class IEngineInfo : public virtual IInterface {
public:
    virtual int GetPlaybackControlCount() = 0;
    virtual int GetPlayerCount(int iPlaybackControl) = 0;
    virtual int GetCartPlayerCount() = 0;
};

// A module that contributes command texts of its own.
class IGetCommandList : public virtual IInterface {
public:
    virtual Ref<IStrings> GetCommandList() = 0;
};

// The running instance as every object sees it. Getters hand out counted references;
// services that are not running answer empty.
class IInstanceData : public virtual IInterface {
public:
    virtual Ref<IConfiguration> GetConfig() = 0;
    virtual Ref<IFactory> GetFactory() = 0;
    virtual TFileImportOptions GetFileImportOptions() = 0;
    virtual std::string GetVQMFolder() = 0;
    virtual TGlobalOptions GetOptions() = 0;
    virtual Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem iItem) = 0;
    virtual Ref<IStrings> GetSupportedFileExtensions() = 0;
    virtual Ref<ISerialPortManager> GetSerialPortManager() = 0;
    virtual Ref<IClientList> GetClients() = 0;
    virtual Ref<IModuleList> GetModules() = 0;
    virtual Ref<IRemoteController> GetRemoteController() = 0;
    virtual Ref<IDatabaseList> GetDatabases() = 0;
    virtual Ref<IFileManager> GetFileManager() = 0;
    virtual Ref<IStrings> GetRegions() = 0;
    // The runtime features, read once at start; instances without settings answer the
    // default set.
    virtual TOndaveraFeatures GetFeatures() { return DefaultOndaveraFeatures; }
    virtual Ref<IPlaylist> GetRecycleBin() = 0;
    virtual TDateTime GetTimeCorrection() = 0;
    virtual void SetTimeCorrection(TDateTime iValue) = 0;
    virtual TDateTime FakeNow() = 0;
    virtual Ref<IEngine> GetEngine() = 0;
    virtual Ref<IEngineInfo> GetEngineInfo() = 0;
    virtual Ref<IStrings> GetCommandList() = 0;
    virtual Ref<IAudioDeviceList> GetAudioDevices() = 0;
    virtual Ref<IAudioDeviceConfig> GetDeviceConfig() = 0;
    virtual Ref<ILogger> GetLogger() = 0;
    virtual Ref<IMessageDispatcher> GetMessageDispatcher() = 0;
    virtual bool GetOnAir() = 0;
    virtual void SetOnAir(bool iValue) = 0;
    virtual void AddModule(const Ref<IModule>& iModule) = 0;
    virtual void Initialize() = 0;
    virtual void Finalize() = 0;
};

class IOndaveraInstance : public virtual IInstanceData {
public:
    virtual std::string GetConfigDir() = 0;
};

} // namespace ondavera
