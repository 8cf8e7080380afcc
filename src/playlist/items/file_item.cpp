/*
 * Implements a playlist item backed by a file name: it picks a type handler, builds the audio
 * source, reads and writes a metadata file, derives cue positions from a number in the name and
 * checks that the audio opens. The handler is cached for the current name, so the setter, DoAssign
 * and DoLoadFromXML each drop it when the name changes. LoadVQM and ErrorCheck do their slow work
 * first and open an update scope just to apply the result.
 */
#include "playlist/items/file_item.h"

#include "core/lists/factory.h"
#include "core/lists/xml.h"
#include "core/log/file_manager.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/slow_paths.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/text/format.h"
#include "playlist/files/auto_cue_engine.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/metadata_file.h"
#include "playlist/items/stream_item.h"
#include "playlist/sources/audio_source.h"

#include <optional>

namespace ondavera {

namespace {

// The item's lock without an update: for the handler cache, which is no published state.
class TItemLockScope {
public:
    explicit TItemLockScope(IUpdateObject& item) : item_(item) { item_.BeginRead(); }
    // Ends the read on each way out of the scope, including the early returns and the throw in
    // GetFileTypeHandler.
    ~TItemLockScope() { item_.EndRead(); }
    TItemLockScope(const TItemLockScope&) = delete;
    TItemLockScope& operator=(const TItemLockScope&) = delete;

private:
    IUpdateObject& item_;
};

// Without an instance or a logger the text is dropped.
void LogWarning(IInstanceData* instance, const std::string& text) {
    if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) {
        logger->SystemLog(lcWarning, text);
    }
}

} // namespace

TFilePlaylistItem::TFilePlaylistItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}

TFilePlaylistItem::~TFilePlaylistItem() = default;

std::string TFilePlaylistItem::GetClassDescription() {
    return Translate("File");
}

std::string TFilePlaylistItem::GetFilename() {
    return GetLocked(filename_);
}

void TFilePlaylistItem::SetFilename(const std::string& iValue) {
    UpdateScope update(*this);
    // An equal name keeps the cached handler and sets no change flag.
    if (filename_ != iValue) {
        handler_ = nullptr;
        filename_ = iValue;
        AddChangeFlags(cdPIItemData);
    }
    update.End();
}

Ref<IFileTypeHandler> TFilePlaylistItem::GetFileTypeHandler() {
    Ref<IFilePlaylistItem> self(static_cast<IFilePlaylistItem*>(this));
    // Imports, views, placeholders and log outputs ask from their own threads: the cache is
    // filled once, under the item's lock. Choosing reads only the name, so it is quick.
    TItemLockScope scope(*this);
    if (handler_) {
        return handler_;
    }
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    Ref<IFileTypeHandlerClass> chosen;
    int best = 0;
    if (factory) {
        for (const Ref<IFactoryClass>& c : factory->GetClasses(FactoryCategory::IFileTypeHandler)) {
            Ref<IFileTypeHandlerClass> handlerClass = Query<IFileTypeHandlerClass>(c);
            if (!handlerClass) {
                continue;
            }
            const int score = handlerClass->SupportsItem(self);
            // A score must beat the best so far, which starts at 0: a class scoring 0 is not
            // chosen, and of 5, 8 and 8 the first 8 wins.
            if (score > best) {
                best = score;
                chosen = handlerClass;
            }
        }
    }
    // The fallback is not cached, so each call searches the classes again until one of them claims
    // the item.
    if (!chosen) {
        return Ref<IFileTypeHandler>(MakeRef<TBaseFileTypeHandler>(Instance()));
    }
    Ref<IFileTypeHandler> handler = Query<IFileTypeHandler>(chosen->CreateInstance(Instance()));
    if (!handler) {
        throw EOndavera("Interface not supported");
    }
    // Stored before SetItem, so the cache already holds the handler while it is being attached.
    handler_ = handler;
    handler->SetItem(self);
    return handler;
}

