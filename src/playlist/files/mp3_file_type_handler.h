#pragma once

#include "playlist/files/file_type_handler.h"

#include <memory>
#include <string>

namespace ondavera {

struct TMP3FileLook;

// The handler of MPEG audio files (".mp3"): length from the frames, ID3v1 and ID3v2 tags,
// and the private tag, a user-defined text frame "Ondavera" holding the item's XML. The file
// is opened for each operation and closed before it returns.
//
// Every operation reads the item before it takes the handler's lock and changes the item
// after giving it back, so the lock is held for file work only.
//
// A list's import reads each file ahead (ReadAhead), once for its length, its private frames
// and its standard tags; ReadDuration, ReadTags and ReadNativeTags take what was read then
// while the file keeps its size and modification time, and read the file themselves
// otherwise. An import's steps share one reading of the file (ShareOneReading).
class TMP3FileTypeHandler final : public TBaseFileTypeHandler, public virtual IFileReadAhead {
public:
    explicit TMP3FileTypeHandler(IInstanceData* instance) : TBaseFileTypeHandler(instance) {}

    // 2 for the extension ".MP3" in any letter case, else 0.
    static int SupportsItem(const Ref<IFilePlaylistItem>& iItem);

    TFileTypeHandlerCapabilities GetCapabilities() override;
    // The length that plays, in whole seconds.
    void ReadDuration() override;
    // Each private frame (its description in any letter case), in tag order, so the last one
    // wins. A frame that does not load (not XML, not an item) leaves the item as it was and
    // is reported to the system log; its "Filename" never renames the item.
    bool ReadTags() override;
    // Title, lead artists and the private frame into the ID3v2 tag (as version 2.4), written
    // to a new file that replaces the old one only once it is complete. Private frames of
    // any letter case are replaced; every other tag of the file is kept.
    void WriteTags() override;
    void ReadNativeTags() override;
    // "FRAME" or "FRAME,subkey" (split at the last comma).
    std::string GetTagData(const std::string& iTag) override;
    void ReadAhead() override;
    void ShareOneReading(bool on) override;

private:
    // What `part` (of those in the source file) asks of the file: while sharing is on, the
    // reading shared; else what the read-ahead kept; else the file read now. The part's
    // failure is raised. Under the handler's lock.
    std::shared_ptr<const TMP3FileLook> Look(const std::string& name, unsigned part);

    std::shared_ptr<const TMP3FileLook> shared_;
    bool sharing_ = false;
};

} // namespace ondavera
