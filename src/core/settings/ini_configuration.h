#pragma once

#include "core/object/interface.h"
#include "core/settings/configuration.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ondavera {

// The sections of a settings text in file order, each with its lines (key=value, or a line
// without "=") in order. Sections and keys compare without regard to case; comments and blank
// lines are not kept.
class TIniText {
public:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
        // Folded key -> index of its first line.
        std::unordered_map<std::string, std::size_t> keys;
    };

    void Parse(const std::string& text);
    // CR LF line ends, an empty line after each section.
    std::string GetText() const;

    const std::vector<Section>& Sections() const { return sections_; }
    Section* Find(const std::string& iSection);
    const Section* Find(const std::string& iSection) const;
    Section& Add(const std::string& iSection);
    // The key's first line replaced by `line`, or `line` appended (to a new section when
    // there is none); false when the line was already there.
    bool SetKeyLine(const std::string& iSection, const std::string& iKey, std::string line);
    // Appends a line that has no key of its own, unless it is there already.
    void AddPlainLine(const std::string& iSection, std::string line);
    bool Erase(const std::string& iSection);

private:
    void AddLine(Section& section, std::string line);
    void IndexSections();

    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex_;
};

// One step of what a process changed in a settings file: a section erased, a key set, or a
// line without a key added.
struct TSettingsChange {
    enum TKind { Erase, SetKey, AddLine } kind = SetKey;
    std::string section;
    std::string key;
    std::string line;
};

// One settings file held in memory: what the process read from disk and the changes it made
// since. Only what changed is written, onto the file as it is on disk at that moment (another
// process may have saved other keys meanwhile): each key whose value changed, and each
// section that was erased (then written anew as it stands). Writing a key the value it
// holds is no change, and neither is a section erased and written back as it was. What the
// process holds in memory stays its own view: keys another process saved are kept in the file
// but not read back. Not locked: its owner guards it.
class TSettingsFile {
public:
    // Reads `fileName` when it exists (UTF-8, a line that is not UTF-8 taken as Windows-1252;
    // or UTF-16 with a byte-order mark), starts empty otherwise. Raises EOndavera naming the
    // file when it exists but cannot be read, is no regular file or is larger than 16 MiB, so
    // it is never overwritten with less than it held.
    explicit TSettingsFile(std::string fileName);
    TSettingsFile(const TSettingsFile&) = delete;
    TSettingsFile& operator=(const TSettingsFile&) = delete;

    const std::string& GetFileName() const { return fileName_; }
    // True while changes wait to be written.
    bool GetModified() const { return modified_; }

    // The stored text with one pair of enclosing quotes removed (unless it equals
    // `iDefault`); `iDefault` when the section or key is missing.
    std::string ReadString(const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) const;
    // Stores the value, in quotes when the reader's trimming would change it; section and key
    // are trimmed, as the reader trims them (and every lookup does). Raises
    // EOndavera for a line break in the section, key or value and for a key that the reader
    // would take for something else ("=", or a leading "[" or ";"), so no write can add
    // lines or keys to the file. True when the value changed.
    bool WriteString(const std::string& iSection, const std::string& iKey, const std::string& iValue);
    // Appends the lines of the section as stored.
    void ReadSectionValues(const std::string& iSection, std::vector<std::string>& oLines) const;
    void ReadSections(std::vector<std::string>& oSections) const;
    // True when there was such a section.
    bool EraseSection(const std::string& iSection);
    // The file holds a secret: it is written readable by its owner only.
    void SetHoldsSecrets() { holdsSecrets_ = true; }
    bool GetHoldsSecrets() const { return holdsSecrets_; }

    // The file as the process sees it, written out: CR LF line ends, an empty line after
    // each section.
    std::string GetText() const { return current_.GetText(); }

    // The changes made since the last call, oldest first; they count as written from now on.
    std::vector<TSettingsChange> TakeChanges();
    // Changes that could not be written go back, before any made since.
    void GiveBackChanges(std::vector<TSettingsChange> changes);

    // Applies `changes` to the file as it is on disk now and writes it atomically (a new file
    // mode 0600; one holding secrets made readable by its owner only); nothing is written
    // when they change nothing there. The caller holds the folder's lock. Raises EOndavera
    // when the file cannot be read or written.
    static void WriteChanges(const std::string& fileName, const std::vector<TSettingsChange>& changes,
                             bool holdsSecrets);

    // Raises EOndavera when writing this setting would change the file's structure.
    static void CheckSetting(const std::string& iSection, const std::string& iKey, const std::string& iValue);

private:
    std::string fileName_;
    // As last read or handed over for writing, and as it is now.
    TIniText base_;
    TIniText current_;
    // Folded names of the sections erased since `base_`, in order.
    std::vector<std::string> erased_;
    std::vector<TSettingsChange> givenBack_;
    bool modified_ = false;
    bool holdsSecrets_ = false;
};

