/*
 * Cuts command texts into pieces without copying them: the views handed out point into the
 * caller's text, which must outlive them. SplitCommands parts a text at its semicolons; the other
 * functions take a single command apart, sharing one test for blanks and reporting a mismatch by
 * returning false. Nothing is kept between calls.
 */
#include "core/text/command_words.h"

#include <algorithm>

namespace ondavera {

namespace {

// As Trim: every control character and the space.
bool IsTrimmed(char c) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast the bytes of UTF-8
    // letters would be trimmed as well.
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace

bool IsCommandBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsCommandBlank(text[at])) {
        ++at;
    }
    return at;
}

bool WordWithArgument(std::string_view text, std::string_view word, std::string_view& argument) {
    if (!text.starts_with(word) || text.size() <= word.size() || !IsCommandBlank(text[word.size()])) {
        return false;
    }
    argument = text.substr(SkipBlanks(text, word.size()));
    return true;
}

bool ReadNumber(std::string_view text, std::size_t& at, std::int64_t cap, std::int64_t& value) {
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Digits stop counting once the cap is reached but are still passed over: with cap 100,
        // "1234" goes 1, 12, 123, ends as 100, and `at` stands after the 4. Ten times `cap` must
        // fit into 64 bits.
        if (value < cap) {
            value = value * 10 + (text[at] - '0');
        }
        ++at;
    }
    if (value > cap) {
        value = cap;
    }
    return at > begin;
}

bool SplitOption(std::string_view rest, std::string_view& option, std::string_view& word) {
    static constexpr std::string_view Words[] = {"ON/OFF", "OFF", "ON"};
    for (std::string_view candidate : Words) {
        if (rest.size() <= candidate.size() || !rest.ends_with(candidate)) {
            continue;
        }
        const std::string_view middle = rest.substr(0, rest.size() - candidate.size());
        if (!IsCommandBlank(middle.back())) {
            continue;
        }
        // One blank before the option and one after it at least.
        if (middle.size() < 2 || !IsCommandBlank(middle.front())) {
            return false;
        }
        // The limit keeps the length below from wrapping when only blanks precede the switch word:
        // for "  ON" `middle` is two blanks, begin is 1 and the option is empty.
        const std::size_t begin = std::min(SkipBlanks(middle, 0), middle.size() - 1);
        option = middle.substr(begin, middle.size() - 1 - begin);
        word = candidate;
        return true;
    }
    return false;
}

std::vector<std::string_view> SplitCommands(std::string_view text) {
    std::vector<std::string_view> commands;
    std::size_t start = 0;
    // Reaching text.size() is allowed, since the text after a final ";" is an (empty) command too;
    // the step to end + 1 then ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && IsTrimmed(text[first])) {
            ++first;
        }
        while (last > first && IsTrimmed(text[last - 1])) {
            --last;
        }
        if (last > first) {
            commands.push_back(text.substr(first, last - first));
        }
        start = end + 1;
    }
    return commands;
}

} // namespace ondavera
