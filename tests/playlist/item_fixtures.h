#pragma once

#include "core/lists/factory.h"
#include "core/instance/instance_data.h"
#include "core/lists/xml.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/storage/regional_format.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"

#include <string>
#include <vector>

namespace ondavera::test {

// Concrete kinds for the abstract item layers.
class TTestItem final : public TPlaylistItem {
public:
    explicit TTestItem(IInstanceData* instance) : TPlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("Break")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTestItem)
    std::string ObjectClassDescription() override { return "Break"; }
};

class TTestPlayableItem final : public TPlayablePlaylistItem {
public:
    explicit TTestPlayableItem(IInstanceData* instance) : TPlayablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("InfiniteStream")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTestPlayableItem)
};

class TTestFileItem final : public TCueablePlaylistItem {
public:
    explicit TTestFileItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("File")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTestFileItem)
    std::string ObjectClassDescription() override { return "File"; }
};

// The fake instance with a factory that knows the cue items and the test item kinds, and
// global options the test chooses.
class TItemInstance final : public test::TServiceInstance {
public:
    TItemInstance() {
        RegisterCueDataClasses(Factory());
        Factory().RegisterClass(FactoryCategory::IPlaylistItem, TInstanceObject::GetFactoryClass<TTestItem>());
        Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                TInstanceObject::GetFactoryClass<TTestPlayableItem>());
        Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                TInstanceObject::GetFactoryClass<TTestFileItem>());
    }
    // Changes still being delivered call back into the instance: they end before it goes.
    ~TItemInstance() override { WaitUntilIdle(); }
};

// Sets a regional format for the life of the scope.
class TRegionalFormatScope {
public:
    explicit TRegionalFormatScope(const TRegionalFormat& format) : saved_(GetRegionalFormat()) {
        SetRegionalFormat(format);
    }
    ~TRegionalFormatScope() { SetRegionalFormat(saved_); }

private:
    TRegionalFormat saved_;
};

inline TRegionalFormat CommaFormat() {
    TRegionalFormat format;
    format.shortDateFormat = "dd.mm.yyyy";
    format.longTimeFormat = "hh:nn:ss";
    format.decimalSeparator = ',';
    return format;
}

inline TRegionalFormat DotFormat() {
    TRegionalFormat format;
    format.shortDateFormat = "mm/dd/yyyy";
    format.longTimeFormat = "hh:nn:ss";
    format.decimalSeparator = '.';
    return format;
}

// The element of an XML text.
inline Ref<IXMLElement> ParseElement(const std::string& xml) {
    return ParseXMLDocument(xml)->GetDocumentElement();
}

// The saved element of an item as text.
inline std::string SavedXML(IPlaylistItem& item, TPlaylistItemDataFilter filter = {}) {
    return item.SaveAsFilteredXML(CreateXMLDoc(), filter)->GetXML();
}

// The "PLAYLISTITEM_CHANGE" bits a recorder received, in order.
inline std::vector<std::uint32_t> ItemChanges(const Ref<TMessageRecorder>& recorder) {
    std::vector<std::uint32_t> bits;
    for (const auto& record : recorder->Records()) {
        if (record.message->GetMessageType() == "PLAYLISTITEM_CHANGE") {
            bits.push_back(static_cast<std::uint32_t>(record.message->GetData(0).AsInt64()));
        }
    }
    return bits;
}

// Two tiny images: a 2 x 1 PNG (red, half-transparent blue) and a 4 x 2 JPEG, as Base64.
inline const char* const TinyPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAAXNSR0IArs4c6QAAABFJREFUCJlj+M/"
    "A8J+B4X8DAA96A34VJj3UAAAAAElFTkSuQmCC";
inline const char* const TinyJPEG =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/"
    "2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/"
    "2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/"
    "wAARCAACAAQDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/"
    "8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q"
    "0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1"
    "NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/"
    "8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5O"
    "kNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0"
    "tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwCKiiiv5fP43P/Z";

} // namespace ondavera::test
