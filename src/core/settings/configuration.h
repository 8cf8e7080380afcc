#pragma once

#include "core/services/font.h"
#include "core/object/interface.h"
#include "core/object/interface_id.h"
#include "core/text/utils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ondavera {

class IStrings;
class IXMLNode;
class IXMLStorage;

// Settings categories: each is one settings file "<category>.ini" in the configuration folder.
inline constexpr const char* ccMain = "Ondavera";
inline constexpr const char* ccGUI = "gui";
inline constexpr const char* ccSkin = "skin";
inline constexpr const char* ccLayout = "layout";
inline constexpr const char* ccPosition = "position";
inline constexpr const char* ccScreenObjects = "screenobjects";
inline constexpr const char* ccRemote = "remote";
inline constexpr const char* ccSerial = "serial";
inline constexpr const char* ccDatabase = "database";
inline constexpr const char* ccLogging = "logging";
inline constexpr const char* ccBASS = "bass";
inline constexpr const char* ccMixdown = "mixdown";
inline constexpr const char* ccEncoder = "encoder";
inline constexpr const char* ccDevices = "devices";
inline constexpr const char* ccPasswords = "passwords";
inline constexpr const char* ccDefaultDirectories = "defaultdirectories";
inline constexpr const char* ccCustom = "custom";

// The settings of the program, by category, section and key. Categories, sections and keys
// compare without regard to case. Every read of a single value takes the default it answers
// when the section or key is missing. The multi-section reads take the sections from the
// most general to the most specific: the last section that holds the key decides.
// A process writes only what it changed, onto the files as they are on disk, so two processes
// on one configuration folder keep each other's saves. Safe to use from any thread.
class IConfiguration : public virtual IInterface {
public:
    // True when the category's file exists on disk.
    virtual bool ConfigExists(const std::string& iCategory) = 0;
    // The categories opened so far, one per line.
    virtual std::string GetInfo() = 0;

    virtual std::string ReadString(const std::string& iCategory, const std::string& iSection,
                                   const std::string& iKey, const std::string& iDefault) = 0;
    virtual std::string ReadStringEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                     const std::string& iKey, const std::string& iDefault) = 0;
    // As ReadString, but enclosing quotes of a stored value are always removed.
    virtual std::string ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, const std::string& iDefault) = 0;
    virtual void WriteString(const std::string& iCategory, const std::string& iSection,
                             const std::string& iKey, const std::string& iValue) = 0;

    // Decimal, or hexadecimal after "$" or "0x"; the default when the text is no number.
    virtual std::int32_t ReadInteger(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iKey, std::int32_t iDefault) = 0;
    virtual std::int32_t ReadIntegerEx(const std::string& iCategory,
                                       const std::vector<std::string>& iSections, const std::string& iKey,
                                       std::int32_t iDefault) = 0;
    virtual void WriteInteger(const std::string& iCategory, const std::string& iSection,
                              const std::string& iKey, std::int32_t iValue) = 0;

    // Stored as "base64:" and the Base64 form; a plain stored text reads as it stands.
    virtual std::string ReadPassword(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iKey, const std::string& iDefault) = 0;
    virtual void WritePassword(const std::string& iCategory, const std::string& iSection,
                               const std::string& iKey, const std::string& iValue) = 0;

    // True exactly for the stored texts "on" and "true".
    virtual bool ReadOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           bool iDefault) = 0;
    virtual bool ReadOnOffEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                             const std::string& iKey, bool iDefault) = 0;
    virtual void WriteOnOff(const std::string& iCategory, const std::string& iSection,
                            const std::string& iKey, bool iValue) = 0;

    // "#RRGGBB" or a decimal colour number; a "#" text that is not six hex digits raises
    // EConvertError.
    virtual TColor ReadColor(const std::string& iCategory, const std::string& iSection,
                             const std::string& iKey, TColor iDefault) = 0;
    virtual TColor ReadColorEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                               const std::string& iKey, TColor iDefault) = 0;
    virtual void WriteColor(const std::string& iCategory, const std::string& iSection,
                            const std::string& iKey, TColor iValue) = 0;

    // The document element of the stored XML text (of `iDefault` when missing or empty;
    // empty when both are); raises the XML error when the text does not parse.
    virtual Ref<IXMLNode> ReadXML(const std::string& iCategory, const std::string& iSection,
                                  const std::string& iKey, const std::string& iDefault) = 0;
    // The XML text the storage object saves itself as; an empty value without one.
    virtual void WriteXMLStorage(const std::string& iCategory, const std::string& iSection,
                                 const std::string& iKey, const Ref<IXMLStorage>& iStorage) = 0;

    // The keys iFontID + "FontName", "FontSize", "FontStyle" and "FontColor", read with the
    // font's current values as defaults.
    virtual void ReadFont(const std::string& iCategory, const std::string& iSection,
                          const std::string& iFontID, TFont& iFont) = 0;
    virtual void ReadFontEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                            const std::string& iFontID, TFont& iFont) = 0;
    virtual void WriteFont(const std::string& iCategory, const std::string& iSection,
                           const std::string& iFontID, const TFont& iFont) = 0;

    // The lines of the section as stored (key=value, quotes kept); empty when it is missing.
    virtual Ref<IStrings> ReadSectionValues(const std::string& iCategory, const std::string& iSection) = 0;
    // WriteString for each name=value line; other keys of the section stay.
    virtual void WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                                    const Ref<IStrings>& iValues) = 0;
    virtual Ref<IStrings> ReadSectionValuesEx(const std::string& iCategory,
                                              const std::vector<std::string>& iSections) = 0;
    virtual Ref<IStrings> GetSections(const std::string& iCategory) = 0;
    virtual void EraseSection(const std::string& iCategory, const std::string& iSection) = 0;

    // Writes every change made so far to disk now (changes are written within a second
    // anyway); a Save that the user waits for calls it. Raises EOndavera naming a file that
    // cannot be written; its changes stay to be written later.
    virtual void Flush() = 0;
};
ONDAVERA_INTERFACE(IConfiguration, "{76548E84-3866-4225-BBE5-091CBFD802E2}")

} // namespace ondavera
