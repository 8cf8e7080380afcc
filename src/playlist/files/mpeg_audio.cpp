#include "playlist/files/mpeg_audio.h"

#include "core/object/exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

constexpr std::int64_t WindowSize = 64 << 10;
// A window that starts afresh is this small: the headers of a file, or the few frames a probe
// looks at, lie within it. Moving on from there, it doubles up to WindowSize.
constexpr std::int64_t FirstWindowSize = 4 << 10;
// How far a Xing or VBRI byte count may lie from the audio that is there (a frame or two of
// trailing bytes) and still describe the file.
constexpr std::int64_t HeaderSlack = 4096;
// Frames in a row, and probes across the file, that must all show one bit rate before the
// length is taken from the size.
constexpr int ConstantRunFrames = 32;
constexpr int ConstantProbes = 8;
constexpr std::int64_t ProbeReach = 64 << 10;
// Tags at the end of a file, in any order; more is not a tagged file.
constexpr int MaxTrailingTags = 16;
constexpr int MaxLeadingTags = 16;

// Kilobits per second by [MPEG 1][layer - 1][index].
constexpr int BitRates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
constexpr int SampleRates[3] = {44100, 48000, 32000};

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t LittleEndian32(const unsigned char* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// A 28-bit ID3v2 size of four 7-bit bytes; none when a byte has its high bit set.
std::optional<std::int64_t> SyncSafe(const unsigned char* p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) {
        return std::nullopt;
    }
    return (std::int64_t{p[0]} << 21) | (std::int64_t{p[1]} << 14) | (std::int64_t{p[2]} << 7) | p[3];
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The size of the ID3v2 tag whose header (or footer, `marker` "3DI") the ten bytes hold,
// header and footer included.
std::optional<std::int64_t> ID3v2TagSize(const std::string& ten, const char* marker) {
    if (ten.size() < 10 || ten.compare(0, 3, marker) != 0) {
        return std::nullopt;
    }
    const unsigned char* p = Bytes(ten);
    if (p[3] < 2 || p[3] > 4 || p[4] == 0xFF) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> size = SyncSafe(p + 6);
    if (!size) {
        return std::nullopt;
    }
    const bool footer = p[3] == 4 && (p[5] & 0x10);
    return 10 + *size + (footer ? 10 : 0);
}

// A moving view of the file for the frame walk.
class TWindow {
public:
    explicit TWindow(const TRegularFileReader& file) : file_(file) {}

    // `count` bytes at `offset`; nullptr where the file has fewer.
    const unsigned char* At(std::int64_t offset, std::int64_t count) {
        const std::int64_t end = start_ + static_cast<std::int64_t>(data_.size());
        if (offset < start_ || offset + count > end) {
            const bool onward = !data_.empty() && offset >= start_ && offset <= end;
            size_ = onward ? std::min(WindowSize, size_ * 2) : FirstWindowSize;
            start_ = offset;
            file_.ReadInto(offset, std::max(size_, count), data_);
            if (static_cast<std::int64_t>(data_.size()) < count) {
                return nullptr;
            }
        }
        return Bytes(data_) + (offset - start_);
    }

private:
    const TRegularFileReader& file_;
    std::int64_t start_ = 0;
    std::int64_t size_ = FirstWindowSize;
    std::string data_;
};

bool SameStream(const TMpegFrameHeader& a, const TMpegFrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

std::optional<TMpegFrameHeader> HeaderAt(TWindow& window, std::int64_t offset, std::int64_t end) {
    if (offset + 4 > end) {
        return std::nullopt;
    }
    const unsigned char* p = window.At(offset, 4);
    return p ? ParseMpegFrameHeader(p) : std::nullopt;
}

// Whether `frames` frames of the same stream follow one another from `offset` (fewer when
// the audio ends first).
bool ChainAt(TWindow& window, std::int64_t offset, const TMpegFrameHeader& first, std::int64_t end,
             int frames) {
    std::int64_t at = offset + first.length;
    for (int i = 1; i < frames; ++i) {
        if (at + 4 > end) {
            return true;
        }
        const std::optional<TMpegFrameHeader> next = HeaderAt(window, at, end);
        if (!next || !SameStream(first, *next)) {
            return false;
        }
        at += next->length;
    }
    return true;
}

struct TFoundFrame {
    std::int64_t offset;
    TMpegFrameHeader header;
};

// The first frame that starts in [from, to) and is followed by frames of its stream.
std::optional<TFoundFrame> FindFrame(TWindow& window, std::int64_t from, std::int64_t to, std::int64_t end,
                                     int chain) {
    for (std::int64_t at = from; at < to && at + 4 <= end; ++at) {
        const unsigned char* p = window.At(at, 4);
        if (!p) {
            break;
        }
        if (p[0] != 0xFF) {
            continue;
        }
        const std::optional<TMpegFrameHeader> header = ParseMpegFrameHeader(p);
        if (header && ChainAt(window, at, *header, end, chain)) {
            return TFoundFrame{at, *header};
        }
    }
    return std::nullopt;
}

// a * b / c without overflow on the way; the result of any file fits.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

TTimeValue SamplesToTime(std::int64_t samples, int sampleRate) {
    return TTimeValue{MulDiv(samples, TimeValuesPerSecond, sampleRate)};
}

// The frame and byte counts of a Xing, Info or VBRI header in the frame; 0 frames or -1
// bytes when the header does not give them.
struct TStreamCounts {
    std::int64_t frames = 0;
    std::int64_t bytes = -1;
};

std::optional<TStreamCounts> HeaderCounts(TWindow& window, const TFoundFrame& frame) {
    const TMpegFrameHeader& h = frame.header;
    if (h.layer == 3) {
        const int sideInfo = h.version == 10 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
        const std::int64_t at = frame.offset + 4 + (h.crc ? 2 : 0) + sideInfo;
        if (at + 16 <= frame.offset + h.length) {
            const unsigned char* p = window.At(at, 16);
            if (p && (std::memcmp(p, "Xing", 4) == 0 || std::memcmp(p, "Info", 4) == 0)) {
                const std::uint32_t flags = BigEndian32(p + 4);
                TStreamCounts counts;
                const unsigned char* field = p + 8;
                if (flags & 1) {
                    counts.frames = BigEndian32(field);
                    field += 4;
                }
                if (flags & 2) {
                    counts.bytes = BigEndian32(field);
                }
                return counts;
            }
        }
    }
    const std::int64_t vbri = frame.offset + 4 + 32;
    if (vbri + 18 <= frame.offset + h.length) {
        if (const unsigned char* p = window.At(vbri, 18); p && std::memcmp(p, "VBRI", 4) == 0) {
            return TStreamCounts{BigEndian32(p + 14), BigEndian32(p + 10)};
        }
    }
    return std::nullopt;
}

// Whether the counts can describe the audio from the header's frame on: the bytes are those
// that are there, and the frames fit them at bit rates the stream can have.
bool CountsDescribe(const TStreamCounts& counts, const TMpegFrameHeader& h, std::int64_t available) {
    if (counts.frames <= 0 || counts.bytes < 0 || std::abs(counts.bytes - available) > HeaderSlack) {
        return false;
    }
    const int* rates = BitRates[h.version == 10 ? 1 : 0][h.layer - 1];
    // Frame lengths at the lowest and highest bit rate (layer I counts in four-byte slots).
    const std::int64_t slot = h.layer == 1 ? 4 : 1;
    const std::int64_t shortest =
        MulDiv(h.samples / 8 / slot, std::int64_t{rates[1]} * 1000, h.sampleRate) * slot;
    const std::int64_t longest =
        (MulDiv(h.samples / 8 / slot, std::int64_t{rates[14]} * 1000, h.sampleRate) + 1) * slot;
    return counts.frames * shortest <= counts.bytes + HeaderSlack &&
           counts.frames * longest >= counts.bytes - HeaderSlack;
}

// Constant bit rate: a run of frames and frames found across the file all share the first
// frame's rate.
bool LooksConstant(TWindow& window, const TFoundFrame& first, std::int64_t end) {
    std::int64_t at = first.offset;
    for (int i = 0; i < ConstantRunFrames && at < end; ++i) {
        const std::optional<TMpegFrameHeader> h = HeaderAt(window, at, end);
        if (!h || h->bitRate != first.header.bitRate || !SameStream(*h, first.header)) {
            return false;
        }
        at += h->length;
    }
    const std::int64_t span = end - first.offset;
    for (int k = 1; k <= ConstantProbes; ++k) {
        const std::int64_t from = first.offset + span * k / (ConstantProbes + 1);
        const std::optional<TFoundFrame> found = FindFrame(window, from, from + ProbeReach, end, 3);
        if (!found) {
            return false;
        }
        if (found->header.bitRate != first.header.bitRate || !SameStream(found->header, first.header)) {
            return false;
        }
    }
    return true;
}

// The playing time of every whole frame from `first` on; bytes that are no frame are skipped
// up to the next run of frames. A stream may change its sample rate (a broadcast recorded
// across a switch, files joined): each run counts at its own rate.
TTimeValue CountLength(TWindow& window, const TFoundFrame& first, std::int64_t end) {
    TTimeValue length{0};
    TMpegFrameHeader stream = first.header;
    std::int64_t samples = 0;
    std::int64_t at = first.offset;
    while (at + 4 <= end) {
        const std::optional<TMpegFrameHeader> h = HeaderAt(window, at, end);
        if (h && SameStream(*h, stream)) {
            if (at + h->length > end) {
                break; // a frame cut off by the end of the file plays nothing
            }
            samples += h->samples;
            at += h->length;
            continue;
        }
        const std::optional<TFoundFrame> next = FindFrame(window, h ? at : at + 1, end, end, 2);
        if (!next) {
            break;
        }
        if (!SameStream(next->header, stream)) {
            length += SamplesToTime(samples, stream.sampleRate);
            samples = 0;
            stream = next->header;
        }
        at = next->offset;
    }
    return length + SamplesToTime(samples, stream.sampleRate);
}

} // namespace

TRegularFileReader::TRegularFileReader(const std::string& fileName) : fileName_(fileName) {
    // Not blocking on open: a FIFO would wait for a writer.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        throw EOndavera("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EOndavera("Cannot open file \"" + fileName + "\". Not a regular file");
    }
    size_ = st.st_size;
}

