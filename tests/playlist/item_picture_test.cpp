/*
 * Tests item pictures, whether embedded in XML or linked by file name, along with the decoding and
 * placement used to draw them. Small images come from the Base64 fixtures; larger or malformed
 * ones are built in memory with libpng, libjpeg or hand-made chunks and then loaded through an XML
 * element like the rest. Tests that check memory use read a heap meter and are skipped in builds
 * without it. The last tests call the decoder and the placement function directly, with no picture
 * object.
 */
#include "core/object/exceptions.h"
#include "core/lists/xml.h"
#include "heap_meter.h"
#include "item_fixtures.h"
#include "playlist/items/item_picture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

namespace ondavera::test {
namespace {

std::string Bytes(IPlaylistItemPicture& picture) {
    Ref<IOndaveraStream> data = picture.GetData();
    // The position of the stream as handed out is not relied on; without the seek a stream left at
    // its end would yield no data.
    data->Seek(0, TSeekOrigin::soBeginning);
    std::string bytes(static_cast<std::size_t>(data->GetSize()), '\0');
    data->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

// A picture read from an embedded element.
Ref<TPlaylistItemPicture> Embedded(const std::string& extension, const std::string& base64) {
    auto picture = MakeRef<TPlaylistItemPicture>();
    // The line breaks and spaces around the Base64 are deliberate: the loader has to ignore them,
    // as indented XML contains them.
    picture->LoadFromXML(ParseElement("<Picture><Extension>" + extension + "</Extension><Data>\n  " + base64 +
                                      "\n</Data></Picture>"));
    return picture;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

class ItemPictureTest : public ::testing::Test {
protected:
    std::string PngBytes() { return Bytes(*Embedded("png", TinyPNG)); }
    TTempDir dir_;
};

TEST_F(ItemPictureTest, DecodesEmbeddedPngAndJpegAndRoundTripsThroughXML) {
    auto png = Embedded(".png", TinyPNG);
    ASSERT_FALSE(png->IsEmpty());
    EXPECT_EQ(png->GetExtension(), "png");
    EXPECT_TRUE(png->IsPNG());
    auto image = png->GetImage(100, 100); // never grown: drawing stretches it
    ASSERT_TRUE(image);
    ASSERT_EQ(image->Width, 2);
    ASSERT_EQ(image->Height, 1);
    // Four bytes per pixel in the order red, green, blue, alpha, with rows packed. Colour is not
    // multiplied by alpha: the half-transparent blue keeps 255 beside its alpha of 128.
    EXPECT_EQ(image->Pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));

    auto jpeg = Embedded("jpg", TinyJPEG);
    ASSERT_FALSE(jpeg->IsEmpty());
    EXPECT_FALSE(jpeg->IsPNG());
    ASSERT_TRUE(jpeg->GetImage(4, 2));
    EXPECT_EQ(jpeg->GetImage(4, 2)->Width, 4);
    EXPECT_EQ(jpeg->GetImage(4, 2)->Height, 2);

    Ref<IXMLDocument> document = CreateXMLDoc();
    Ref<IXMLNode> saved = png->SaveAsXML(document);
    EXPECT_EQ(saved->GetNodeName(), "Picture");
    EXPECT_EQ(FindChildElement(saved, "Extension")->GetText(), "png");
    EXPECT_FALSE(FindChildElement(saved, "Filename"));
    auto copy = MakeRef<TPlaylistItemPicture>();
    copy->LoadFromXML(saved);
    EXPECT_EQ(Bytes(*copy), Bytes(*png));
    EXPECT_FALSE(copy->IsEmpty());
}

TEST_F(ItemPictureTest, ExtensionCaseChoosesTheDecodingPath) {
    const auto upper = dir_.Path() / "logo.PNG";
    WriteFile(upper, PngBytes());

    // Embedded: the extension stays as written and goes through the registry by extension.
    auto embedded = MakeRef<TPlaylistItemPicture>();
    embedded->LoadFromFile(upper.string());
    EXPECT_EQ(embedded->GetExtension(), "PNG");
    EXPECT_FALSE(embedded->IsEmpty());
    // IsPNG compares the extension as written, so "PNG" does not count, although the picture is
    // not empty and its bytes are the same. Code that branches on IsPNG must allow for PNG data on
    // the other path.
    EXPECT_FALSE(embedded->IsPNG());
    EXPECT_EQ(embedded->GetFilename(), "");

    // Linked: refreshed with the extension in lower case, so the PNG path decodes it.
    auto linked = MakeRef<TPlaylistItemPicture>();
    linked->SetFilename(upper.string());
    EXPECT_EQ(linked->GetExtension(), "png");
    EXPECT_TRUE(linked->IsPNG());
    Ref<IXMLNode> saved = linked->SaveAsXML(CreateXMLDoc());
    EXPECT_EQ(FindChildElement(saved, "Filename")->GetText(), upper.string());
    EXPECT_FALSE(FindChildElement(saved, "Data"));
}

TEST_F(ItemPictureTest, FailedRefreshesLeaveNoImage) {
    // A missing linked file: empty, the name kept.
    auto missing = MakeRef<TPlaylistItemPicture>();
    const std::string name = (dir_.Path() / "gone.png").string();
    missing->SetFilename(name);
    EXPECT_TRUE(missing->IsEmpty());
    EXPECT_EQ(missing->GetFilename(), name);
    EXPECT_EQ(missing->GetExtension(), "");

    // Bytes that do not decode are dropped with their extension.
    auto corrupt = Embedded("png", "AAAAAAAA");
    // The text is valid Base64 for six zero bytes, so it is the image decoding that fails here and
    // not the Base64 step.
    EXPECT_TRUE(corrupt->IsEmpty());
    EXPECT_EQ(corrupt->GetExtension(), "");
    EXPECT_EQ(Bytes(*corrupt), "");

    // A format nobody decodes keeps its bytes but shows nothing.
    auto unknown = Embedded("gif", TinyPNG);
    // The bytes are a valid PNG, yet nothing is shown: the extension selects the decoder and the
    // content is not probed.
    EXPECT_TRUE(unknown->IsEmpty());
    EXPECT_EQ(unknown->GetExtension(), "gif");
    EXPECT_EQ(Bytes(*unknown), PngBytes());
}

TEST_F(ItemPictureTest, OnlyRegularFilesWithinTheCapAreRead) {
    const auto fifo = dir_.Path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = dir_.Path() / "large.png";
    {
        std::ofstream out(large, std::ios::binary);
        out << PngBytes();
    }
    std::filesystem::resize_file(large, MaxPictureBytes + 1);

    // The large file still begins with a valid PNG and is one byte over the cap, so its size alone
    // can cause the refusal. The third path is the directory itself.
    for (const auto& path : {fifo, large, dir_.Path()}) {
        SCOPED_TRACE(path.string());
        auto linked = MakeRef<TPlaylistItemPicture>();
        linked->SetFilename(path.string()); // a FIFO with no writer must not block
        EXPECT_TRUE(linked->IsEmpty());
        EXPECT_EQ(Bytes(*linked), "");
        auto embedded = MakeRef<TPlaylistItemPicture>();
        // The same file fails in two ways: a link is left empty without an error, while embedding
        // throws and leaves the picture empty.
        EXPECT_THROW(embedded->LoadFromFile(path.string()), EOndavera);
        EXPECT_TRUE(embedded->IsEmpty());
    }

    // Embedded Base64 beyond the cap is not decoded. The element is built rather than parsed: each
    // copy of 22 MB costs seconds under a sanitizer and the parse adds nothing to what is checked.
    Ref<IXMLDocument> document = CreateXMLDoc();
    Ref<IXMLElement> element = document->CreateElement("Picture");
    Ref<IXMLElement> extension = document->CreateElement("Extension");
    extension->SetText("png");
    element->AppendChild(Ref<IXMLNode>(extension));
    Ref<IXMLElement> data = document->CreateElement("Data");
    // (Max + 2) / 3 * 4 is the Base64 length for Max bytes, and four more characters go one group
    // beyond it. With a cap of 10 that is 12 / 3 * 4 + 4 = 20 characters, or 15 bytes. The
    // surrounding whitespace must not hide the excess.
    data->SetText(" " + std::string(static_cast<std::size_t>((MaxPictureBytes + 2) / 3 * 4 + 4), 'A') + "\n");
    element->AppendChild(Ref<IXMLNode>(data));
    auto huge = MakeRef<TPlaylistItemPicture>();
    huge->LoadFromXML(Ref<IXMLNode>(element));
    EXPECT_TRUE(huge->IsEmpty());
    EXPECT_EQ(Bytes(*huge), "");
}

TEST_F(ItemPictureTest, TheDataStreamKeepsThePictureAlive) {
    TItemInstance instance;
    auto item = MakeRef<TTestItem>(&instance);
    item->GetPicture()->LoadFromXML(ParseElement(std::string("<Picture><Extension>png</Extension><Data>") +
                                                 TinyPNG + "</Data></Picture>"));
    Ref<IOndaveraStream> data = item->GetPicture()->GetData();
    // Drops the test's only reference to the item, so the reads below work only if the stream
    // itself holds on to the picture's data.
    item = nullptr;
    data->Seek(0, TSeekOrigin::soBeginning);
    std::string bytes(static_cast<std::size_t>(data->GetSize()), '\0');
    ASSERT_EQ(data->Read(bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(bytes, PngBytes());
}

TEST_F(ItemPictureTest, AssignCopiesBytesAndClearEmpties) {
    auto source = Embedded("png", TinyPNG);
    auto copy = MakeRef<TPlaylistItemPicture>();
    copy->Assign(Ref<IPlaylistItemPicture>(source));
    EXPECT_EQ(Bytes(*copy), Bytes(*source));
    EXPECT_FALSE(copy->IsEmpty());
    EXPECT_TRUE(copy->IsPNG());

    copy->Clear();
    EXPECT_TRUE(copy->IsEmpty());
    EXPECT_EQ(copy->GetExtension(), "");
    EXPECT_EQ(Bytes(*copy), "");
    EXPECT_FALSE(copy->SaveAsXML(CreateXMLDoc())->HasChildNodes());
}

// ----- pictures as memory and time see them

constexpr std::int64_t MiB = 1024 * 1024;

// An embedded picture of these bytes, as an item's element holds it.
Ref<TPlaylistItemPicture> EmbeddedBytes(const std::string& extension, const std::string& bytes) {
    // Building the element directly avoids making and parsing XML text. The document and element
    // references end on return, so a heap meter read afterwards sees mainly what the picture
    // itself keeps.
    Ref<IXMLDocument> document = CreateXMLDoc();
    Ref<IXMLElement> element = document->CreateElement("Picture");
    AppendTextElement(element, "Extension", extension);
    TMemoryStream data(bytes);
    SetNodeTextBinary(element, "Data", data);
    auto picture = MakeRef<TPlaylistItemPicture>();
    picture->LoadFromXML(element);
    return picture;
}

// A PNG of 8-bit RGBA rows, top to bottom.
std::string PngOf(int width, int height, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call only finds the size needed, the second writes into a buffer of that size, and
    // the final resize trims it to the bytes written. A row stride of 0 tells libpng that the rows
    // are packed without padding.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// The CRC that PNG chunks carry, computed bit by bit: it starts with all ones and is inverted at
// the end. The cast to unsigned char matters where char is signed, as a byte of 0x80 or more would
// otherwise disturb the upper 24 bits.
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) {
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

std::string BigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length counts the data alone while the CRC covers type and data, so a chunk takes 12 bytes
// more than its data. Both numbers are big-endian: 8192 is written as 00 00 20 00.
std::string PngChunk(const std::string& type, const std::string& data) {
    return BigEndian32(static_cast<std::uint32_t>(data.size())) + type + data +
           BigEndian32(Crc32(type + data));
}

// Signature, a header announcing the size, an empty image stream and the end: 65 bytes.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height, bool interlaced) {
    // Thirteen bytes: width, height, bit depth 8, colour type 6 (RGBA), compression, filter and
    // interlacing. The explicit length of 4 keeps the zero bytes, which would otherwise end the
    // literal. The 65 bytes are 8 for the signature, then chunks of 25, 20 and 12.
    const std::string header = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x06\x00\x00", 4) +
                               std::string(1, interlaced ? '\x01' : '\x00');
    return "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", header) +
           PngChunk("IDAT", std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8)) + PngChunk("IEND", "");
}

// A JPEG of one grey, baseline or progressive (ten scans).
std::string JpegOf(int width, int height, bool progressive) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and may move it as it grows, so
    // buffer and size are read after jpeg_finish_compress and the caller frees the memory.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // The progressive script is built from the component setup, so it has to follow
    // jpeg_set_defaults and precede jpeg_start_compress.
    if (progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

TEST_F(ItemPictureTest, PicturesKeepTheirStoredBytesAndDecodeOnlyWhenDrawnAtThatSize) {
    ONDAVERA_NEEDS_HEAP_METER();
    // 4096 x 4096 pixels: 64 MiB decoded, a few dozen KiB stored.
    constexpr int side = 4096;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 200;
        pixels[i + 1] = 100;
        pixels[i + 2] = 50;
        pixels[i + 3] = 255;
    }
    const std::string png = PngOf(side, side, pixels);
    pixels = {};
    const std::string progressive = JpegOf(2048, 2048, true);
    const auto stored = static_cast<std::int64_t>(png.size());
    // This limit gives the load check its force: the peak allowed below is then under 8 x 1 x 4 +
    // 4 = 36 MiB, while decoding a single picture would take 64 MiB.
    ASSERT_LT(stored, 1 * MiB);

    std::vector<Ref<TPlaylistItemPicture>> items;
    THeapMeter load;
    for (int i = 0; i < 8; ++i) {
        items.push_back(EmbeddedBytes("png", png));
    }
    items.push_back(EmbeddedBytes("jpg", progressive));
    // Loading reads the headers only.
    EXPECT_LT(load.PeakGrowth(), 8 * stored * 4 + 4 * MiB);
    EXPECT_LT(load.Grown(), 8 * stored * 2 + 1 * MiB);
    for (const auto& item : items) {
        EXPECT_FALSE(item->IsEmpty());
    }
    int width = 0;
    int height = 0;
    ASSERT_TRUE(items[0]->GetImageSize(width, height));
    EXPECT_EQ(width, side);
    EXPECT_EQ(height, side);

    // Drawn at 256 x 128 (proportions kept: 128 x 128), row by row.
    THeapMeter draw;
    // Starting the draw meter has reset the shared peak, so the load meter must be read before
    // this point.
    auto image = items[0]->GetImage(256, 128);
    EXPECT_LT(draw.PeakGrowth(), 4 * MiB);
    ASSERT_TRUE(image);
    // Height is the tighter limit: 128 / 4096 is 1/32, and the same scale gives a width of 128.
    // The result takes 64 KiB, so a peak under 4 MiB rules out decoding the whole image first.
    EXPECT_EQ(image->Width, 128);
    EXPECT_EQ(image->Height, 128);
    EXPECT_EQ(std::vector<std::uint8_t>(image->Pixels.begin(), image->Pixels.begin() + 4),
              (std::vector<std::uint8_t>{200, 100, 50, 255}));
    // The same size again is the same image.
    EXPECT_EQ(items[0]->GetImage(256, 128), image);
    auto grey = items.back()->GetImage(100, 100);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->Width, 100);
    EXPECT_NEAR(grey->Pixels[0], 128, 2);
}

TEST_F(ItemPictureTest, HeadersAnnouncingMoreThanTheirBytesHoldAreRefusedBeforeAllocating) {
    ONDAVERA_NEEDS_HEAP_METER();
    // A small JPEG whose frame header claims 8000 x 8000 pixels.
    std::string jpeg = JpegOf(8, 8, false);
    const std::size_t frame = jpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // Counted from the marker, the frame header has two marker bytes, two length bytes and one
    // precision byte, so height and width start at offset 5. Each is two bytes, and 0x1F40 is
    // 8000.
    jpeg.replace(frame + 5, 4, std::string("\x1F\x40\x1F\x40", 4));
    const std::pair<std::string, std::string> cases[] = {
        {"png", PngHeaderOnly(8192, 8192, false)},
        {"png", PngHeaderOnly(8192, 8192, true)},
        {"jpg", jpeg},
    };
    for (const auto& [extension, bytes] : cases) {
        THeapMeter meter;
        auto picture = EmbeddedBytes(extension, bytes);
        EXPECT_TRUE(picture->IsEmpty());
        EXPECT_FALSE(picture->GetImage(100, 100));
        EXPECT_FALSE(DecodePicture(bytes, extension, 8192, 8192));
        // The meter starts anew for each case. Trusting the PNG header would take 8192 x 8192 x 4
        // bytes, or 256 MiB, for a file of 65 bytes.
        EXPECT_LT(meter.PeakGrowth(), 4 * MiB) << extension << " " << bytes.size();
    }
}

TEST_F(ItemPictureTest, ProgressiveJpegWithMoreScansThanAnyRealOneIsNotDecoded) {
    const std::string progressive = JpegOf(64, 64, true);
    ASSERT_TRUE(DecodePicture(progressive, "jpg", 64, 64));
    // The last scan over and over, as crafted files do (libjpeg only warns about it).
    const std::size_t last = progressive.rfind("\xFF\xDA");
    // FF DA starts a scan and FF D9 ends the image. Compressed data puts a zero after each FF
    // byte, so these searches cannot match inside a scan. The untouched file decoded above, which
    // leaves the 200 added scans as the reason for the refusal.
    const std::size_t end = progressive.rfind("\xFF\xD9");
    ASSERT_LT(last, end);
    std::string crafted = progressive.substr(0, end);
    for (int i = 0; i < 200; ++i) {
        crafted += progressive.substr(last, end - last);
    }
    crafted += "\xFF\xD9";
    auto picture = EmbeddedBytes("jpg", crafted);
    EXPECT_FALSE(picture->IsEmpty()); // the header is fine
    EXPECT_FALSE(picture->GetImage(64, 64));
    EXPECT_FALSE(DecodePicture(crafted, "jpg", 64, 64));
}

TEST(PictureDecodeTest, ShrinkingAveragesThePixelsByTheirAlpha) {
    // 4 x 2: left half red and transparent, right half white and blue.
    const std::vector<std::uint8_t> rgba = {
        255, 0, 0, 255, 0,   0, 0, 0,   255, 255, 255, 255, 0, 0, 255, 255, //
        255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, //
    };
    const std::string png = PngOf(4, 2, rgba);
    auto image = DecodePicture(png, "png", 2, 2); // fits 2 x 1
    ASSERT_TRUE(image);
    ASSERT_EQ(image->Width, 2);
    ASSERT_EQ(image->Height, 1);
    // The left block has three opaque red pixels and a transparent one: alpha is 765 / 4 = 191,
    // and weighting by alpha keeps red at 255 instead of darkening it. On the right, two white and
    // two blue pixels give 510 / 4 = 127 for red and green.
    EXPECT_EQ(image->Pixels, (std::vector<std::uint8_t>{255, 0, 0, 191, 127, 127, 255, 255}));
    EXPECT_EQ(DecodePicture(png, "png", 40, 40)->Pixels, rgba);
    EXPECT_FALSE(DecodePicture(png, "gif", 4, 2));
    EXPECT_FALSE(DecodePicture(png, "png", 0, 2));
}

TEST(PictureDrawTargetTest, ScalesToFitAndCentres) {
    struct Case {
        int w, h;
        TRect rect;
        bool drawn;
        TRect target;
    };
    // In the third row a 3 x 3 image meets an area 7 wide and 4 high: it grows to 4 x 4, and the
    // spare width of 3 halves to 1, so left is 11 and right is 15. An area or image without extent
    // draws nothing, and its target is not checked.
    const Case cases[] = {
        {200, 100, {0, 0, 100, 100}, true, {0, 25, 100, 75}}, // shrinks
        {10, 20, {0, 0, 100, 100}, true, {25, 0, 75, 100}},   // grows
        {3, 3, {10, 20, 17, 24}, true, {11, 20, 15, 24}},     // odd sizes truncate
        {200, 100, {0, 0, 0, 100}, false, {}},                // no width
        {200, 100, {0, 50, 100, 50}, false, {}},              // no height
        {0, 100, {0, 0, 100, 100}, false, {}},                // image without width
    };
    for (const auto& c : cases) {
        TRect target;
        EXPECT_EQ(GetPictureDrawTarget(c.w, c.h, c.rect, target), c.drawn);
        if (c.drawn) {
            EXPECT_EQ(target, c.target) << c.w << "x" << c.h;
        }
    }
}

} // namespace
} // namespace ondavera::test
