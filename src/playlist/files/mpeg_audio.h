#pragma once

#include "core/text/time_value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ondavera {

// A file opened for reading, closed with the object. Only regular files open: a
// FIFO or a device named like an audio file would block or never end. Every read is
// bounded by the file's size.
class TRegularFileReader {
public:
    // EOndavera with the system's reason when the file cannot be opened.
    explicit TRegularFileReader(const std::string& fileName);
    ~TRegularFileReader();
    TRegularFileReader(const TRegularFileReader&) = delete;
    TRegularFileReader& operator=(const TRegularFileReader&) = delete;

    std::int64_t Size() const { return size_; }
    // Up to `count` bytes from `offset`, fewer at the end of the file.
    std::string Read(std::int64_t offset, std::int64_t count) const;
    // The same into `data`, whose room is reused.
    void ReadInto(std::int64_t offset, std::int64_t count, std::string& data) const;
    // Copies the bytes from `offset` to the end of the file to `write`, in pieces.
    template <class Sink> void CopyFrom(std::int64_t offset, Sink&& write) const {
        constexpr std::int64_t Piece = 1 << 20;
        for (std::int64_t at = offset; at < size_; at += Piece) {
            write(Read(at, Piece));
        }
    }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::string fileName_;
};

// Where the parts of an MPEG audio file lie. Tags at the start (one or several ID3v2 tags in
// a row) and at the end (ID3v1, APE, Lyrics3 and ID3v2 tags with a footer, in any order) are
// not audio.
struct TMpegFileParts {
    // The first ID3v2 tag at the start of the file, header included, as far as it is read:
    // 0 when there is none or it is larger than MaxID3v2TagSize; cut at the end of the file
    // when its header claims more.
    std::int64_t id3v2Size = 0;
    // Where that tag ends when it was read whole: what a new tag replaces. 0 otherwise, so
    // that a damaged tag is kept behind a new one rather than cut with audio in it.
    std::int64_t id3v2End = 0;
    // Offset of the ID3v1 tag (the last one before the end, whatever follows it); -1 when none.
    std::int64_t id3v1Offset = -1;
    // The ID3v2 tag with a footer nearest the end of the file (header to footer), which some
    // taggers append instead of one at the start; -1 and 0 when none.
    std::int64_t appendedID3v2Offset = -1;
    std::int64_t appendedID3v2Size = 0;
    std::int64_t audioStart = 0;
    std::int64_t audioEnd = 0;
};

// Largest ID3v2 tag that is read at all; a tag whose header claims more is taken as absent.
inline constexpr std::int64_t MaxID3v2TagSize = 32 << 20;

TMpegFileParts LocateMpegParts(const TRegularFileReader& file);

// The bytes of the ID3v2 tag that names the file: the one at the start, else one appended at
// the end; empty when there is neither.
std::string ReadID3v2Tag(const TRegularFileReader& file, const TMpegFileParts& parts);

// The length that plays: from the frame count of a Xing, Info or VBRI header when the data
// it counted is there, else from the frames themselves (constant bit rate is recognised from
// frames sampled across the file, anything else is counted frame by frame). 0 when the
// file holds no MPEG audio.
TTimeValue MpegPlayingLength(const TRegularFileReader& file, const TMpegFileParts& parts);

// One MPEG audio frame header, as read from its four bytes.
struct TMpegFrameHeader {
    int version = 0; // 10 = MPEG 1, 20 = MPEG 2, 25 = MPEG 2.5
    int layer = 0;
    int bitRate = 0; // bits per second
    int sampleRate = 0;
    int samples = 0; // per frame
    int length = 0;  // bytes, header included
    bool crc = false;
    bool mono = false;
};
std::optional<TMpegFrameHeader> ParseMpegFrameHeader(const unsigned char* bytes);

} // namespace ondavera
