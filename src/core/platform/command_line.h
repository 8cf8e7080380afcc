#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ondavera {

// Takes the next argument of a command-line text from `position` on and advances
// `position` past it. `buffer` (when given) receives the argument, `length` its length
// in bytes. False when no argument is left. The text ends at its first NUL.
bool NextCommandLineArg(std::string_view text, std::size_t& position, std::string* buffer = nullptr,
                        std::size_t* length = nullptr);

// Quotes one argument so that NextCommandLineArg gives it back unchanged.
std::string QuoteCommandLineArg(std::string_view argument);

// The program's command-line text, rebuilt from argv at start.
void SetCommandLine(int argc, const char* const* argv);
// Sets the command-line text as it stands (the first word is the program name).
void SetCommandLineText(std::string text);
std::string GetCommandLineText();

// The number of arguments after the program name.
int GetParamCount();
// Argument `index` (1 is the first after the program name); 0 or below gives the full path
// of the program file; beyond the last argument, an empty text.
std::string GetParamStr(int index);

// The configuration folder (with trailing delimiter) and the mode the command line gave.
std::string GetConfigurationFolder();
std::string GetMode();
// Empties both values; the last step of the program's clean-up.
void ClearCommandLineSettings();

// Fills the configuration folder and the mode from the command line, with `rootFolder`
// + "config" as the default folder. Returns 0, or 255 with the message to show in
// `message` when the configuration folder does not exist or cannot be read and searched.
int ApplyCommandLine(const std::string& rootFolder, std::string& message);

// ApplyCommandLine on the root folder; a missing or unreadable configuration folder shows
// the message on stderr and ends the program with exit code 255.
void ParseCommandLine();

} // namespace ondavera
