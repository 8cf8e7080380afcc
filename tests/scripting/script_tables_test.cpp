// The script API's tables against the program: enumerations keep the C++ values, and every
// interface method scripts can name either calls a member or says why it cannot.
#include "core/instance/database.h"
#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/object/shared_types.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"
#include "playout/source_control.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

#include <gtest/gtest.h>

#include <set>

namespace ondavera {
namespace {

// Pairs an enumerator's spelling with its C++ value. The text after the last colon is kept,
// because scripts know the bare name: TOutputFormat::ofNone has its last colon at index 14, so
// substr(15) gives "ofNone". For psEmpty, rfind finds nothing and returns npos; adding 1 wraps to
// 0, and the whole name stays. The cast is needed for scoped enumerations, which don't convert to
// int by themselves.
#define V(value) std::pair<std::string, int>(std::string(#value).substr(std::string(#value).rfind(':') + 1), static_cast<int>(value))

// Compares by position as well as by name and value: entry i of a list here must be entry i of the
// script's declaration. A list in another order fails even when each name has the right value.
TEST(ScriptTables, EveryScriptEnumerationEqualsItsCppEnumeration) {
    // The type names are plain strings looked up on the script side, while the values come from
    // the C++ enumerators themselves. Removing or renaming an enumerator therefore stops this file
    // from compiling, and renumbering one makes the value check fail. The lists are kept by hand:
    // an enumerator declared for scripts but left out here fails the size check, while one added
    // in C++ alone changes nothing here unless it shifts the value of a listed one.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> enums = {
        {"TPlayerState", {V(psEmpty), V(psLoading), V(psLoaded), V(psPlaying), V(psFading), V(psEOF), V(psError), V(psPaused), V(psStopped), V(psPFL), V(psFlashEOF), V(psNext)}},
        {"TStartTimeType", {V(sttFixed), V(sttPlanned), V(sttReal)}},
        {"TBacktimingType", {V(btEstimated), V(btReal), V(btSinceLastBreak), V(btEffectiveFixed)}},
        {"TPlaylistItemType", {V(pitUnknown), V(pitMusic), V(pitVoice), V(pitNews), V(pitAdvertising), V(pitPackage), V(pitJingle), V(pitSound), V(pitEffect), V(pitTrailer), V(pitPromo), V(pitSponsorhip), V(pitSweeper), V(pitDrop), V(pitStationID), V(pitBed), V(pitInstrumental), V(pitShow), V(pitOther), V(pitCustom1), V(pitCustom2), V(pitCustom3), V(pitCustom4)}},
        {"TCuePositionType", {V(ptCueIn), V(ptRamp1), V(ptRamp2), V(ptRamp3), V(ptHookIn), V(ptHookFade), V(ptHookOut), V(ptOutro), V(ptStartNext), V(ptFadeOut), V(ptCueOut), V(ptAnchor)}},
        {"TCuePositionCategory", {V(cpcCueIn), V(cpcRamp), V(cpcHook), V(cpcOutro), V(cpcStartNext), V(cpcFadeOut), V(cpcCueOut), V(cpcMisc)}},
        {"TPlaylistItemCapability", {V(picPlayable), V(picCueable), V(picEditDuration), V(picAutoCue)}},
        {"TPlaylistItemOption", {V(pioSpecialItem), V(pioNoBacktiming), V(pioNoLogging), V(pioSoftFixedTime), V(pioSkipInAutomation), V(pioFadeOutAll), V(pioAdjustTime), V(pioFadeOnStop), V(pioLinked), V(pioDontMoveToHistory)}},
        {"TPlaylistItemStatusFlags", {V(pisInLinkChain)}},
        {"TPlaylistItemData", {V(pidArtist), V(pidTitle), V(pidDuration), V(pidItemType), V(pidFilename), V(pidAttributes), V(pidInlineData), V(pidDatabaseLink), V(pidComment), V(pidCueData)}},
        {"TDatabaseCapability", {V(dcUpdateItem), V(dcReverseLookup)}},
        {"TDatabaseState", {V(dsDisconnected), V(dsConnecting), V(dsConnected)}},
        {"TEngineOption", {V(eoDummy)}},
        {"TPlayerCommand", {V(pcNone), V(pcStart), V(pcPause), V(pcStop), V(pcFadeOut), V(pcStartPause), V(pcPauseStop), V(pcStartPauseStop), V(pcStartStop), V(pcStartFadeOut), V(pcPFLOn), V(pcPFLOff), V(pcPFLOnOff), V(pcReset), V(pcClose), V(pcNext), V(pcPrevious)}},
        {"TPlayerControlOption", {V(poAutoLoad), V(poAutoLoadOnDemand), V(poAutoLoadSingle), V(poAutoLoadSpecial), V(poAutoUnloadSTOP), V(poAutoUnloadEOF), V(poAutoStopOnEOF), V(poAutoReleasePause), V(poAutoPFLOff), V(poAutoStopPFL), V(poAutoFadeOut), V(poUseInAutomation), V(poHistoryOnClose), V(poHistoryOnCloseLoaded), V(poLogging), V(poIndependentPFL), V(poPFLOutputPlayback), V(poIndependentPFLEndMon), V(poLoopAudio), V(poHookMode), V(poResetLoop), V(poResetHook)}},
        {"TPlaybackControlOption", {V(plcoAllowAutomation), V(plcoAutomationSinglePlayer), V(plcoCleanUpHistory), V(plcoCleanUpHistoryTop), V(plcoCleanUpNonPlayables), V(plcoSaveEvents), V(plcoAutoSaveEvents), V(plcoUseRecycleBin), V(plcoHandleFixedTime), V(plcoLiveBacktiming)}},
        {"TCartwallControlOption", {V(cwcoSaveWithDesktop), V(cwcoSaveWithTemplate), V(cwcoKeepOpen), V(cwcoLogging), V(cwcoIndependentPFL), V(cwcoIndependentPFLEndMon), V(cwcoAutoPFLOff), V(cwcoAutoFadeOut), V(cwcoResetLoop), V(cwcoResetHook)}},
        {"TLogCategory", {V(lcInfo), V(lcError), V(lcWarning), V(lcStatus), V(lcPlaylist), V(lcDebug), V(lcUnknown)}},
        {"TOndaveraFeature", {V(rfExtraPFL), V(rfProperties), V(rfSaveToTag), V(rfSaveToVQM), V(rfSaveToDatabase), V(rfMixdown), V(rfAttributeEditing), V(rfDirectoryContextMenu), V(rfRuntimePlaylistOptions), V(rfRuntimePlayerOptions), V(rfSaveDefaultDesktop)}},
        {"TFileImportOption", {V(fioImportComment), V(fioImportTags), V(fioMP2OutroAsFadeOut), V(fioTildeAsStartNext), V(fioTildeAsOutro), V(fioTildeAsFadeOut), V(fioStripWhitespace)}},
        {"TFileImportTask", {V(fitVQM), V(fitTags), V(fitNativeTags), V(fitDuration), V(fitTilde), V(fitAutoCue), V(fitDatabaseLookup)}},
        {"TGlobalOption", {V(goStartNextEffectiveEnd), V(goFadeOutEffectiveEnd), V(goFadeOutToCueOut), V(goOnlyOneInstance), V(goStartOnAir), V(goNoLoggingOffAir), V(goSplashScreen)}},
        {"TRepositoryItem", {V(riHookOpener), V(riHookSweeper), V(riHookCloser)}},
        {"TPlaylistItemCategory", {V(picFile), V(picStream), V(picBreak), V(picCommand), V(picContainer), V(picDummy), V(picOther)}},
        {"TStandardActionList", {V(salMenu), V(salStartup), V(salShutdown)}},
        {"TPlayerType", {V(ptOrdinaryPlayer), V(ptCartPlayer), V(ptPFLPlayer), V(ptErrorCheck)}},
        {"TFileManagementOption", {V(fmoCacheNetworkFiles)}},
        {"TAudioSourceOption", {V(asoLogging), V(asoWorkActionLists)}},
        {"TFileTypeHandlerCapability", {V(fthcReadDuration), V(fthcReadTags), V(fthcWriteTags), V(fthcReadNativeTags), V(fthcGetTagData)}},
        {"TSourceControlState", {V(scsStopped), V(scsPlaying), V(scsPaused), V(scsFading), V(scsEOF)}},
        {"TOutputFormat", {V(TOutputFormat::ofNone), V(TOutputFormat::ofFlat), V(TOutputFormat::ofIndent)}},
    };
    // The smallest valid program is enough, because only the host declarations matter. If they
    // don't compile, the compiler's own message is shown and the test stops, as the lookups below
    // would have nothing sound to compare with.
    pascal::Compiler compiler;
    scripting::InstallHostDeclarations(compiler, scripting::ScriptDeclarations());
    ASSERT_TRUE(compiler.Compile("begin end.")) << compiler.MessageText();
    for (const auto& [type, values] : enums) {
        // The failures below show only names and numbers, so the trace tells which enumeration
        // they belong to.
        SCOPED_TRACE(type);
        const pascal::Symbol* symbol = compiler.FindHostSymbol(type);
        // Must be fatal, since the pointer is dereferenced on the next line. It ends the whole
        // test, so enumerations later in the list are not compared in that run.
        ASSERT_NE(symbol, nullptr);
        // Equal sizes are what makes the index loop valid: it counts over this file's list but
        // also reads the script's list at the same index.
        ASSERT_EQ(symbol->type->values.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // These checks are not fatal, so one run reports each differing entry of the
            // enumeration. A single enumerator missing on one side and made up for on the other
            // shows as a row of mismatches from that point on.
            EXPECT_EQ(symbol->type->values[i].first, values[i].first);
            EXPECT_EQ(symbol->type->values[i].second, values[i].second) << values[i].first;
        }
    }
}

#undef V

// The interfaces scripts call through the framework, the instance and the XML layer.
const std::set<std::string> kBound = {
    "IObservable", "IUpdateObject", "IMutex", "IBaseList", "IPersistentList", "IPersistentListItem",
    "IXMLStorage", "IStrings", "IBaseMessage", "IMessageDispatcher", "INotifiedMessageReceiver", "IFactory",
    "IFactoryClass", "IConfiguration", "IInstanceData", "IOndaveraInstance", "IModule", "IModuleList", "ILogger",
    "ILogEntryList", "ILogEntry", "ILogInterfaceList", "ILogInterface", "IFileManager", "IClientList",
    "ISharedMemory", "ISharedMemoryFile", "IOndaveraStream", "IRunnable", "IDebugObject", "IGetCommandList",
    "INotifyItemStarted", "IUnicodeStream", "IXMLParseError", "IXMLNode", "IXMLCustomList", "IXMLNodeList",
    "IXMLCharacterData", "IXMLText", "IXMLProcessingInstruction", "IXMLAttr", "IXMLDocument", "IXMLElement",
    // playlists, items, cue data, actions and events
    "IPlaylist", "IPlaylistItem", "IFilePlaylistItem", "IURLPlaylistItem", "IStreamPlaylistItem",
    "INetworkFilePlaylistItem", "IContainerPlaylistItem", "IRegionContainerPlaylistItem", "ICommandPlaylistItem",
    "IDummyPlaylistItem", "IBreakPlaylistItem", "ISilencePlaylistItem", "IPlaylistItemPicture", "IEnvelope",
    "ICueData", "ICueDataItem", "IAddableCueDataItem", "ITrackCueDataItem", "IBaseMarkerCueDataItem",
    "IMarkerCueDataitem", "IAlternativeMarkerCueDataItem", "IEOFWarningCueDataItem", "IMetaCueDataItem", "IAction",
    "IActionList", "IEmergencyAction", "IDummyAction", "IEventList", "IEventListItem", "IPlaylistStorage",
    "IPlaylistImporter", "IPlaylistExporter", "IPlaylistStorageClass", "IFileTypeHandler", "IFileTypeHandlerClass",
    "IFilePlaylistItemClass",
    // the playout engine, audio, databases and devices
    "IEngine", "IEngineInfo", "IPlaybackControl", "IPlayerControl", "ICartPlayerControl", "ICartWallControl",
    "ISourceControl", "IAudioSource", "ICueableAudioSource", "IPitchableAudioSource", "IAmplifyable",
    "IVolumeEnvelope", "IDynamicTitle", "ICueMode", "IAudioDevice", "IAudioDeviceList", "IAudioDeviceConfig",
    "IMixdownEngine", "IAutoCueEngine", "IDatabaseList", "IDatabase", "IDatabaseTree", "IDatabaseSearchHandler",
    "IRemoteController", "IRemote", "ISerialPortManager", "IComPort", "IMixer",
};

// Works in two passes. The first goes through the host tables, reports gaps in the interfaces
// named in kBound and collects the tables without a gap. The second goes through kBound itself, to
// catch names that the first pass could not meet because no table carries them.
TEST(ScriptTables, EveryDeclaredMethodCallsAMemberOrSaysWhyNot) {
    std::set<std::string> complete;
    for (const scripting::THostInterfaceTable* table : scripting::HostTables()) {
        // An empty table would leave "all" true without a single method having been looked at.
        // This flag keeps such a table out of the complete set; the second pass accepts it by its
        // own test for emptiness.
        const bool hasMethods = !table->methods.empty();
        bool all = true;
        for (const scripting::THostMethod& method : table->methods) {
            // A method counts as settled with either a function to invoke or a text saying why it
            // can't be called. Only when both are empty is it a gap.
            if (!method.invoke && method.notCallable.empty()) {
                all = false;
                // Interfaces outside kBound may have gaps: they are just not entered as complete.
                // Adding a name to kBound is what turns its gaps into failures.
                if (kBound.count(table->name)) {
                    // Doesn't stop the loop, so one run lists each open method of the bound
                    // interfaces with its declaration.
                    ADD_FAILURE() << table->name << "." << method.name << " (" << method.declaration
                                  << ") has neither a member nor a reason";
                }
            }
        }
        if (hasMethods && all) {
            complete.insert(table->name);
        }
        // the flat list puts every inherited method at its slot
        const scripting::HostInterface* declared = scripting::ScriptDeclarations().FindInterface(table->name);
        // Each host table needs a declaration of the same name. The check is fatal because the
        // next line reads through the pointer.
        ASSERT_NE(declared, nullptr) << table->name;
        // Inherited methods count too: an interface with two methods of its own and three
        // inherited ones needs five entries on both sides. Only the number is compared, not the
        // names or their order.
        EXPECT_EQ(table->methods.size(), declared->methods.size()) << table->name;
    }
    // Starts from the names this time, so a misspelt entry in kBound, or one whose table was
    // removed, fails here instead of being passed over in silence.
    for (const std::string& name : kBound) {
        const scripting::THostInterfaceTable* table = scripting::FindHostTable(name);
        ASSERT_NE(table, nullptr) << name;
        // A table without methods has nothing to bind and passes. For the others this repeats the
        // verdict of the first pass, so an interface with a gap is reported twice: once by method
        // above and once by name here.
        EXPECT_TRUE(table->methods.empty() || complete.count(name)) << name;
    }
}

} // namespace
} // namespace ondavera