std::string TFilePlaylistItem::GetFileTagData(const std::string& iTag) {
    Ref<IFileTypeHandler> handler = GetFileTypeHandler();
    // A handler that does not claim tag reading is not asked; the caller gets an empty string.
    if (!handler->GetCapabilities().Contains(fthcGetTagData)) {
        return {};
    }
    return handler->GetTagData(iTag);
}

// Returns false in two cases: silently when no metadata file is found, and with a logged warning
// when one is found but cannot be read or applied.
bool TFilePlaylistItem::LoadVQM() {
    const std::string folder = Instance() ? Instance()->GetVQMFolder() : std::string();
    const std::string name = FindVQMFile(folder, GetFilename());
    if (name.empty()) {
        return false;
    }
    // The disk work happens before the item is locked: an item of a playlist shares the
    // playlist's lock.
    std::string failure;
    Ref<IXMLElement> element;
    try {
        element = LoadXMLDocument(name)->GetDocumentElement();
        // DoLoadFromXML would take a Filename element as the item's new name, so such elements go
        // before the tree is applied.
        RemoveFilenameElements(Ref<IXMLNode>(element));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    bool loaded = false;
    if (element) {
        UpdateScope update(*this);
        // Caught inside the update, so that End is reached after a failed load too and the warning
        // is logged once the update is over.
        try {
            LoadFromXML(Ref<IXMLNode>(element));
            loaded = true;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        update.End();
    }
    if (!loaded) {
        LogWarning(Instance(), FormatTr("Error loading VQM file %s: %s", name, failure));
    }
    return loaded;
}

void TFilePlaylistItem::SaveVQM() {
    const std::string folder = Instance() ? Instance()->GetVQMFolder() : std::string();
    const std::string name = VQMFileToWrite(folder, GetFilename());
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    Ref<IXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
    // The filter names what to leave out. Without a Filename element, loading the result keeps the
    // name the item already has.
    TPlaylistItemDataFilter filter;
    filter.Include(pidFilename);
    filter.Include(pidDatabaseLink);
    document->SetDocumentElement(Query<IXMLElement>(SaveAsFilteredXML(document, filter)));
    document->Save(name, TOutputFormat::ofIndent);
}

void TFilePlaylistItem::UpdateTilde() {
    const std::optional<TTimeValue> value = TildeValue(GetFilename());
    if (!value) {
        return;
    }
    const TFileImportOptions options =
        Instance() ? Instance()->GetFileImportOptions() : DefaultFileImportOptions;
    UpdateScope update(*this);
    // The number counts back from the end: a length of 200 seconds and a number of 15 give 185.
    // Zero is excluded below along with negative results, because SetCuePosition takes 0 as an
    // order to delete the markers of that type.
    const TTimeValue position = StoredDuration() - *value;
    // A number beyond the item's length (or a length not read yet) would put the positions
    // before the start.
    if (position.count() > 0) {
        if (options.Contains(fioTildeAsStartNext)) {
            SetCuePosition(ptStartNext, position);
        }
        if (options.Contains(fioTildeAsOutro)) {
            SetCuePosition(ptOutro, position);
        }
        if (options.Contains(fioTildeAsFadeOut)) {
            SetCuePosition(ptFadeOut, position);
        }
    }
    update.End();
}

TPlaylistItemCapabilities TFilePlaylistItem::GetCapabilities() {
    TPlaylistItemCapabilities result = TCueablePlaylistItem::GetCapabilities();
    result.Include(picAutoCue);
    return result;
}

// The device list is not used, which is why ErrorCheck can pass null for it.
Ref<IAudioSource> TFilePlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice,
                                                 const Ref<IAudioDeviceList>&) {
    const std::string name = GetFilename();
    Ref<IPlaylistItem> self(static_cast<IPlaylistItem*>(this));
    IAudioDevice& device = RequireAudioDevice(iDevice);
    Ref<IFileManager> fileManager = Instance() ? Instance()->GetFileManager() : nullptr;
    // With an enabled file manager the device reads from the manager's stream; otherwise it gets
    // the plain name.
    if (fileManager && fileManager->IsEnabled()) {
        return device.BuildStreamSource(self, fileManager->CreateFileStream(name));
    }
    return device.BuildFileSource(self, name);
}

// Tries the file on a device built for error checking. Success stores the length and enables the
// item; a failure disables it and returns false, while a cancellation passes to the caller with
// the item unchanged.
bool TFilePlaylistItem::ErrorCheck() {
    std::optional<TTimeValue> duration;
    try {
        WaitIfSlowPath(GetFilename());
        Ref<IAudioDeviceConfig> config = Instance() ? Instance()->GetDeviceConfig() : nullptr;
        if (!config) {
            throw EOndavera("No audio device assignment");
        }
        Ref<IAudioDevice> device = config->BuildDevice(ptErrorCheck, -1, -1, -1, false);
        // The source, and with it the open file, goes before the result is applied.
        Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(BuildSource(device, nullptr));
        if (!source) {
            throw EOndavera("Interface not supported");
        }
        duration = source->GetDuration();
    } catch (const ECancelled&) {
        // Called off, the check found nothing: the item is not marked as failing.
        throw;
    } catch (...) {
        // An empty value is the mark of failure below, so a length of 0 that was really read still
        // counts as success.
        duration.reset();
    }
    UpdateScope update(*this);
    if (duration) {
        // Skipped for an equal length, so checking an unaltered file again does not flag every
        // detail as changed.
        if (*duration != StoredDuration()) {
            SetDuration(*duration);
            AddChangeFlags(AllPlaylistItemChangedDetails);
        }
        SetDisabled(false);
    } else {
        SetDisabled(true);
    }
    update.End();
    return duration.has_value();
}

void TFilePlaylistItem::AutoSearchPosition(TCuePositionType iType) {
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    const TFactoryClassList classes =
        factory ? factory->GetClasses(FactoryCategory::IAutoCueEngine) : TFactoryClassList{};
    if (classes.empty()) {
        throw EOndavera(Translate("Auto Cue is not available."));
    }
    // Takes the first engine class listed; unlike the handlers, engines are not scored against
    // each other.
    Ref<IAutoCueEngine> engine = Query<IAutoCueEngine>(classes.front()->CreateInstance(Instance()));
    if (!engine) {
        throw EOndavera("Interface not supported");
    }
    TCuePositionTypes types;
    types.Include(iType);
    engine->PerformAutoCueSelective(Ref<IFilePlaylistItem>(static_cast<IFilePlaylistItem*>(this)), types);
}

void TFilePlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    // Queried before the base copies anything, so a source that is not a file item leaves this one
    // untouched.
    Ref<IFilePlaylistItem> other = Query<IFilePlaylistItem>(source);
    if (!other) {
        throw EOndavera("Interface not supported");
    }
    TCueablePlaylistItem::DoAssign(source);
    const std::string name = other->GetFilename();
    if (name != filename_) {
        // A cached handler belongs to the old name's kind of file.
        handler_ = nullptr;
        filename_ = name;
    }
}

void TFilePlaylistItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    TCueablePlaylistItem::DoLoadFromXML(node);
    // Starts from the current name, so XML without a Filename element keeps it. With several such
    // elements the last one wins.
    std::string name = filename_;
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == "Filename") {
            name = child->GetText();
        }
    }
    if (name != filename_) {
        handler_ = nullptr;
        filename_ = name;
    }
}

Ref<IXMLElement> TFilePlaylistItem::DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                        TPlaylistItemDataFilter filter) {
    Ref<IXMLElement> element = TCueablePlaylistItem::DoSaveAsFilteredXML(document, filter);
    // A save without this flag writes the name as the child element that DoLoadFromXML looks for,
    // so the name survives a round trip.
    if (!filter.Contains(pidFilename)) {
        AppendTextElement(element, "Filename", filename_);
    }
    return element;
}

} // namespace ondavera
