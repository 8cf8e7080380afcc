/*
 * Holds the program's command line as one text, splits and quotes its arguments, and takes the
 * start-up options from it. SetCommandLine quotes and joins the argv entries; GetParamCount and
 * GetParamStr walk that text from its start with NextCommandLineArg, so quoting and splitting must
 * stay inverse to each other. ApplyCommandLine reads the options through those two, stores folder
 * and mode in the shared strings and checks the folder on disk. ParseCommandLine turns a failure
 * of that check into the end of the process. The text has to be set before the options are read.
 */
#include "core/platform/command_line.h"

#include "core/text/format.h"
#include "core/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

// Written during start-up on the main thread only.
std::string commandLine;
// Ends in '/' once ApplyCommandLine has returned, also when it returned 255; empty after
// ClearCommandLineSettings.
std::string configurationFolder;
std::string mode;

// The cast keeps the bytes of UTF-8 letters out: 0xC3 as a signed char is negative and would count
// as a separator.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

} // namespace

// An argument written as "" gives true with length 0, so callers must tell the end by the result
// and not by an empty buffer.
bool NextCommandLineArg(std::string_view text, std::size_t& position, std::string* buffer, std::size_t* length) {
    if (length != nullptr) {
        *length = 0;
    }
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    if (buffer != nullptr) {
        buffer->clear();
    }
    while (position < text.size() && IsSeparator(text[position])) {
        ++position;
    }
    if (position >= text.size()) {
        return false;
    }
    bool quoted = false;
    std::size_t count = 0;
    auto produce = [&](char c, std::size_t n = 1) {
        count += n;
        if (buffer != nullptr) {
            buffer->append(n, c);
        }
    };
    while (position < text.size()) {
        const char c = text[position];
        // Backslashes are special only in front of a quote. Three and a quote give one backslash
        // and a literal quote; two and a quote give one backslash, and the quote is left for the
        // next turn, where it switches quoting.
        if (c == '\\') {
            std::size_t n = 0;
            while (position < text.size() && text[position] == '\\') {
                ++n;
                ++position;
            }
            if (position < text.size() && text[position] == '"') {
                produce('\\', n / 2);
                if (n % 2 == 1) {
                    produce('"');
                    ++position;
                }
            } else {
                produce('\\', n);
            }
            continue;
        }
        if (c == '"') {
            // Quotes may stand inside a word: a"b c"d gives ab cd. One that is not closed runs to
            // the end of the text.
            quoted = !quoted;
            ++position;
            continue;
        }
        if (!quoted && IsSeparator(c)) {
            break;
        }
        produce(c);
        ++position;
    }
    if (length != nullptr) {
        *length = count;
    }
    return true;
}

// Backslashes are counted, not written, until the character after them is known. For a\"b the
// count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go before it.
std::string QuoteCommandLineArg(std::string_view argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so they do not escape it.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

void SetCommandLine(int argc, const char* const* argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            text += ' ';
        }
        // A null entry becomes "", which keeps the indexes of the arguments after it.
        text += QuoteCommandLineArg(argv[i] != nullptr ? argv[i] : "");
    }
    commandLine = std::move(text);
}

void SetCommandLineText(std::string text) { commandLine = std::move(text); }

std::string GetCommandLineText() { return commandLine; }

int GetParamCount() {
    std::size_t position = 0;
    if (!NextCommandLineArg(commandLine, position)) {
        return 0;
    }
    int count = 0;
    while (NextCommandLineArg(commandLine, position)) {
        ++count;
    }
    return count;
}

std::string GetParamStr(int index) {
    if (index <= 0) {
        return GetExecutablePath();
    }
    std::size_t position = 0;
    if (!NextCommandLineArg(commandLine, position)) {
        return {};
    }
    // The program name is already taken, so index 3 skips two arguments here and reads the next
    // one below.
    for (int i = 1; i < index; ++i) {
        if (!NextCommandLineArg(commandLine, position)) {
            return {};
        }
    }
    std::string argument;
    if (!NextCommandLineArg(commandLine, position, &argument)) {
        return {};
    }
    return argument;
}

std::string GetConfigurationFolder() { return configurationFolder; }

std::string GetMode() { return mode; }

void ClearCommandLineSettings() {
    configurationFolder.clear();
    mode.clear();
}

int ApplyCommandLine(const std::string& rootFolder, std::string& message) {
    message.clear();
    configurationFolder = rootFolder + "config";
    mode.clear();
    // The loop stops before the last argument, so i + 1 is at most count; an option in last place
    // has no value and is ignored. When an option is repeated, the last one wins.
    const int count = GetParamCount();
    // The index moves by one, so an option's value is itself looked at as an option.
    for (int i = 1; i < count; ++i) {
        const std::string argument = GetParamStr(i);
        if (argument == "-configdir") {
            // An empty value expands to the current directory, not to the root of the file system.
            std::string value = GetParamStr(i + 1);
            if (value.empty()) {
                value.push_back('.');
            }
            std::error_code ec;
            const std::filesystem::path folder = std::filesystem::absolute(value, ec);
            configurationFolder = ec ? value : folder.lexically_normal().string();
        } else if (argument == "-mode") {
            mode = GetParamStr(i + 1);
        }
    }
    // A value of "." normalizes to a path that already ends in '/', most others do not.
    if (configurationFolder.empty() || configurationFolder.back() != '/') {
        configurationFolder += '/';
    }
    struct stat st {};
    const bool exists = ::stat(configurationFolder.c_str(), &st) == 0;
    // Kept at once, because later calls may change errno; it has a meaning only when stat failed.
    const int statError = errno;
    // With the trailing '/', a plain file of that name makes stat fail with ENOTDIR, which is
    // reported as not found too.
    if (exists ? !S_ISDIR(st.st_mode) : (statError == ENOENT || statError == ENOTDIR)) {
        message = FormatTr("The configuration file folder \"%s\" was not found.", configurationFolder);
        return 255;
    }
    // A folder that cannot be read or searched is not absent: starting on defaults would
    // overwrite the settings it holds, or lose the run's changes.
    if (!exists || ::faccessat(AT_FDCWD, configurationFolder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
        // For an existing folder errno still comes from faccessat, so nothing may be called before
        // this line reads it.
        const std::string reason = std::strerror(exists ? errno : statError);
        message =
            FormatTr("The configuration file folder \"%s\" cannot be read: %s.", configurationFolder, reason);
        return 255;
    }
    return 0;
}

void ParseCommandLine() {
    std::string message;
    // The root folder must be known by now: the default folder is built from it.
    const int exitCode = ApplyCommandLine(GetRootFolder(), message);
    if (exitCode != 0) {
        message += '\n';
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
        std::exit(exitCode);
    }
}

} // namespace ondavera
