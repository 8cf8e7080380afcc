/*
 * Holds a playlist item's picture, either as a link to a file or as embedded bytes, and decodes
 * PNG and JPEG to the size drawn. Changes to the name, extension or bytes end in Refresh, which
 * reads a linked file again and probes only the header for the dimensions. Pixels are produced
 * later, when GetImage asks for them: DecodePicture streams rows from libpng or libjpeg into a
 * TRowReducer, which averages them down. Both decoders report errors by longjmp, so their callers
 * own the buffers and see a plain false.
 */
#include "playlist/items/item_picture.h"

#include "core/object/exceptions.h"
#include "core/text/text.h"
#include "core/lists/xml.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

// Decoded pictures larger than this are refused: a small compressed file can claim a huge image.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

// Reads a regular file of at most MaxPictureBytes. Opened without blocking, so a FIFO or a
// device never hangs the caller; the type is checked on the opened file itself.
bool ReadPictureFile(const std::string& fileName, std::string& bytes, std::string& error) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // The message is taken right after the failing call, before another call such as close can
        // change errno.
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "Not a regular file";
        ok = false;
    } else if (st.st_size > MaxPictureBytes) {
        error = "File too large";
        ok = false;
    }
    if (ok) {
        bytes.clear();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal that arrives before any data is no failure, so the read is repeated.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) {
                break;
            }
            // Checked again while reading, because the file may have grown since fstat reported
            // its size. The test comes before the append, so the buffer never passes the limit.
            if (static_cast<std::int64_t>(bytes.size()) + n > MaxPictureBytes) {
                error = "File too large";
                ok = false;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

// The extension of a file name without the dot ("" when it has none).
std::string ExtensionOf(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::size_t dot = fileName.rfind('.');
    // A dot before the last separator belongs to a directory: "/pics.old/cover" has no extension,
    // while "/pics.old/cover.png" gives "png". Both kinds of slash count as separators.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return fileName.substr(dot + 1);
}

// Shrinks rows streamed from a decoder to the size drawn, averaging the pixels each target
// pixel covers (weighted by their alpha), so a large picture never needs a buffer of its
// own size.
class TRowReducer {
public:
    // The target must not be larger than the source in either direction, or some target pixels
    // would receive no source pixel. Each target column has five sums: red, green and blue times
    // alpha, then alpha, then the pixel count. Only one target row is accumulated at a time.
    TRowReducer(int sourceWidth, int sourceHeight, int width, int height)
        : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), image_(std::make_shared<TDecodedImage>()),
          sums_(static_cast<std::size_t>(width) * 5) {
        image_->Width = width;
        image_->Height = height;
        image_->Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    }

    // The next source row, 8-bit RGBA.
    void AddRow(const std::uint8_t* row) {
        // Maps source rows to target rows by integer division: with 5 source rows and 2 target
        // rows, rows 0 to 2 go to row 0 and rows 3 and 4 to row 1. The result never decreases, so
        // a finished target row is not visited again. More than sourceHeight_ calls would lead
        // past the end of the image.
        const int y = static_cast<int>(static_cast<std::int64_t>(sourceY_) * image_->Height / sourceHeight_);
        if (y != row_) {
            Flush();
            row_ = y;
        }
        const std::int64_t width = image_->Width;
        for (int x = 0; x < sourceWidth_; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            // Columns are mapped like the rows. The product is 64-bit, since a wide source times a
            // wide target can exceed an int.
            std::uint64_t* sum = &sums_[static_cast<std::size_t>(x * width / sourceWidth_) * 5];
            sum[0] += static_cast<std::uint64_t>(p[0]) * p[3];
            sum[1] += static_cast<std::uint64_t>(p[1]) * p[3];
            sum[2] += static_cast<std::uint64_t>(p[2]) * p[3];
            sum[3] += p[3];
            sum[4] += 1;
        }
        ++sourceY_;
    }

    std::shared_ptr<TDecodedImage> Finish() {
        // The last target row has no following row to trigger its flush. A decoder that delivered
        // fewer rows than announced yields null instead of a partly filled picture.
        Flush();
        return sourceY_ == sourceHeight_ ? image_ : nullptr;
    }

private:
    void Flush() {
        // Still -1 before the first source row, when there is nothing to write.
        if (row_ < 0) {
            return;
        }
        std::uint8_t* out = image_->Pixels.data() + static_cast<std::size_t>(row_) * image_->Width * 4;
        for (std::size_t x = 0; x < static_cast<std::size_t>(image_->Width); ++x) {
            std::uint64_t* sum = &sums_[x * 5];
            const std::uint64_t alpha = sum[3];
            for (int c = 0; c < 3; ++c) {
                // Dividing by the alpha sum keeps transparent pixels from darkening the colour. An
                // opaque red pixel averaged with a fully transparent one gives red 255 * 255 / 255
                // = 255 and alpha 255 / 2 = 127. With no alpha at all the colour is 0, which also
                // avoids a division by zero.
                out[x * 4 + c] = static_cast<std::uint8_t>(alpha > 0 ? sum[c] / alpha : 0);
            }
            out[x * 4 + 3] = static_cast<std::uint8_t>(sum[4] > 0 ? alpha / sum[4] : 0);
            // The sums start from zero for the next target row.
            std::fill(sum, sum + 5, 0);
        }
    }

    int sourceWidth_;
    int sourceHeight_;
    int sourceY_ = 0;
    int row_ = -1;
    std::shared_ptr<TDecodedImage> image_;
    std::vector<std::uint64_t> sums_;
};

