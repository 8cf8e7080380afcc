#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oa {

// Splits a stored command line into program words without any shell: blanks separate words, a
// pair of double quotes groups blanks into a word (the quotes themselves are dropped). Nothing
// else is special, so ";", "$(...)" and backquotes stay plain text.
std::vector<std::string> splitCommandLine(std::string_view line);

// Replaces every occurrence of `placeholder` inside each word by `value`. The value stays within
// its word whatever it holds (blanks, quotes, ";"), so it can never become a second argument or
// command.
std::vector<std::string> substituteWords(std::vector<std::string> words, std::string_view placeholder,
                                         std::string_view value);

} // namespace oa
