/*
 * Registers the application's file types with a freedesktop desktop for the current user, and
 * removes them again. Register collects the accepted types and passes them to Write, which
 * replaces the MIME package, the desktop entry and the icons, then sets the default applications
 * and refreshes the system's caches. The package file doubles as the record of what was registered
 * earlier, since PackageExtensions reads it back. The two free functions at the end add the
 * questions and messages the user sees.
 */
#include "dialogs/modulepages/file_types.h"

#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "dialogs/framework/message_dialog.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ondavera {

namespace fs = std::filesystem;

namespace {

// Names both the file in the applications folder and the handler in mimeapps.list; the two must
// match for the defaults to work.
constexpr const char* kDesktopName = "ondavera.desktop";

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}

std::string Home() {
    return EnvOr("HOME", "/tmp");
}

// A file that is missing or cannot be opened reads as empty text, which callers treat as having no
// entries yet.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::trunc);
    out << text;
    // Flushing here brings a write error out while it can still be raised; the stream's destructor
    // would swallow it.
    if (!out.flush()) {
        throw EOndavera("Unable to write " + file.string());
    }
}

// A desktop entry's Exec argument: quoted, with the characters the format reserves escaped.
std::string ExecQuote(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // Two backslashes go before a reserved character because the entry is decoded twice, first
        // as a string value and then as a quoted argument: "$" is written as "\\$", becomes "\$"
        // and ends as a plain "$".
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += "\\\\";
        }
        // A single percent sign would start a field code such as %f, so it is doubled.
        if (c == '%') {
            out += '%';
        }
        out += c;
    }
    return out + "\"";
}

void WriteIcon(const fs::path& file, const QColor& colour) {
    fs::create_directories(file.parent_path());
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 40, 40);
    // Painting is ended before the image is saved, so that the painter no longer holds it.
    painter.end();
    if (!image.save(QString::fromStdString(file.string()), "PNG")) {
        throw EOndavera("Unable to write " + file.string());
    }
}

} // namespace

// The list is built once and stays in place, so pointers to its entries remain valid. Register and
// Write rely on this when they compare entries by address. The last field marks the types the
// application opens itself; they get the desktop icon and become defaults.
const std::vector<TFileTypeInfo>& OndaveraFileTypes() {
    static const std::vector<TFileTypeInfo> types{
        {".vqd", "application/x-ondavera-desktop", "Ondavera Desktop", true},
        {".vqt", "application/x-ondavera-template", "Ondavera Desktop Template", true},
        {".vqp", "application/x-ondavera-playlist", "Ondavera Playlist", false},
        {".vqe", "application/x-ondavera-eventlist", "Ondavera Event List", false},
        {".vqc", "application/x-ondavera-cartset", "Ondavera Cart Set", false},
        {".vqm", "application/x-ondavera-metadata", "Ondavera Metadata", false},
        {".vqs", "application/x-ondavera-script", "Ondavera Script", false},
        {".vqa", "application/x-ondavera-actionlist", "Ondavera Action List", false},
    };
    return types;
}

// A folder passed in wins over the environment, which in turn wins over the usual folder below the
// home directory. The program path is kept as given and quoted only when the desktop entry is
// written.
TFileTypeRegistration::TFileTypeRegistration(std::string exe, std::string dataHome, std::string configHome)
    : exe_(std::move(exe)),
      dataHome_(dataHome.empty() ? EnvOr("XDG_DATA_HOME", Home() + "/.local/share") : std::move(dataHome)),
      configHome_(configHome.empty() ? EnvOr("XDG_CONFIG_HOME", Home() + "/.config") : std::move(configHome)) {}

std::string TFileTypeRegistration::PackageFile() const {
    return (fs::path(dataHome_) / "mime/packages/ondavera.xml").string();
}
std::string TFileTypeRegistration::DesktopFile() const {
    return (fs::path(dataHome_) / "applications" / kDesktopName).string();
}
std::string TFileTypeRegistration::MimeAppsFile() const {
    return (fs::path(configHome_) / "mimeapps.list").string();
}

std::vector<std::string> TFileTypeRegistration::PackageExtensions() const {
    std::vector<std::string> found;
    const std::string text = ReadText(PackageFile());
    for (const TFileTypeInfo& t : OndaveraFileTypes()) {
        // Searches for the exact text Write produces for a glob, closing quote included, so a
        // change to that format must be made in both places.
        if (text.find("pattern=\"*" + t.extension + "\"") != std::string::npos) {
            found.push_back(t.extension);
        }
    }
    return found;
}

