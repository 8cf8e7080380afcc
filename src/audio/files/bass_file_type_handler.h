#pragma once

#include "audio/files/file_open_failure.h"
#include "audio/layer/types.h"
#include "playlist/files/file_type_handler.h"

#include <string>
#include <vector>

namespace ondavera {

// The handler of every file no more specific handler claims: the duration from the decoder and,
// for Ogg Vorbis, FLAC, AAC and MP4 files, title, artist and comment from the file's own tags.
// The file is read once when the item is bound and closed again at once: an item keeps its
// handler for life, and a playlist of thousands of items must not hold thousands of open files.
// A file the engine cannot open gets no capability; the engine's reason is kept for the import.
class TBassFileTypeHandler final : public TBaseFileTypeHandler, public virtual IFileOpenFailure {
public:
    explicit TBassFileTypeHandler(IInstanceData* instance) : TBaseFileTypeHandler(instance) {}

    // 1 for every item.
    static int SupportsItem(const Ref<IFilePlaylistItem>&) { return 1; }

    void SetItem(const Ref<IFilePlaylistItem>& iItem) override;
    TFileTypeHandlerCapabilities GetCapabilities() override;
    void ReadDuration() override;
    void ReadNativeTags() override;
    // The value of the tag of that name, the name compared without regard to case.
    std::string GetTagData(const std::string& iTag) override;
    std::string GetOpenFailure() override;

private:
    enum class TTagGroup { None, VorbisComments, Mp4 };
    TTagGroup Group() const; // caller holds the lock
    std::string Tag(const std::string& name) const; // caller holds the lock

    bool opened_ = false;
    std::string openFailure_;
    oa::CodecGroup codec_ = oa::CodecGroup::Other;
    oa::Frames length_ = 0;
    int rate_ = 0;
    std::vector<std::string> tags_; // name=value
    // Of Vorbis comments: every artist, and the first title and comment, as the file gives them.
    std::vector<std::string> vorbisArtists_;
    std::string vorbisTitle_;
    std::string vorbisComment_;
};

// How many files the handlers have read in this run: what a file gave is kept and used again
// while the file keeps its size and modification time.
std::uint64_t FileLooks();

} // namespace ondavera
