#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ondavera {

// One of the program's own file types.
struct TFileTypeInfo {
    std::string extension;   // ".vqd"
    std::string mimeType;    // "application/x-ondavera-desktop"
    std::string description; // untranslated
    bool open;               // opened by the program with -o
};

const std::vector<TFileTypeInfo>& OndaveraFileTypes();

// Associates the file types with the program for the current user only: a shared-mime-info
// package, a desktop entry, two icons and the default application of the types the program
// opens, all below the user's XDG data and config folders. The tools that rebuild the
// desktop's caches run with argument vectors, never through a shell.
class TFileTypeRegistration {
public:
    // Empty folders: $XDG_DATA_HOME (~/.local/share) and $XDG_CONFIG_HOME (~/.config).
    TFileTypeRegistration(std::string exe, std::string dataHome = {}, std::string configHome = {});

    // True when a MIME database the desktop reads maps the extension, or our package has it.
    bool IsRegistered(const std::string& extension) const;
    // Types in order; `confirm` is asked for each already registered one and false ends the
    // registration there (what was accepted before is written). True when all were done.
    bool Register(const std::function<bool(const std::string& extension)>& confirm);
    // Removes what Register wrote, nothing else.
    void Unregister();

    std::string PackageFile() const;
    std::string DesktopFile() const;
    std::string MimeAppsFile() const;

private:
    void Write(const std::vector<const TFileTypeInfo*>& types);
    std::vector<std::string> PackageExtensions() const;
    void SetDefaults(const std::vector<std::string>& mimeTypes);
    void UpdateCaches() const;

    std::string exe_;
    std::string dataHome_;
    std::string configHome_;
};

} // namespace ondavera

namespace ondavera {

// The "Register" and "Unregister" buttons of the file extensions group: the questions and
// messages around TFileTypeRegistration for the running program.
void RegisterFileExtensions(TFileTypeRegistration& registration);
void UnregisterFileExtensions(TFileTypeRegistration& registration);

} // namespace ondavera
