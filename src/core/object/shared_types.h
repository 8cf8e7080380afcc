/*
 * Plain vocabulary without logic: unscoped enumerations, some with a TEnumSet alias for
 * combinations of their values. No enumerator is given a number, so the values count from 0 in the
 * order written, and one inserted in the middle shifts those after it. Being unscoped, the names
 * share the namespace, and the prefixes keep ptFadeOut, cpcFadeOut and pcFadeOut apart.
 */
#pragma once

// Enumerations and option sets shared by every subsystem. Their storage forms (the
// value names without the lower-case prefix) are file and command vocabulary.

#include "core/instance/instance_data.h"

#include <bitset>

namespace ondavera {

enum TEngineOption { eoDummy };
using TEngineOptions = TEnumSet<TEngineOption>;

enum TFileManagementOption { fmoCacheNetworkFiles };
using TFileManagementOptions = TEnumSet<TFileManagementOption>;

// The prefix to drop is the whole run of lower-case letters: poAutoLoad loses two and gives
// AutoLoad, plcoSaveEvents loses four and gives SaveEvents.
enum TPlayerControlOption {
    poAutoLoad,
    poAutoLoadOnDemand,
    poAutoLoadSingle,
    poAutoLoadSpecial,
    poAutoUnloadSTOP,
    poAutoUnloadEOF,
    poAutoStopOnEOF,
    poAutoReleasePause,
    poAutoPFLOff,
    poAutoStopPFL,
    poAutoFadeOut,
    poUseInAutomation,
    poHistoryOnClose,
    poHistoryOnCloseLoaded,
    poLogging,
    poIndependentPFL,
    poPFLOutputPlayback,
    poIndependentPFLEndMon,
    poLoopAudio,
    poHookMode,
    poResetLoop,
    poResetHook,
};
using TPlayerControlOptions = TEnumSet<TPlayerControlOption>;

enum TPlaybackControlOption {
    plcoAllowAutomation,
    plcoAutomationSinglePlayer,
    plcoCleanUpHistory,
    plcoCleanUpHistoryTop,
    plcoCleanUpNonPlayables,
    plcoSaveEvents,
    plcoAutoSaveEvents,
    plcoUseRecycleBin,
    plcoHandleFixedTime,
    plcoLiveBacktiming,
};
using TPlaybackControlOptions = TEnumSet<TPlaybackControlOption>;

// cwcoLogging and poLogging both give the word Logging, so a stored word has a meaning only
// together with its enumeration.
enum TCartwallControlOption {
    cwcoSaveWithDesktop,
    cwcoSaveWithTemplate,
    cwcoKeepOpen,
    cwcoLogging,
    cwcoIndependentPFL,
    cwcoIndependentPFLEndMon,
    cwcoAutoPFLOff,
    cwcoAutoFadeOut,
    cwcoResetLoop,
    cwcoResetHook,
};
using TCartwallControlOptions = TEnumSet<TCartwallControlOption>;

enum TPlaylistItemOption {
    pioSpecialItem,
    pioNoBacktiming,
    pioNoLogging,
    pioSoftFixedTime,
    pioSkipInAutomation,
    pioFadeOutAll,
    pioAdjustTime,
    pioFadeOnStop,
    pioLinked,
    pioDontMoveToHistory,
};
using TPlaylistItemOptions = TEnumSet<TPlaylistItemOption>;

// Zero is lcInfo here, not lcUnknown, so a zero-initialised category reads as information.
enum TLogCategory { lcInfo, lcError, lcWarning, lcStatus, lcPlaylist, lcDebug, lcUnknown };
using TLogCategories = TEnumSet<TLogCategory>;

// Zero is pitUnknown. The spelling of a name is part of the stored vocabulary: pitSponsorhip gives
// Sponsorhip, and renaming it changes that word.
enum TPlaylistItemType {
    pitUnknown,
    pitMusic,
    pitVoice,
    pitNews,
    pitAdvertising,
    pitPackage,
    pitJingle,
    pitSound,
    pitEffect,
    pitTrailer,
    pitPromo,
    pitSponsorhip,
    pitSweeper,
    pitDrop,
    pitStationID,
    pitBed,
    pitInstrumental,
    pitShow,
    pitOther,
    pitCustom1,
    pitCustom2,
    pitCustom3,
    pitCustom4,
};

enum TCuePositionType {
    ptCueIn,
    ptRamp1,
    ptRamp2,
    ptRamp3,
    ptHookIn,
    ptHookFade,
    ptHookOut,
    ptOutro,
    ptStartNext,
    ptFadeOut,
    ptCueOut,
    ptAnchor,
};
using TCuePositionTypes = TEnumSet<TCuePositionType>;

// Coarser than TCuePositionType: one cpcRamp stands beside ptRamp1 to ptRamp3, and one cpcHook
// beside three ptHook values.
enum TCuePositionCategory {
    cpcCueIn,
    cpcRamp,
    cpcHook,
    cpcOutro,
    cpcStartNext,
    cpcFadeOut,
    cpcCueOut,
    cpcMisc,
};

enum TPlayerCommand {
    pcNone,
    pcStart,
    pcPause,
    pcStop,
    pcFadeOut,
    pcStartPause,
    pcPauseStop,
    pcStartPauseStop,
    pcStartStop,
    pcStartFadeOut,
    pcPFLOn,
    pcPFLOff,
    pcPFLOnOff,
    pcReset,
    pcClose,
    pcNext,
    pcPrevious,
};

enum TPlayerState {
    psEmpty,
    psLoading,
    psLoaded,
    psPlaying,
    psFading,
    psEOF,
    psError,
    psPaused,
    psStopped,
    psPFL,
    psFlashEOF,
    psNext,
};
using TPlayerStates = TEnumSet<TPlayerState>;

enum TPlaylistItemCategory { picFile, picStream, picBreak, picCommand, picContainer, picDummy, picOther };

enum TStandardActionList { salMenu, salStartup, salShutdown };

// Shares the prefix pt with TCuePositionType in the same namespace, so a name added to one must
// not occur in the other.
enum TPlayerType { ptOrdinaryPlayer, ptCartPlayer, ptPFLPlayer, ptErrorCheck };

// A set of the numbers 0 to 255.
using TSetOfByte = std::bitset<256>;

} // namespace ondavera
