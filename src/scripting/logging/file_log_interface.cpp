/*
 * Turns item starts and stops into lines of a text file. DoStartLog and DoStopLog choose the
 * format and pass it to WriteEntry, which expands the file name and the line for the item and then
 * appends to the file or replaces it. The public getters and setters go through the locked
 * helpers, while the load, save and log methods use the fields directly and so rely on their
 * caller for the locking.
 */
#include "scripting/logging/file_log_interface.h"

#include "core/lists/atomic_file.h"
#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "core/text/placeholders.h"
#include "playlist/items/playlist_item.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr std::uint32_t SettingsChanged = 1;

// Appends the whole line; raises with the system's reason.
void AppendLine(const std::string& path, const std::string& line) {
    // O_APPEND puts each write at the current end of the file, so lines added by another program
    // are not overwritten. A missing file is created, a missing folder is not and ends in the
    // exception below. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        throw EOndavera(FormatTr("Cannot open file \"%s\". %s", path, std::strerror(errno)));
    }
    std::size_t done = 0;
    // A write may take only part of the data: if 60 of 100 bytes are written, done becomes 60 and
    // the next call sends the remaining 40.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        // A signal came before any byte was written; done is unchanged, so the same write is
        // repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Kept before close(), which may change errno and so hide the reason of the failed
            // write.
            const int error = errno;
            ::close(fd);
            throw EOndavera(FormatTr("Cannot write to file \"%s\". %s", path, std::strerror(error)));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so this result counts as part of
    // the write.
    if (::close(fd) != 0) {
        throw EOndavera(FormatTr("Cannot write to file \"%s\". %s", path, std::strerror(errno)));
    }
}

} // namespace

std::string FileNameSafeValue(std::string_view value) {
    std::string safe(value);
    for (char& c : safe) {
        // "AC/DC" becomes "AC_DC". A zero byte would end the path early where it is passed on as a
        // C string.
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    // A whole value of "." or ".." would name a folder.
    if (safe == "." || safe == "..") {
        // ".." becomes "__"; dots within a longer value stay as they are.
        safe.assign(safe.size(), '_');
    }
    return safe;
}

// ---- base

std::string TBaseFileLogInterface::GetFilename() {
    return GetLockedString(filename_);
}

void TBaseFileLogInterface::SetFilename(const std::string& Value) {
    SetLockedString(filename_, Value, SettingsChanged);
}

bool TBaseFileLogInterface::GetOverwrite() {
    return GetLockedBoolean(overwrite_);
}

void TBaseFileLogInterface::SetOverwrite(bool Value) {
    SetLockedBoolean(overwrite_, Value, SettingsChanged);
}

void TBaseFileLogInterface::DoLoadConfig(const std::string& Section) {
    TBaseLogInterface::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    filename_ = config->ReadString(ccLogging, Section, "Filename", "");
    overwrite_ = config->ReadOnOff(ccLogging, Section, "Overwrite", false);
}

void TBaseFileLogInterface::DoSaveConfig(const std::string& Section) {
    TBaseLogInterface::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccLogging, Section, "Filename", filename_);
    config->WriteOnOff(ccLogging, Section, "Overwrite", overwrite_);
}

void TBaseFileLogInterface::WriteEntry(const Ref<IPlaylistItem>& Item, const std::string& Format,
                                       TTimeValue Duration) {
    if (filename_.empty()) {
        return;
    }
    // One time for the name and the line, so a line never lands in the file of another day.
    const TDateTime time = Instance()->FakeNow();
    Ref<IPlaceholderItem> placeholders = Query<IPlaceholderItem>(Item);
    // Item values (titles, tags) come from outside: they name no folder of their own.
    const std::string file =
        ExpandPlaceholders(filename_, placeholders.get(), time, Duration, &FileNameSafeValue);
    // The line is expanded without the file name filter, so a slash in a title stays in the logged
    // text.
    const std::string line = ExpandPlaceholders(Format, placeholders.get(), time, Duration) + "\r\n";
    // When overwriting, the file holds just the latest line: with both formats set and a fixed
    // file name, the stop line replaces the start line.
    if (overwrite_) {
        // A program reading the file never finds it empty or half-written.
        WriteFileAtomically(file, line);
    } else {
        AppendLine(file, line);
    }
}

// ---- file log

std::string TFileLogInterface::GetCaption() {
    return FormatTr("Log file (%s)", GetFilename());
}

std::string TFileLogInterface::GetStartFormat() {
    return GetLockedString(startFormat_);
}

void TFileLogInterface::SetStartFormat(const std::string& Value) {
    SetLockedString(startFormat_, Value, SettingsChanged);
}

std::string TFileLogInterface::GetStopFormat() {
    return GetLockedString(stopFormat_);
}

void TFileLogInterface::SetStopFormat(const std::string& Value) {
    SetLockedString(stopFormat_, Value, SettingsChanged);
}

void TFileLogInterface::DoLoadConfig(const std::string& Section) {
    TBaseFileLogInterface::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    startFormat_ = config->ReadString(ccLogging, Section, "StartFormat", "");
    stopFormat_ = config->ReadString(ccLogging, Section, "StopFormat", "");
}

void TFileLogInterface::DoSaveConfig(const std::string& Section) {
    TBaseFileLogInterface::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteString(ccLogging, Section, "StartFormat", startFormat_);
    config->WriteString(ccLogging, Section, "StopFormat", stopFormat_);
}

void TFileLogInterface::DoStartLog(const Ref<IPlaylistItem>& Item) {
    if (!startFormat_.empty()) {
        // Nothing has been played at the start, so duration placeholders are expanded with zero.
        WriteEntry(Item, startFormat_, TTimeValue(0));
    }
}

void TFileLogInterface::DoStopLog(const Ref<IPlaylistItem>& Item, TTimeValue Duration) {
    if (!stopFormat_.empty()) {
        WriteEntry(Item, stopFormat_, Duration);
    }
}

} // namespace ondavera
