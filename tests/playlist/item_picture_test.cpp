#include "core/object/exceptions.h"
#include "core/lists/xml.h"
#include "item_fixtures.h"
#include "playlist/items/item_picture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace ondavera::test {
namespace {

std::string Bytes(IPlaylistItemPicture& picture) {
    Ref<IOndaveraStream> data = picture.GetData();
    data->Seek(0, TSeekOrigin::soBeginning);
    std::string bytes(static_cast<std::size_t>(data->GetSize()), '\0');
    data->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
}

// A picture read from an embedded element.
Ref<TPlaylistItemPicture> Embedded(const std::string& extension, const std::string& base64) {
    auto picture = MakeRef<TPlaylistItemPicture>();
    picture->LoadFromXML(ParseElement("<Picture><Extension>" + extension + "</Extension><Data>\n  " + base64 +
                                      "\n</Data></Picture>"));
    return picture;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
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
    auto image = png->GetImage();
    ASSERT_EQ(image->Width, 2);
    ASSERT_EQ(image->Height, 1);
    EXPECT_EQ(image->Pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));

    auto jpeg = Embedded("jpg", TinyJPEG);
    ASSERT_FALSE(jpeg->IsEmpty());
    EXPECT_FALSE(jpeg->IsPNG());
    EXPECT_EQ(jpeg->GetImage()->Width, 4);
    EXPECT_EQ(jpeg->GetImage()->Height, 2);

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
    EXPECT_TRUE(corrupt->IsEmpty());
    EXPECT_EQ(corrupt->GetExtension(), "");
    EXPECT_EQ(Bytes(*corrupt), "");

    // A format nobody decodes keeps its bytes but shows nothing.
    auto unknown = Embedded("gif", TinyPNG);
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

    for (const auto& path : {fifo, large, dir_.Path()}) {
        SCOPED_TRACE(path.string());
        auto linked = MakeRef<TPlaylistItemPicture>();
        linked->SetFilename(path.string()); // a FIFO with no writer must not block
        EXPECT_TRUE(linked->IsEmpty());
        EXPECT_EQ(Bytes(*linked), "");
        auto embedded = MakeRef<TPlaylistItemPicture>();
        EXPECT_THROW(embedded->LoadFromFile(path.string()), EOndavera);
        EXPECT_TRUE(embedded->IsEmpty());
    }

    // Embedded Base64 beyond the cap is not decoded.
    auto huge = Embedded("png", std::string(static_cast<std::size_t>(MaxPictureBytes / 3 * 4 + 8), 'A'));
    EXPECT_TRUE(huge->IsEmpty());
    EXPECT_EQ(Bytes(*huge), "");
}

TEST_F(ItemPictureTest, TheDataStreamKeepsThePictureAlive) {
    TItemInstance instance;
    auto item = MakeRef<TTestItem>(&instance);
    item->GetPicture()->LoadFromXML(ParseElement(std::string("<Picture><Extension>png</Extension><Data>") +
                                                 TinyPNG + "</Data></Picture>"));
    Ref<IOndaveraStream> data = item->GetPicture()->GetData();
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

TEST(PictureDrawTargetTest, ScalesToFitAndCentres) {
    struct Case {
        int w, h;
        TRect rect;
        bool drawn;
        TRect target;
    };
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