TRegularFileReader::~TRegularFileReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string TRegularFileReader::Read(std::int64_t offset, std::int64_t count) const {
    std::string data;
    ReadInto(offset, count, data);
    return data;
}

void TRegularFileReader::ReadInto(std::int64_t offset, std::int64_t count, std::string& data) const {
    if (offset < 0 || offset >= size_ || count <= 0) {
        data.clear();
        return;
    }
    // Within the room the buffer has, resizing allocates nothing.
    data.resize(static_cast<std::size_t>(std::min(count, size_ - offset)));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pread(fd_, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw EOndavera("Stream read error: " + std::string(std::strerror(errno)));
        }
        if (n == 0) {
            break; // the file got shorter meanwhile
        }
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
}

std::optional<TMpegFrameHeader> ParseMpegFrameHeader(const unsigned char* b) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int rateIndex = b[2] >> 4;
    const int sampleIndex = (b[2] >> 2) & 3;
    // Reserved values, free format and the reserved emphasis: no frame of ours.
    if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3 ||
        (b[3] & 3) == 2) {
        return std::nullopt;
    }
    TMpegFrameHeader h;
    h.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    h.layer = 4 - layerBits;
    h.crc = (b[1] & 1) == 0;
    h.mono = (b[3] >> 6) == 3;
    h.bitRate = BitRates[h.version == 10 ? 1 : 0][h.layer - 1][rateIndex] * 1000;
    h.sampleRate = SampleRates[sampleIndex] / (h.version == 10 ? 1 : h.version == 20 ? 2 : 4);
    const int padding = (b[2] >> 1) & 1;
    if (h.layer == 1) {
        h.samples = 384;
        h.length = (12 * h.bitRate / h.sampleRate + padding) * 4;
    } else {
        h.samples = h.layer == 3 && h.version != 10 ? 576 : 1152;
        h.length = h.samples / 8 * h.bitRate / h.sampleRate + padding;
    }
    return h;
}