// The lock that every process saving settings into one configuration folder takes around
// reading a file and writing it back (flock on the folder itself, or on ".settings.lock" in
// it where the folder cannot be locked). Taken for the lifetime of the object; without a
// lock when the system gives none, so a save still goes ahead.
class TSettingsFolderLock {
public:
    explicit TSettingsFolderLock(const std::string& iFolder);
    ~TSettingsFolderLock();
    TSettingsFolderLock(const TSettingsFolderLock&) = delete;
    TSettingsFolderLock& operator=(const TSettingsFolderLock&) = delete;

private:
    int fd_ = -1;
};

// The settings store over the configuration folder: one TSettingsFile per category, read the
// first time the category is used. Changes reach the disk within a second, on a thread of the
// store (all changes of that moment together), at once through Flush, and whatever is left
// when the store is destroyed (in the order the categories were first used). A category's
// file is found whatever the case of its name on disk. Creating the store removes what
// interrupted saves left in the folder. One lock guards the category list and the files; it
// is a leaf lock: nothing else is called while it is held, and no file is read or written
// under it once the category is open.
class TIniFileConfiguration final : public TInterfacedObject, public virtual IConfiguration {
public:
    // A trailing "/" is added to `iFolder` when missing.
    explicit TIniFileConfiguration(const std::string& iFolder);
    ~TIniFileConfiguration() override;

    const std::string& GetFolder() const { return folder_; }

    void Flush() override;

    bool ConfigExists(const std::string& iCategory) override;
    std::string GetInfo() override;
    std::string ReadString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) override;
    std::string ReadStringEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                             const std::string& iKey, const std::string& iDefault) override;
    std::string ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                               const std::string& iKey, const std::string& iDefault) override;
    void WriteString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                     const std::string& iValue) override;
    std::int32_t ReadInteger(const std::string& iCategory, const std::string& iSection,
                             const std::string& iKey, std::int32_t iDefault) override;
    std::int32_t ReadIntegerEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                               const std::string& iKey, std::int32_t iDefault) override;
    void WriteInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                      std::int32_t iValue) override;
    std::string ReadPassword(const std::string& iCategory, const std::string& iSection,
                             const std::string& iKey, const std::string& iDefault) override;
    void WritePassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                       const std::string& iValue) override;
    bool ReadOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                   bool iDefault) override;
    bool ReadOnOffEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                     const std::string& iKey, bool iDefault) override;
    void WriteOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                    bool iValue) override;
    TColor ReadColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                     TColor iDefault) override;
    TColor ReadColorEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                       const std::string& iKey, TColor iDefault) override;
    void WriteColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                    TColor iValue) override;
    Ref<IXMLNode> ReadXML(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          const std::string& iDefault) override;
    void WriteXMLStorage(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                         const Ref<IXMLStorage>& iStorage) override;
    void ReadFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                  TFont& iFont) override;
    void ReadFontEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                    const std::string& iFontID, TFont& iFont) override;
    void WriteFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                   const TFont& iFont) override;
    Ref<IStrings> ReadSectionValues(const std::string& iCategory, const std::string& iSection) override;
    void WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                            const Ref<IStrings>& iValues) override;
    Ref<IStrings> ReadSectionValuesEx(const std::string& iCategory,
                                      const std::vector<std::string>& iSections) override;
    Ref<IStrings> GetSections(const std::string& iCategory) override;
    void EraseSection(const std::string& iCategory, const std::string& iSection) override;

private:
    // The open file of the category, read now when it is first used. Called with the lock held.
    TSettingsFile& Open(const std::string& iCategory);
    // After a change to a file, with the lock held: the flushing thread writes it soon.
    void Changed();
    void FlushLoop();
    // Writes what changed; each failure goes to `failed` (file name, reason), the changes
    // staying to be written later.
    void WriteChanged(std::vector<std::pair<std::string, std::string>>& failed);
    // A failure of a write nobody waits for, reported once until the file is written again.
    void ReportFailures(const std::vector<std::pair<std::string, std::string>>& failed);

    struct Category {
        std::string name; // spelling of the first use
        std::unique_ptr<TSettingsFile> file;
        std::string lastError;
    };
    std::mutex mutex_;
    std::string folder_;
    std::vector<Category> categories_;

    // One write of the changes at a time, taken before `mutex_`.
    std::mutex flushMutex_;
    std::condition_variable wake_;
    std::thread flusher_;
    bool changed_ = false;
    bool stopping_ = false;
};

// Raises EOndavera unless `iCategory` is a plain file name (no path delimiter, not "." or
// "..", no control character), since it names a file in the configuration folder.
void CheckConfigCategory(const std::string& iCategory);

// Base64 of `data` in one line (standard alphabet, "=" padding).
std::string EncodeBase64(const std::string& data);
// The bytes of a Base64 text; characters outside the alphabet (line breaks) are skipped.
std::string DecodeBase64(const std::string& text);

// Besides stderr, a settings file that cannot be written back is reported here (the system
// log installs itself once it runs); an empty handler removes it.
using TSettingsErrorHandler = std::function<void(const std::string& iMessage)>;
void SetSettingsErrorHandler(TSettingsErrorHandler iHandler);

} // namespace ondavera
