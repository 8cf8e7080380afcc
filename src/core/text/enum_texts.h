#pragma once

// Text forms of the shared enumerations: the storage form (the value's name without its
// prefix; configuration keys, XML values, command option words), the translated display
// text, and one on/off settings key per option for the option sets. Display texts of
// values outside an enumeration are "???" for the option enumerations, empty otherwise;
// storage forms of such values are empty.

#include "core/object/shared_types.h"
#include "core/text/utils.h"

#include <string>
#include <string_view>

namespace ondavera {

class IConfiguration;

std::string GlobalOptionToStr(TGlobalOption value);
std::string GlobalOptionToText(TGlobalOption value);
std::string FileImportOptionToStr(TFileImportOption value);
std::string FileImportOptionToText(TFileImportOption value);
std::string EngineOptionToStr(TEngineOption value);
std::string EngineOptionToText(TEngineOption value);
std::string FileManagementOptionToStr(TFileManagementOption value);
std::string FileManagementOptionToText(TFileManagementOption value);
std::string PlayerControlOptionToStr(TPlayerControlOption value);
std::string PlayerControlOptionToText(TPlayerControlOption value);
std::string PlaybackControlOptionToStr(TPlaybackControlOption value);
std::string PlaybackControlOptionToText(TPlaybackControlOption value);
std::string CartwallControlOptionToStr(TCartwallControlOption value);
std::string CartwallControlOptionToText(TCartwallControlOption value);
std::string PlaylistItemOptionToStr(TPlaylistItemOption value);
std::string PlaylistItemOptionToText(TPlaylistItemOption value);
std::string LogCategoryToStr(TLogCategory value);
std::string LogCategoryToText(TLogCategory value);

// Option sets in settings: every option is read by its own key (its storage form) with
// "is it in the default" as the default, and written as on or off.
TGlobalOptions ReadGlobalOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TGlobalOptions defaultValue);
void WriteGlobalOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TGlobalOptions value);
TFileImportOptions ReadFileImportOptions(IConfiguration& config, const std::string& category,
                                         const std::string& section, TFileImportOptions defaultValue);
void WriteFileImportOptions(IConfiguration& config, const std::string& category, const std::string& section,
                            TFileImportOptions value);
TEngineOptions ReadEngineOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TEngineOptions defaultValue);
void WriteEngineOptions(IConfiguration& config, const std::string& category, const std::string& section,
                        TEngineOptions value);
TFileManagementOptions ReadFileManagementOptions(IConfiguration& config, const std::string& category,
                                                 const std::string& section,
                                                 TFileManagementOptions defaultValue);
void WriteFileManagementOptions(IConfiguration& config, const std::string& category,
                                const std::string& section, TFileManagementOptions value);
TPlayerControlOptions ReadPlayerControlOptions(IConfiguration& config, const std::string& category,
                                               const std::string& section,
                                               TPlayerControlOptions defaultValue);
void WritePlayerControlOptions(IConfiguration& config, const std::string& category,
                               const std::string& section, TPlayerControlOptions value);
TPlaybackControlOptions ReadPlaybackControlOptions(IConfiguration& config, const std::string& category,
                                                   const std::string& section,
                                                   TPlaybackControlOptions defaultValue);
void WritePlaybackControlOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlaybackControlOptions value);
TCartwallControlOptions ReadCartwallControlOptions(IConfiguration& config, const std::string& category,
                                                   const std::string& section,
                                                   TCartwallControlOptions defaultValue);
void WriteCartwallControlOptions(IConfiguration& config, const std::string& category,
                                 const std::string& section, TCartwallControlOptions value);
TLogCategories ReadLogCategories(IConfiguration& config, const std::string& category,
                                 const std::string& section, TLogCategories defaultValue);
void WriteLogCategories(IConfiguration& config, const std::string& category, const std::string& section,
                        TLogCategories value);

std::string PlaylistItemTypeToStr(TPlaylistItemType value);
std::string PlaylistItemTypeToText(TPlaylistItemType value);
// Exact, case-sensitive match of the storage form; pitUnknown for any other text.
TPlaylistItemType StrToPlaylistItemType(std::string_view text);

std::string CuePositionTypeToStr(TCuePositionType value);
std::string CuePositionTypeToUpperStr(TCuePositionType value);
std::string CuePositionTypeToText(TCuePositionType value);
TCuePositionCategory GetCuePositionCategory(TCuePositionType value);
// Black for values outside the enumeration.
TColor GetCuePositionCategoryColor(TCuePositionCategory value);

std::string PlayerCommandToStr(TPlayerCommand value);
// The command word ("START/PAUSE"); only the word for pcNone is translated.
std::string PlayerCommandToText(TPlayerCommand value);
// The command whose storage form equals the stored text exactly; `defaultValue` otherwise.
TPlayerCommand ReadPlayerCommand(IConfiguration& config, const std::string& category,
                                 const std::string& section, TPlayerCommand defaultValue,
                                 const std::string& key);
void WritePlayerCommand(IConfiguration& config, const std::string& category, const std::string& section,
                        TPlayerCommand value, const std::string& key);

std::string PlayerStateToStr(TPlayerState value);
std::string PlaylistItemCategoryToStr(TPlaylistItemCategory value);
std::string RepositoryItemToStr(TRepositoryItem value);
std::string RepositoryItemToText(TRepositoryItem value);
std::string StandardActionListToStr(TStandardActionList value);
std::string StandardActionListToText(TStandardActionList value);
// The role in the device assignment keys: "Player", "Cartwall", "PFL", "ErrorCheck".
std::string PlayerTypeToDeviceName(TPlayerType value);

std::string OnOffToStr(bool value);

// "1-3, 5": ascending, runs of two or more as first-last. Parsing ignores blanks, allows one
// final ","; EConvertError "Invalid ByteSet Format" for malformed items, ERangeError for a
// single number above 255.
TSetOfByte ParseByteSet(std::string_view text);
std::string ByteSetToStr(const TSetOfByte& value);

} // namespace ondavera
