#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

// The fields of an ID3v1 tag as UTF-8 (old 8-bit text is taken as Windows-1252), without the
// padding after them. The genre is its name; empty without one.
struct TID3v1Fields {
    std::string title;
    std::string artist;
    std::string comment;
    std::string genre;
};
// From the 128 bytes of the tag; none when they are no ID3v1 tag.
std::optional<TID3v1Fields> ParseID3v1(const std::string& bytes);

// An ID3v2 tag read from its bytes (header included). Versions 2.2 to 2.4, unsynchronised
// tags and extended headers are read; frame identifiers are those of version 2.4. A frame
// whose size reaches past the tag ends the reading: what came before it stays.
class TID3v2Tag {
public:
    // Empty bytes give an empty tag.
    explicit TID3v2Tag(const std::string& bytes);
    ~TID3v2Tag();
    TID3v2Tag(const TID3v2Tag&) = delete;
    TID3v2Tag& operator=(const TID3v2Tag&) = delete;

    // The values of the user-defined text frames (TXXX) whose description, upper-cased
    // (ASCII), is `upperDescription`, in tag order.
    std::vector<std::string> UserTexts(const std::string& upperDescription) const;
    // The entries of every text frame `id`, in tag order.
    std::vector<std::string> TextEntries(const char* id) const;
    // The text of the first text frame `id`; empty when there is none.
    std::string Text(const char* id) const;
    // The comment frames (COMM) as (description, text), in tag order.
    std::vector<std::pair<std::string, std::string>> Comments() const;
    // The content types (TCON) as genre names: numeric references become the genre's name.
    std::vector<std::string> Genres() const;
    // The raw text of the frames named `frameName` (four letters, or three of version 2.2),
    // the last one in tag order winning; comment and lyrics frames count only when their
    // description is `subKey`. "Unsupported ID3v2 frame type: %s, %s" for a kind without text.
    std::string TagData(const std::string& frameName, const std::string& subKey) const;

    // Title (TIT2), lead artists (TPE1, one entry each) and the private frame: a
    // user-defined text frame `description` holding `value`. Private frames of that
    // description in any letter case go first.
    void SetItemData(const std::string& title, const std::vector<std::string>& artists,
                     const std::string& description, const std::string& value);
    // The tag as ID3v2.4 bytes, padding included.
    std::string Render() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace ondavera
