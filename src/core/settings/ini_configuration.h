#pragma once

#include "core/settings/configuration.h"
#include "core/object/interface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondavera {

// One settings file held in memory: sections in file order, each with its lines
// (key=value, or a line without "=") in order. Sections and keys compare without regard to
// case. Written back whole, once, when it is destroyed and has been changed; comments and
// blank lines of the file as read are not kept. Not locked: its owner guards it.
class TAutoSaveMemIniFile {
public:
    // Reads `fileName` when it exists (UTF-8, a line that is not UTF-8 taken as Windows-1252;
    // or UTF-16 with a byte-order mark), starts empty otherwise. Raises EOndavera naming the
    // file when it exists but cannot be read, is no regular file or is larger than 16 MiB, so
    // it is never overwritten with less than it held.
    explicit TAutoSaveMemIniFile(std::string fileName);
    // Writes the file back when modified; a failure is reported, never thrown.
    ~TAutoSaveMemIniFile();
    TAutoSaveMemIniFile(const TAutoSaveMemIniFile&) = delete;
    TAutoSaveMemIniFile& operator=(const TAutoSaveMemIniFile&) = delete;

    const std::string& GetFileName() const { return fileName_; }
    bool GetModified() const { return modified_; }

    // The stored text with one pair of enclosing quotes removed (unless it equals
    // `iDefault`); `iDefault` when the section or key is missing.
    std::string ReadString(const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) const;
    // Stores the value, in quotes when the reader's trimming would change it; section and key
    // are trimmed, as the reader trims them (and every lookup does). Raises
    // EOndavera for a line break in the section, key or value and for a key that the reader
    // would take for something else ("=", or a leading "[" or ";"), so no write can add
    // lines or keys to the file.
    void WriteString(const std::string& iSection, const std::string& iKey, const std::string& iValue);
    void WriteInteger(const std::string& iSection, const std::string& iKey, std::int32_t iValue);
    // Appends the lines of the section as stored.
    void ReadSectionValues(const std::string& iSection, std::vector<std::string>& oLines) const;
    void ReadSections(std::vector<std::string>& oSections) const;
    void EraseSection(const std::string& iSection);
    // The file holds a secret: it is written readable by its owner only.
    void SetHoldsSecrets() { holdsSecrets_ = true; }

    // The file as it is written: CR LF line ends, an empty line after each section.
    std::string GetText() const;
    // Writes the file now when modified (atomically, new files mode 0600); raises
    // EOndavera when it cannot.
    void UpdateFile();

    // Raises EOndavera when writing this setting would change the file's structure.
    static void CheckSetting(const std::string& iSection, const std::string& iKey, const std::string& iValue);

private:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
        // Folded key -> index of its first line.
        std::unordered_map<std::string, std::size_t> keys;
    };
    Section* FindSection(const std::string& iSection);
    const Section* FindSection(const std::string& iSection) const;
    Section& AddSection(const std::string& iSection);
    void AddLine(Section& section, std::string line);
    void Parse(const std::string& text);
    void IndexSections();

    std::string fileName_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex_;
    bool modified_ = false;
    bool holdsSecrets_ = false;
};

// The settings store over the configuration folder: one TAutoSaveMemIniFile per category,
// read the first time the category is used, written back when the store is destroyed (in
// the order the categories were first used). A category's file is found whatever the case
// of its name on disk. Creating the store removes what interrupted saves left in the folder.
// One lock guards the category list and the files; it is a leaf lock: nothing else is called
// while it is held.
class TIniFileConfiguration final : public TInterfacedObject, public virtual IConfiguration {
public:
    // A trailing "/" is added to `iFolder` when missing.
    explicit TIniFileConfiguration(const std::string& iFolder);
    ~TIniFileConfiguration() override;

    const std::string& GetFolder() const { return folder_; }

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
    TAutoSaveMemIniFile& Open(const std::string& iCategory);

    struct Category {
        std::string name; // spelling of the first use
        std::unique_ptr<TAutoSaveMemIniFile> file;
    };
    std::mutex mutex_;
    std::string folder_;
    std::vector<Category> categories_;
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
