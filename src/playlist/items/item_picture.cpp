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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return fileName.substr(dot + 1);
}

std::shared_ptr<TDecodedImage> DecodePNG(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return nullptr;
    }
    if (static_cast<std::uint64_t>(png.width) * png.height > kMaxPixels) {
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_RGBA;
    auto image = std::make_shared<TDecodedImage>();
    image->Width = static_cast<int>(png.width);
    image->Height = static_cast<int>(png.height);
    image->Pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image->Pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    return image;
}

struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

void JpegSilence(j_common_ptr) {}

// Kept free of objects with destructors between setjmp and the jumps into it.
bool DecodeJpegInto(const std::string& bytes, TDecodedImage& image) {
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    image.Width = static_cast<int>(info.output_width);
    image.Height = static_cast<int>(info.output_height);
    image.Pixels.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.Pixels.data() + static_cast<std::size_t>(info.output_scanline) * image.Width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::shared_ptr<TDecodedImage> DecodeJPEG(const std::string& bytes) {
    auto image = std::make_shared<TDecodedImage>();
    if (!DecodeJpegInto(bytes, *image)) {
        return nullptr;
    }
    return image;
}

using TDecoder = std::shared_ptr<TDecodedImage> (*)(const std::string&);

// The picture classes known by file extension (compared without regard to case).
TDecoder RegisteredDecoder(const std::string& extension) {
    const std::string ext = LowerCase(extension);
    if (ext == "png") {
        return DecodePNG;
    }
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") {
        return DecodeJPEG;
    }
    return nullptr;
}

} // namespace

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

// Reads the picture's bytes in place, from a position of its own, and holds the picture for
// as long as it is read.
class TPlaylistItemPicture::TDataView final : public TInterfacedObject, public virtual IOndaveraStream {
public:
    explicit TDataView(Ref<TPlaylistItemPicture> picture) : picture_(std::move(picture)) {}
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                  : origin == TSeekOrigin::soCurrent ? position_
                                                                     : GetSize();
        if (base + offset < 0) {
            throw EOndavera("Stream seek error");
        }
        position_ = base + offset;
        return position_;
    }
    std::int32_t Read(void* buffer, std::int32_t count) override {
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
    if (iValue == filename_) {
        return;
    }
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
    source->Seek(0, TSeekOrigin::soBeginning);
    char block[512];
    for (;;) {
        const std::int32_t n = source->Read(block, sizeof block);
        if (n <= 0) {
            break;
        }
        bytes.append(block, static_cast<std::size_t>(n));
    }
    data_ = TMemoryStream(std::move(bytes));
    Refresh();
}

void TPlaylistItemPicture::Clear() {
    extension_.clear();
    filename_.clear();
    data_ = TMemoryStream();
    Refresh();
}

void TPlaylistItemPicture::Refresh() {
    image_.reset();
    png_ = false;
    bool ok = true;
    if (!filename_.empty()) {
        std::string bytes;
        std::string error;
        ok = ReadPictureFile(filename_, bytes, error);
        data_ = TMemoryStream(ok ? std::move(bytes) : std::string());
        extension_ = LowerCase(ExtensionOf(filename_));
    }
    if (ok && data_.GetSize() > MaxPictureBytes) {
        ok = false;
    }
    if (ok && data_.GetSize() > 0) {
        std::shared_ptr<TDecodedImage> image;
        if (extension_ == "png") {
            image = DecodePNG(data_.Bytes());
            png_ = true;
            ok = image != nullptr;
        } else if (TDecoder decoder = RegisteredDecoder(extension_)) {
            image = decoder(data_.Bytes());
            ok = image != nullptr;
        }
        image_ = std::move(image);
    }
    if (!ok) {
        data_ = TMemoryStream();
        extension_.clear();
        image_.reset();
        png_ = false;
    }
}

Ref<IXMLNode> TPlaylistItemPicture::SaveAsXML(const Ref<IXMLDocument>& iDocument) {
    Ref<IXMLElement> element = iDocument->CreateElement("Picture");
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
            if (extension_.starts_with('.')) {
                extension_.erase(0, 1);
            }
        } else if (name == "Data") {
            // Base64 takes four characters for three bytes; a longer text is not decoded.
            if (static_cast<std::int64_t>(Trim(child->GetText()).size()) > (MaxPictureBytes + 2) / 3 * 4) {
                tooLarge = true;
                continue;
            }
            TMemoryStream bytes;
            if (GetNodeTextBinary(iXML, "Data", bytes)) {
                data_ = std::move(bytes);
            }
        }
    }
    if (tooLarge) {
        data_ = TMemoryStream();
    }
    Refresh();
}

} // namespace ondavera