// The size a picture of that size is decoded at to fit `width` × `height`: shrunk with its
// proportions kept, never grown (drawing stretches it).
void FitSize(int sourceWidth, int sourceHeight, int width, int height, int& fitWidth, int& fitHeight) {
    const double scale =
        std::min({1.0, static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight});
    fitWidth = std::max(1, static_cast<int>(sourceWidth * scale));
    fitHeight = std::max(1, static_cast<int>(sourceHeight * scale));
}

// ----- PNG

// Deflate packs at most 1032 bytes into one: a picture whose rows need more than that many
// times its stored bytes is announced larger than it is, and is refused before anything
// of its size is allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The read position in the bytes, handed to libpng as its io pointer. It must outlive the read
// struct's use of it, and the bytes are not copied.
struct TPngSource {
    const std::string* bytes;
    std::size_t position;
};

void PngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
    // Written as a subtraction because position never exceeds the size, so it cannot wrap, whereas
    // position + count could. png_error does not return, so the copy below is reached only with
    // enough bytes left.
    if (count > source->bytes->size() - source->position) {
        png_error(png, "Truncated picture");
    }
    std::memcpy(out, source->bytes->data() + source->position, count);
    source->position += count;
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in ReadPng,
// which frees the structs.
void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print to stderr; a warning does not stop
// decoding.
void PngWarning(png_structp, png_const_charp) {}

struct TPngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
};