TMpegFileParts LocateMpegParts(const TRegularFileReader& file) {
    TMpegFileParts parts;
    const std::int64_t size = file.Size();
    std::int64_t at = 0;
    for (int i = 0; i < MaxLeadingTags; ++i) {
        const std::optional<std::int64_t> tag = ID3v2TagSize(file.Read(at, 10), "ID3");
        if (!tag) {
            break;
        }
        if (i == 0 && *tag <= MaxID3v2TagSize) {
            parts.id3v2Size = std::min(*tag, size);
            parts.id3v2End = *tag <= size ? *tag : 0;
        }
        if (at + *tag > size) {
            // A size beyond the file is no size: look for the audio right after the header.
            at += 10;
            break;
        }
        at += *tag;
    }
    parts.audioStart = at;

    std::int64_t end = size;
    for (int i = 0; i < MaxTrailingTags; ++i) {
        const std::int64_t room = end - parts.audioStart;
        if (room >= 128 && file.Read(end - 128, 3) == "TAG") {
            if (parts.id3v1Offset < 0) {
                parts.id3v1Offset = end - 128;
            }
            end -= 128;
            continue;
        }
        if (room >= 32) {
            const std::string footer = file.Read(end - 32, 32);
            if (footer.size() == 32 && footer.compare(0, 8, "APETAGEX") == 0) {
                const std::int64_t tagSize = LittleEndian32(Bytes(footer) + 12);
                const bool header = LittleEndian32(Bytes(footer) + 20) & 0x80000000u;
                const std::int64_t total = tagSize + (header ? 32 : 0);
                if (tagSize >= 32 && total <= room) {
                    end -= total;
                    continue;
                }
            }
        }
        if (room >= 20) {
            if (const std::optional<std::int64_t> tag = ID3v2TagSize(file.Read(end - 10, 10), "3DI");
                tag && *tag <= room) {
                end -= *tag;
                if (parts.appendedID3v2Offset < 0 && *tag <= MaxID3v2TagSize && file.Read(end, 3) == "ID3") {
                    parts.appendedID3v2Offset = end;
                    parts.appendedID3v2Size = *tag;
                }
                continue;
            }
        }
        if (room >= 15 && file.Read(end - 9, 9) == "LYRICS200") {
            const std::string digits = file.Read(end - 15, 6);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                const std::int64_t total = std::stoll(digits) + 15;
                if (total <= room) {
                    end -= total;
                    continue;
                }
            }
        }
        break;
    }
    parts.audioEnd = end;
    return parts;
}

