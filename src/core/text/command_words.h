#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// The one reader of command texts ("PLAYER 1-1 VOLUME +5", "PLAYLIST 1 OPTION x ON",
// "CARTWALL VOLUME 80"), used by the remote controller, the players, the playlists and the
// cart wall, so a number, an option or a blank is read the same way wherever a command goes.
// Command words compare case-sensitively; option names compare with UpperCase (ASCII).

// Space, tab, CR, LF, FF and VT.
bool IsCommandBlank(char c);
// The position of the first non-blank at or after `at`.
std::size_t SkipBlanks(std::string_view text, std::size_t at);
// `text` starts with `word` followed by at least one blank; `argument` is what follows the
// blanks.
bool WordWithArgument(std::string_view text, std::string_view word, std::string_view& argument);
// A run of digits at `at`, which moves past it; false when there is none. The value is
// capped at `cap`: a number too long for any integer reads as `cap`, never wraps.
bool ReadNumber(std::string_view text, std::size_t& at, std::int64_t cap, std::int64_t& value);
// "<blanks><option><blank><ON|OFF|ON/OFF>" up to the end of `rest`: the option runs from the
// first non-blank to the blank before the switch word, so blanks between stay in it.
bool SplitOption(std::string_view rest, std::string_view& option, std::string_view& word);
// The commands of a text separated by ";", each without its surrounding blanks (as Trim), the
// empty ones left out. Linear in the text's length.
std::vector<std::string_view> SplitCommands(std::string_view text);

} // namespace ondavera