// Looks in our own package first, then in the compiled glob lists of the user's and the system's
// data folders. It therefore also answers true for an extension that another program has claimed.
bool TFileTypeRegistration::IsRegistered(const std::string& extension) const {
    for (const std::string& e : PackageExtensions()) {
        if (e == extension) {
            return true;
        }
    }
    std::vector<std::string> folders{dataHome_};
    std::stringstream dirs(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty()) {
            folders.push_back(dir);
        }
    }
    for (const std::string& folder : folders) {
        std::ifstream globs(fs::path(folder) / "mime/globs2");
        for (std::string line; std::getline(globs, line);) {
            // weight:type:pattern[:flags]
            const std::size_t first = line.find(':');
            // A missing first colon is carried on as npos, so one test below rejects lines with
            // fewer than two colons.
            const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos) {
                continue;
            }
            std::string pattern = line.substr(second + 1);
            // Cuts off optional flags: "50:application/x-ondavera-cartset:*.vqc:cs" leaves
            // "*.vqc". Without a further colon the whole rest is kept.
            pattern = pattern.substr(0, pattern.find(':'));
            if (pattern == "*" + extension) {
                return true;
            }
        }
    }
    return false;
}

// Asks only about extensions already registered, and the first refusal ends the round. Types
// accepted before it are still written, but the result is false. If the very first type is
// refused, nothing is written.
bool TFileTypeRegistration::Register(const std::function<bool(const std::string&)>& confirm) {
    std::vector<const TFileTypeInfo*> accepted;
    bool complete = true;
    for (const TFileTypeInfo& t : OndaveraFileTypes()) {
        if (IsRegistered(t.extension) && !confirm(t.extension)) {
            complete = false;
            break;
        }
        accepted.push_back(&t);
    }
    if (accepted.empty()) {
        return false;
    }
    // Types registered before stay in the package.
    for (const std::string& e : PackageExtensions()) {
        for (const TFileTypeInfo& t : OndaveraFileTypes()) {
            // Write replaces the whole package, so earlier types missing from the list would be
            // lost. The address test avoids entering a type twice.
            if (t.extension == e && std::find(accepted.begin(), accepted.end(), &t) == accepted.end()) {
                accepted.push_back(&t);
            }
        }
    }
    Write(accepted);
    return complete;
}

void TFileTypeRegistration::Write(const std::vector<const TFileTypeInfo*>& types) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    std::vector<std::string> opened;
    // Goes through the full table and not the list passed in, so the output keeps the table's
    // order however the types were collected.
    for (const TFileTypeInfo& t : OndaveraFileTypes()) {
        if (std::find(types.begin(), types.end(), &t) == types.end()) {
            continue;
        }
        xml += "  <mime-type type=\"" + t.mimeType + "\">\n    <comment>" + QString::fromStdString(t.description).toHtmlEscaped().toStdString() +
               "</comment>\n    <icon name=\"" + (t.open ? "application-x-ondavera-desktop" : "application-x-ondavera") +
               "\"/>\n    <glob pattern=\"*" + t.extension + "\"/>\n  </mime-type>\n";
        // Only these types reach the desktop entry's MimeType line and the defaults; the others
        // get a name, an icon and a glob.
        if (t.open) {
            opened.push_back(t.mimeType);
        }
    }
    xml += "</mime-info>\n";
    WriteText(PackageFile(), xml);

    std::string entry = "[Desktop Entry]\nType=Application\nName=Ondavera\nIcon=ondavera\nTerminal=false\n"
                        "NoDisplay=true\nExec=" + ExecQuote(exe_) + " -o %f\nMimeType=";
    for (const std::string& type : opened) {
        entry += type + ";";
    }
    entry += "\n";
    WriteText(DesktopFile(), entry);

    const fs::path icons = fs::path(dataHome_) / "icons/hicolor/48x48";
    WriteIcon(icons / "apps/ondavera.png", QColor(0x20, 0x60, 0xB0));
    WriteIcon(icons / "mimetypes/application-x-ondavera-desktop.png", QColor(0x20, 0x60, 0xB0));
    WriteIcon(icons / "mimetypes/application-x-ondavera.png", QColor(0x90, 0x90, 0x90));
    // Defaults name the desktop entry, so they follow it; the caches are built from the files
    // above and come last.
    SetDefaults(opened);
    UpdateCaches();
}