std::string ReadID3v2Tag(const TRegularFileReader& file, const TMpegFileParts& parts) {
    if (parts.id3v2Size > 0) {
        return file.Read(0, parts.id3v2Size);
    }
    if (parts.appendedID3v2Offset >= 0 && parts.appendedID3v2Size >= 20) {
        // Without its footer: the bytes read as a tag of their own, and a tag written from
        // them at the start does not claim a footer it has not got.
        std::string tag = file.Read(parts.appendedID3v2Offset, parts.appendedID3v2Size - 10);
        if (tag.size() >= 10) {
            tag[5] = static_cast<char>(tag[5] & ~0x10);
        }
        return tag;
    }
    return {};
}

TTimeValue MpegPlayingLength(const TRegularFileReader& file, const TMpegFileParts& parts) {
    TWindow window(file);
    const std::int64_t end = parts.audioEnd;
    std::optional<TFoundFrame> first = FindFrame(window, parts.audioStart, end, end, 3);
    if (!first) {
        return TTimeValue{0};
    }
    if (const std::optional<TStreamCounts> counts = HeaderCounts(window, *first)) {
        if (CountsDescribe(*counts, first->header, end - first->offset)) {
            return SamplesToTime(counts->frames * first->header.samples, first->header.sampleRate);
        }
        // The header does not describe this file (cut short, or more was appended): its frame
        // holds no audio, the rest is counted.
        first = FindFrame(window, first->offset + first->header.length, end, end, 2);
        if (!first) {
            return TTimeValue{0};
        }
    }
    if (LooksConstant(window, *first, end)) {
        return TTimeValue{MulDiv((end - first->offset) * 8, TimeValuesPerSecond, first->header.bitRate)};
    }
    return CountLength(window, *first, end);
}

} // namespace ondavera