// Kept free of objects with destructors between setjmp and the jumps into it. With
// `reducer`, decodes the rows into it; without, reads the header only. `full` is the
// buffer an interlaced picture needs.
bool ReadPng(const std::string& bytes, TPngHeader& header, TRowReducer* reducer,
             std::vector<std::uint8_t>* row, std::vector<std::uint8_t>* full) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    TPngSource source{&bytes, 0};
    // Errors raised by the libpng calls below come back here as a nonzero result. The structs are
    // created before this point and not reassigned after it, so their values are still valid for
    // the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, PngRead);
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * header.height;
    // The row size is taken before the transforms are set, so it is that of the stored format; the
    // extra byte is each row's filter type. An 8-bit RGBA picture of 1000 × 1000 needs 4001 * 1000
    // = 4,001,000 bytes and is refused when the file has fewer than 3873.
    const std::uint64_t rawBytes =
        (static_cast<std::uint64_t>(png_get_rowbytes(png, info)) + 1) * header.height;
    // The pixel limit also keeps width and height within an int, which the callers cast them to.
    // The 4096 bytes of slack keep tiny pictures from being refused.
    if (pixels == 0 || pixels > kMaxPixels || rawBytes > kMaxDeflateRatio * bytes.size() + 4096) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (reducer) {
        // Together these bring every PNG colour type to 8-bit RGBA: palettes and low bit depths
        // are expanded, 16-bit samples cut to 8, gray spread to three channels, and a picture
        // without alpha gets an opaque one.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        // Must be called before png_read_update_info. It gives 7 for an interlaced picture, whose
        // rows are then each read 7 times, and 1 otherwise.
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const std::size_t stride = static_cast<std::size_t>(header.width) * 4;
        // The buffers below are sized by this stride, so a row of another length would be written
        // past their end or misread.
        if (png_get_rowbytes(png, info) != stride) {
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
        if (passes > 1) {
            // Every pass adds pixels to every part of the picture.
            full->resize(stride * header.height);
            for (int pass = 0; pass < passes; ++pass) {
                for (png_uint_32 y = 0; y < header.height; ++y) {
                    png_read_row(png, full->data() + stride * y, nullptr);
                }
            }
            // The reducer takes each row once and in order, so it is fed only after the last pass
            // has completed the picture.
            for (png_uint_32 y = 0; y < header.height; ++y) {
                reducer->AddRow(full->data() + stride * y);
            }
        } else {
            // The buffer belongs to the caller: a jump out of png_read_row would skip the
            // destructor of a local vector.
            row->resize(stride);
            for (png_uint_32 y = 0; y < header.height; ++y) {
                png_read_row(png, row->data(), nullptr);
                reducer->AddRow(row->data());
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ----- JPEG

// Real progressive pictures have about ten scans; a crafted one can have thousands, each a
// pass over the whole picture.
constexpr int kMaxJpegScans = 100;
// At least one bit of one block per scan: 64 pixels of one component per bit, twice over.
constexpr std::uint64_t kMaxJpegPixelsPerByte = 1024;

// The manager must stay the first member, because JpegErrorExit casts libjpeg's pointer to it back
// to the whole struct.
struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default, which ends the process. Like that one it must not return; it jumps
// to the setjmp in ReadJpeg.
void JpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

void JpegSilence(j_common_ptr) {}

// libjpeg calls this during its passes, including those in which jpeg_start_decompress takes in
// all scans of a progressive file. Beyond the limit it raises an ordinary decoder error, so
// ReadJpeg returns false.
void JpegProgress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
        info->err->error_exit(info);
    }
}

// Kept free of objects with destructors between setjmp and the jumps into it. With
// `fitWidth` above 0, decodes into a reducer of that size made in `reducer`; else reads
// the header only.
bool ReadJpeg(const std::string& bytes, int& width, int& height, int fitWidth, int fitHeight,
              std::unique_ptr<TRowReducer>& reducer, std::vector<std::uint8_t>& row) {
    // Zeroed, so that the cleanup after a jump finds no memory manager to free if creation itself
    // fails.
    jpeg_decompress_struct info{};
    TJpegError error{};
    jpeg_progress_mgr progress{};
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // an error through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = JpegProgress;
    // Set after creation, because jpeg_create_decompress clears the struct apart from the error
    // manager and the client data.
    info.progress = &progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(info.image_width) * info.image_height;
    // By this rule a file of 10,000 bytes may announce at most 10,240,000 pixels. The fixed pixel
    // limit applies as well and keeps the casts below in range.
    if (pixels == 0 || pixels > kMaxPixels || pixels > kMaxJpegPixelsPerByte * bytes.size()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    if (fitWidth > 0) {
        // The decoder scales by n/8 at almost no cost: the smallest that still covers the size.
        info.scale_denom = 8;
        // For 1600 × 1200 drawn at 1000 × 750 the loop stops at 5, since 1600 * 5 = 1000 * 8 and
        // 1200 * 5 = 750 * 8. For 4000 × 3000 at 200 × 150 it stops at 1: the decoder delivers 500
        // × 375 and the reducer does the rest. If nothing smaller covers the size, it ends at 8,
        // the full size.
        for (info.scale_num = 1; info.scale_num < 8; ++info.scale_num) {
            if (static_cast<std::uint64_t>(width) * info.scale_num >=
                    static_cast<std::uint64_t>(fitWidth) * 8 &&
                static_cast<std::uint64_t>(height) * info.scale_num >=
                    static_cast<std::uint64_t>(fitHeight) * 8) {
                break;
            }
        }
        // A libjpeg-turbo colour space with the alpha byte set to 255, so the rows have the layout
        // AddRow expects.
        info.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        // The output size is known only after jpeg_start_decompress has applied the scale.
        const int outWidth = static_cast<int>(info.output_width);
        const int outHeight = static_cast<int>(info.output_height);
        // Held by the caller's pointer, so it is freed even when a later error jumps out of this
        // function. The target is capped at the decoded size because the reducer can only shrink.
        reducer = std::make_unique<TRowReducer>(outWidth, outHeight, std::min(fitWidth, outWidth),
                                                std::min(fitHeight, outHeight));
        row.resize(static_cast<std::size_t>(outWidth) * 4);
        while (info.output_scanline < info.output_height) {
            JSAMPROW out = row.data();
            jpeg_read_scanlines(&info, &out, 1);
            reducer->AddRow(row.data());
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

enum class TPictureFormat { None, PNG, JPEG };

// The picture classes known by file extension (compared without regard to case).
TPictureFormat FormatOf(const std::string& extension) {
    const std::string ext = LowerCase(extension);
    if (ext == "png") {
        return TPictureFormat::PNG;
    }
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") {
        return TPictureFormat::JPEG;
    }
    return TPictureFormat::None;
}

} // namespace

// Centres the picture in the rectangle at the largest size that keeps its proportions. Unlike
// FitSize it also enlarges: 50 × 50 in a rectangle from 0,0 to 300,100 has scale min(6, 2) = 2, so
// the target runs from 100,0 to 200,100. When there is nothing to draw it returns false and leaves
// the target as it was.
bool GetPictureDrawTarget(int imageWidth, int imageHeight, const TRect& rect, TRect& target) {
    if (rect.Left >= rect.Right || rect.Top >= rect.Bottom || imageWidth <= 0 || imageHeight <= 0) {
        return false;
    }
    const double scale = std::min(static_cast<double>(rect.Right - rect.Left) / imageWidth,
                                  static_cast<double>(rect.Bottom - rect.Top) / imageHeight);
    const int w = static_cast<int>(imageWidth * scale);
    const int h = static_cast<int>(imageHeight * scale);
    target.Left = (rect.Left + rect.Right - w) / 2;
    target.Right = target.Left + w;
    target.Top = (rect.Top + rect.Bottom - h) / 2;
    target.Bottom = target.Top + h;
    return true;
}

// Reads the header only, so success does not promise that the pixels will decode. The format is
// chosen by the extension, not by the bytes.
bool ProbePicture(const std::string& bytes, const std::string& extension, int& width, int& height) {
    switch (FormatOf(extension)) {
    case TPictureFormat::PNG: {
        TPngHeader header;
        if (!ReadPng(bytes, header, nullptr, nullptr, nullptr)) {
            return false;
        }
        width = static_cast<int>(header.width);
        height = static_cast<int>(header.height);
        return true;
    }
    case TPictureFormat::JPEG: {
        std::unique_ptr<TRowReducer> reducer;
        std::vector<std::uint8_t> row;
        // A fit width of 0 stops ReadJpeg after the header, and the reducer stays null.
        return ReadJpeg(bytes, width, height, 0, 0, reducer, row);
    }
    case TPictureFormat::None:
        break;
    }
    return false;
}

std::shared_ptr<const TDecodedImage> DecodePicture(const std::string& bytes, const std::string& extension,
                                                   int width, int height) {
    int imageWidth = 0;
    int imageHeight = 0;
    // The header is read first, because the reducer needs the source size before the first row
    // arrives. The bytes are then parsed a second time for the pixels.
    if (width <= 0 || height <= 0 || !ProbePicture(bytes, extension, imageWidth, imageHeight)) {
        return nullptr;
    }
    int fitWidth = 0;
    int fitHeight = 0;
    FitSize(imageWidth, imageHeight, width, height, fitWidth, fitHeight);
    std::vector<std::uint8_t> row;
    if (FormatOf(extension) == TPictureFormat::PNG) {
        TPngHeader header;
        // Created outside ReadPng, which must not own objects with destructors while libpng can
        // jump out of it.
        TRowReducer reducer(imageWidth, imageHeight, fitWidth, fitHeight);
        std::vector<std::uint8_t> full;
        if (!ReadPng(bytes, header, &reducer, &row, &full)) {
            return nullptr;
        }
        return reducer.Finish();
    }
    std::unique_ptr<TRowReducer> reducer;
    if (!ReadJpeg(bytes, imageWidth, imageHeight, fitWidth, fitHeight, reducer, row) || !reducer) {
        return nullptr;
    }
    return reducer->Finish();
}

// Reads the picture's bytes in place, from a position of its own, and holds the picture for
// as long as it is read.
class TPlaylistItemPicture::TDataView final : public TInterfacedObject, public virtual IOndaveraStream {
public:
    explicit TDataView(Ref<TPlaylistItemPicture> picture) : picture_(std::move(picture)) {}
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                  : origin == TSeekOrigin::soCurrent ? position_
                                                                     : GetSize();
        // A negative target raises and leaves the position unchanged. One past the end is
        // accepted, and Read then returns 0.
        if (base + offset < 0) {
            throw EOndavera("Stream seek error");
        }
        position_ = base + offset;
        return position_;
    }
    std::int32_t Read(void* buffer, std::int32_t count) override {
        // Looked up at each read, so if the picture's data is replaced meanwhile, reading goes on
        // in the new bytes, or ends when the position lies beyond them.
        const std::string& bytes = picture_->data_.Bytes();
        const std::int64_t size = static_cast<std::int64_t>(bytes.size());
        if (count <= 0 || position_ >= size) {
            return 0;
        }
        const std::int64_t n = std::min<std::int64_t>(count, size - position_);
        std::memcpy(buffer, bytes.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return static_cast<std::int32_t>(n);
    }
    std::int64_t GetSize() override { return picture_->data_.GetSize(); }

private:
    Ref<TPlaylistItemPicture> picture_;
    std::int64_t position_ = 0;
};

Ref<IOndaveraStream> TPlaylistItemPicture::GetData() {
    return Ref<IOndaveraStream>(MakeRef<TDataView>(Ref<TPlaylistItemPicture>(this)));
}

void TPlaylistItemPicture::LoadFromFile(const std::string& iFilename) {
    // Reads into locals first, so a failure raises while the picture still holds what it had.
    std::string bytes;
    std::string error;
    if (!ReadPictureFile(iFilename, bytes, error)) {
        throw EOndavera("Cannot open file \"" + iFilename + "\". " + error);
    }
    data_ = TMemoryStream(std::move(bytes));
    extension_ = ExtensionOf(iFilename);
    Refresh();
}

void TPlaylistItemPicture::SetFilename(const std::string& iValue) {
    // Setting the same name again does not read the file again, even if its contents have changed.
    if (iValue == filename_) {
        return;
    }
    // Drops embedded data and its extension before the link is set. If the file cannot be read,
    // Refresh leaves the picture empty but the name stays.
    Clear();
    filename_ = iValue;
    Refresh();
}

void TPlaylistItemPicture::Assign(const Ref<IPlaylistItemPicture>& iPicture) {
    if (SameObject(iPicture, static_cast<IPlaylistItemPicture*>(this))) {
        return;
    }
    extension_ = iPicture->GetExtension();
    filename_ = iPicture->GetFilename();
    std::string bytes;
    Ref<IOndaveraStream> source = iPicture->GetData();
    // The stream comes from another implementation of the interface, perhaps, so its starting
    // position is not relied on.
    source->Seek(0, TSeekOrigin::soBeginning);
    char block[512];
    for (;;) {
        const std::int32_t n = source->Read(block, sizeof block);
        if (n <= 0) {
            break;
        }
        bytes.append(block, static_cast<std::size_t>(n));
    }
    // For a linked picture these bytes are replaced at once, because Refresh reads the file named
    // by filename_ itself.
    data_ = TMemoryStream(std::move(bytes));
    Refresh();
}

void TPlaylistItemPicture::Clear() {
    extension_.clear();
    filename_.clear();
    data_ = TMemoryStream();
    Refresh();
}

// Derives the dimensions and flags anew and discards the drawn image, so it must follow any change
// of filename_, extension_ or data_. A linked file takes precedence over bytes already held. On
// failure the data and extension are emptied without an error, but filename_ stays, so the link is
// still saved.
void TPlaylistItemPicture::Refresh() {
    width_ = 0;
    height_ = 0;
    drawn_.reset();
    undecodable_ = false;
    png_ = false;
    bool ok = true;
    if (!filename_.empty()) {
        std::string bytes;
        std::string error;
        ok = ReadPictureFile(filename_, bytes, error);
        data_ = TMemoryStream(ok ? std::move(bytes) : std::string());
        extension_ = LowerCase(ExtensionOf(filename_));
    }
    // Needed for bytes that came from Assign or XML, which did not pass through the size limit of
    // ReadPictureFile.
    if (ok && data_.GetSize() > MaxPictureBytes) {
        ok = false;
    }
    // Only the header is read here: loading a list never waits for a picture to decode.
    if (ok && data_.GetSize() > 0 && FormatOf(extension_) != TPictureFormat::None) {
        png_ = extension_ == "png";
        ok = ProbePicture(data_.Bytes(), extension_, width_, height_);
    }
    if (!ok) {
        data_ = TMemoryStream();
        extension_.clear();
        width_ = 0;
        height_ = 0;
        png_ = false;
    }
}

bool TPlaylistItemPicture::GetImageSize(int& width, int& height) {
    width = width_;
    height = height_;
    return width_ > 0;
}

std::shared_ptr<const TDecodedImage> TPlaylistItemPicture::GetImage(int iWidth, int iHeight) {
    // A width of 0 means that no header was recognised. The undecodable mark lasts until the next
    // Refresh.
    if (width_ == 0 || undecodable_) {
        return nullptr;
    }
    int fitWidth = 0;
    int fitHeight = 0;
    // A request of 0 or less counts as 1, which keeps the scale positive.
    FitSize(width_, height_, std::max(iWidth, 1), std::max(iHeight, 1), fitWidth, fitHeight);
    if (!drawn_ || drawn_->Width != fitWidth || drawn_->Height != fitHeight) {
        drawn_ = DecodePicture(data_.Bytes(), extension_, fitWidth, fitHeight);
        // Not tried again at every paint.
        undecodable_ = drawn_ == nullptr;
    }
    return drawn_;
}

Ref<IXMLNode> TPlaylistItemPicture::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    Ref<IXMLElement> element = iDocument->CreateElement("Picture");
    // A linked picture is saved by name alone, without its bytes. Embedded bytes need their
    // extension, since it selects the decoder on loading. With neither, the element stays empty.
    if (!filename_.empty()) {
        AppendTextElement(element, "Filename", filename_);
    } else if (!extension_.empty() && data_.GetSize() > 0) {
        AppendTextElement(element, "Extension", extension_);
        data_.SetPosition(0);
        SetNodeTextBinary(element, "Data", data_);
    }
    return element;
}

void TPlaylistItemPicture::LoadFromXML(const Ref<IXMLNode>& iXML) {
    bool tooLarge = false;
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (name == "Filename") {
            filename_ = child->GetText();
        } else if (name == "Extension") {
            extension_ = child->GetText();
            // FormatOf compares without the dot, so ".png" is stored as "png".
            if (extension_.starts_with('.')) {
                extension_.erase(0, 1);
            }
        } else if (name == "Data") {
            // Base64 takes four characters for three bytes; a longer text is not decoded. Measured
            // without a trimmed copy: the text may be tens of megabytes.
            const std::string text = child->GetText();
            // With a limit of 10 bytes this allows (10 + 2) / 3 * 4 = 16 characters, which can
            // decode to 12 bytes; the size check in Refresh catches such a small excess.
            if (static_cast<std::int64_t>(TrimmedView(text).size()) > (MaxPictureBytes + 2) / 3 * 4) {
                tooLarge = true;
                continue;
            }
            TMemoryStream bytes;
            if (GetNodeTextBinary(iXML, "Data", bytes)) {
                data_ = std::move(bytes);
            }
        }
    }
    // Done after the loop, so that one oversized text discards the data whatever the order of the
    // children. A linked file is still read by Refresh.
    if (tooLarge) {
        data_ = TMemoryStream();
    }
    Refresh();
}

} // namespace ondavera
