/*
 * Builds program arguments without a shell: a line is split into words first, and values are put
 * into the finished words, so a value with blanks adds no argument.
 */
#include "audio/layer/command_line.h"

namespace oa {

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        // Quotes may open mid-word: a"b c"d gives the one word ab cd. An unclosed quote runs to
        // the end of the line.
        if (c == '"') {
            quoted = !quoted;
            inWord = true; // "" is an empty word
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord) {
                words.push_back(std::move(word));
                // A moved-from string has unspecified content, so it is emptied before reuse.
                word.clear();
                inWord = false;
            }
            continue;
        }
        word.push_back(c);
        inWord = true;
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> substituteWords(std::vector<std::string> words, std::string_view placeholder,
                                         std::string_view value) {
    // An empty placeholder matches everywhere without advancing from, so the loop below would
    // never end.
    if (placeholder.empty()) {
        return words;
    }
    for (std::string& w : words) {
        std::string out;
        std::size_t from = 0;
        // The search goes on in the original word, so a placeholder inside value is not expanded
        // again.
        for (std::size_t at = w.find(placeholder); at != std::string::npos; at = w.find(placeholder, from)) {
            out.append(w, from, at - from);
            out.append(value);
            from = at + placeholder.size();
        }
        out.append(w, from, std::string::npos);
        w = std::move(out);
    }
    return words;
}

} // namespace oa