// Rewrites mimeapps.list line by line, keeping other programs' entries and groups. Our old lines
// in the default group are dropped and the given types are added once. An empty list therefore
// just removes our lines.
void TFileTypeRegistration::SetDefaults(const std::vector<std::string>& mimeTypes) {
    std::istringstream in(ReadText(MimeAppsFile()));
    std::string out;
    bool inDefaults = false;
    bool wroteDefaults = false;
    const auto ours = [&] {
        std::string lines;
        for (const std::string& type : mimeTypes) {
            lines += type + "=" + kDesktopName + "\n";
        }
        return lines;
    };
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[') {
            // Reaching the next group header means the default group has ended, so our lines go in
            // before that header. With [Added Associations] following, they land above it and
            // still belong to the defaults.
            if (inDefaults && !wroteDefaults) {
                out += ours();
                wroteDefaults = true;
            }
            inDefaults = line == "[Default Applications]";
        } else if (inDefaults && line.rfind("application/x-ondavera-", 0) == 0) {
            continue; // ours, rewritten below
        }
        out += line + "\n";
    }
    // Covers a file whose default group is the last one, where no later header triggers the
    // insertion.
    if (inDefaults && !wroteDefaults) {
        out += ours();
        wroteDefaults = true;
    }
    // Without a default group one is appended, unless there is nothing to put in it.
    if (!wroteDefaults && !mimeTypes.empty()) {
        out += "[Default Applications]\n" + ours();
    }
    WriteText(MimeAppsFile(), out);
}

void TFileTypeRegistration::Unregister() {
    std::error_code ec;
    // The error code overload does not throw, so a file that is already gone does not stop the
    // rest of the removal.
    fs::remove(PackageFile(), ec);
    fs::remove(DesktopFile(), ec);
    const fs::path icons = fs::path(dataHome_) / "icons/hicolor/48x48";
    fs::remove(icons / "apps/ondavera.png", ec);
    fs::remove(icons / "mimetypes/application-x-ondavera-desktop.png", ec);
    fs::remove(icons / "mimetypes/application-x-ondavera.png", ec);
    // Checked first so that unregistering does not create an empty mimeapps.list.
    if (fs::exists(MimeAppsFile(), ec)) {
        SetDefaults({});
    }
    UpdateCaches();
}

// Runs the desktop's own tools and waits for each. Their results are ignored, so a missing tool
// does not make registration fail; the files written stay in place.
void TFileTypeRegistration::UpdateCaches() const {
    const fs::path mime = fs::path(dataHome_) / "mime";
    if (fs::exists(mime / "packages")) {
        QProcess::execute("update-mime-database", {QString::fromStdString(mime.string())});
    }
    const fs::path apps = fs::path(dataHome_) / "applications";
    if (fs::exists(apps)) {
        QProcess::execute("update-desktop-database", {QString::fromStdString(apps.string())});
    }
}

} // namespace ondavera

namespace ondavera {

namespace {
std::string Format(const std::string& pattern, const std::string& value) {
    std::string text = pattern;
    // Replaces the first placeholder only; a translation without one is returned unchanged.
    if (const std::size_t at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}
} // namespace

void RegisterFileExtensions(TFileTypeRegistration& registration) {
    const bool done = registration.Register([](const std::string& extension) {
        // Only the result 0 lets registration go on; any other one counts as a refusal and stops
        // it.
        return MessageDlgEx(Format(Translate("Extension %s is already registered. Continue anyway?"), extension),
                            mtCustom, "", {Translate("Yes"), Translate("Cancel")}, 0, 1) == 0;
    });
    // After a refusal no success message appears, even though types accepted earlier may have been
    // written.
    if (done) {
        MessageDlgEx(Translate("File extensions registered successfully."), mtInformation, "", {"OK"}, 0, 0);
    }
}

void UnregisterFileExtensions(TFileTypeRegistration& registration) {
    registration.Unregister();
    MessageDlgEx(Translate("File extensions unregistered successfully."), mtInformation, "", {"OK"}, 0, 0);
}

} // namespace ondavera
