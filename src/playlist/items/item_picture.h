#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"
#include "core/lists/stream.h"
#include "core/lists/xml_storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

// A decoded picture: 8-bit RGBA, rows top to bottom.
struct TDecodedImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
};

// The picture shown with an item: embedded (the image file's bytes) or linked (a file
// name loaded on every refresh).
class IPlaylistItemPicture : public virtual IXMLStorage {
public:
    // A read-only view over the bytes; it holds the picture, so it stays readable after the
    // owner let the picture go.
    virtual Ref<IOndaveraStream> GetData() = 0;
    virtual std::string GetExtension() = 0;
    // True when there is no image: no bytes, a format that is not decoded, a header that does
    // not read.
    virtual bool IsEmpty() = 0;
    // Embeds the file's bytes with its extension as written; the file name is not changed.
    virtual void LoadFromFile(const std::string& iFilename) = 0;
    virtual std::string GetFilename() = 0;
    virtual void SetFilename(const std::string& iValue) = 0;
    virtual void Assign(const Ref<IPlaylistItemPicture>& iPicture) = 0;
    virtual void Clear() = 0;
    // The size the picture announces; false when there is no image.
    virtual bool GetImageSize(int& iWidth, int& iHeight) = 0;
    // The image decoded for drawing at `iWidth` × `iHeight` (the target that
    // GetPictureDrawTarget gives): shrunk to fit with its proportions kept, at its own size
    // when smaller. The last one is kept; empty when there is no image or it does not decode.
    virtual std::shared_ptr<const TDecodedImage> GetImage(int iWidth, int iHeight) = 0;
    // Whether the image came through the PNG path, which is resampled smoothly and drawn
    // with its transparency instead of being stretched.
    virtual bool IsPNG() = 0;
};
ONDAVERA_INTERFACE(IPlaylistItemPicture, "{BCA15119-45D7-452B-9712-4625D0922AF8}")

// Largest picture file or embedded picture that is read (bytes).
inline constexpr std::int64_t MaxPictureBytes = 16 * 1024 * 1024;

// The size a picture file announces, read from its header only (by the extension, "png" or
// "jpg", "jpeg", "jpe", "jfif" in any case). False for other formats and for pictures that
// announce more than their stored bytes can hold: such a header is refused before
// anything of the size it claims is allocated.
bool ProbePicture(const std::string& bytes, const std::string& extension, int& width, int& height);
// Decodes a picture file to fit `width` × `height`, shrunk with its proportions kept (the
// rows are averaged as they are decoded, never held at full size unless the PNG is
// interlaced), at its own size when smaller. Empty when it does not decode, and for a
// JPEG of more scans than any real one has. Needs no lock: callers may decode a copy of the
// bytes outside the item's lock.
std::shared_ptr<const TDecodedImage> DecodePicture(const std::string& bytes, const std::string& extension,
                                                   int width, int height);

// Where an image of that size is drawn inside `rect`: scaled to fit with its proportions
// kept, centred. False when nothing is drawn (an empty rectangle or image).
bool GetPictureDrawTarget(int imageWidth, int imageHeight, const TRect& rect, TRect& target);

// No lock of its own: read and changed under the lock of the item that owns it.
class TPlaylistItemPicture final : public TInterfacedObject, public virtual IPlaylistItemPicture {
public:
    TPlaylistItemPicture() = default;

    Ref<IOndaveraStream> GetData() override;
    std::string GetExtension() override { return extension_; }
    bool IsEmpty() override { return width_ == 0; }
    // EOndavera when the file cannot be read (missing, not a regular file, too large).
    void LoadFromFile(const std::string& iFilename) override;
    std::string GetFilename() override { return filename_; }
    void SetFilename(const std::string& iValue) override;
    void Assign(const Ref<IPlaylistItemPicture>& iPicture) override;
    void Clear() override;
    bool GetImageSize(int& iWidth, int& iHeight) override;
    std::shared_ptr<const TDecodedImage> GetImage(int iWidth, int iHeight) override;
    bool IsPNG() override { return png_; }

    Ref<IXMLNode> SaveAsXML(const Ref<IXMLDocument>& iDocument) override;
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;

private:
    // What GetData hands out.
    class TDataView;

    void Refresh();

    // The stored bytes are all a picture keeps; it is decoded when drawn, at that size.
    TMemoryStream data_;
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const TDecodedImage> drawn_;
    bool undecodable_ = false;
    bool png_ = false;
    std::string extension_;
    std::string filename_;
};

} // namespace ondavera
