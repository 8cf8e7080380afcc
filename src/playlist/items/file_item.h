#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/cueable_item.h"

#include <string>

namespace ondavera {

class IFileTypeHandler;

// The item of one audio file.
class IFilePlaylistItem : public virtual IPlaylistItem {
public:
    virtual std::string GetFilename() = 0;
    // A different name (compared exactly) drops the cached file type handler.
    virtual void SetFilename(const std::string& iValue) = 0;
    virtual std::string GetEffectiveFilename() = 0;
    // The handler's raw text of a tag of the file; empty when the handler has none.
    virtual std::string GetFileTagData(const std::string& iTag) = 0;
    // Reads the item's metadata file; false when there is none or it does not load.
    virtual bool LoadVQM() = 0;
    virtual void SaveVQM() = 0;
    // Cue positions from a tilde and a number of seconds at the end of the file name.
    virtual void UpdateTilde() = 0;
    virtual Ref<IFileTypeHandler> GetFileTypeHandler() = 0;
};
ONDAVERA_INTERFACE(IFilePlaylistItem, "{25B41388-72A2-41CE-A08C-6D976D3ADF62}")

// The factory class of a file item kind: which file name extensions the kind takes.
class IFilePlaylistItemClass : public virtual IInterface {
public:
    virtual bool SupportsExtension(const std::string& iExtension) = 0;
};
ONDAVERA_INTERFACE(IFilePlaylistItemClass, "{D43B4F02-00D2-409D-8A96-C6BA5EA4FD25}")

template <class T>
class TFilePlaylistItemClassAdapter final : public TFactoryClassAdapter<T>,
                                            public virtual IFilePlaylistItemClass {
public:
    bool SupportsExtension(const std::string& iExtension) override {
        return T::SupportsExtension(iExtension);
    }
};

// "File": an audio file on disk or on a share, played through the file manager.
class TFilePlaylistItem : public TCueablePlaylistItem, public virtual IFilePlaylistItem {
public:
    explicit TFilePlaylistItem(IInstanceData* instance);
    ~TFilePlaylistItem() override;
    ONDAVERA_CLASS_ID("File")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TFilePlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }
    // Every extension.
    static bool SupportsExtension(const std::string&) { return true; }
    template <class Self> static Ref<IFactoryClass> GetFactoryClass() {
        return Ref<IFactoryClass>(MakeRef<TFilePlaylistItemClassAdapter<Self>>());
    }

    std::string GetFilename() override;
    void SetFilename(const std::string& iValue) override;
    std::string GetEffectiveFilename() override { return GetFilename(); }
    std::string GetFileTagData(const std::string& iTag) override;
    // Reads the file before it takes the item's lock, then loads the item in one update;
    // the file name stays.
    bool LoadVQM() override;
    // Raises when the file cannot be written.
    void SaveVQM() override;
    void UpdateTilde() override;
    // The cached handler; else the best-scoring handler class (the earlier one of equal
    // scores) makes one, which is kept, or a plain handler that supports nothing, which is not.
    Ref<IFileTypeHandler> GetFileTypeHandler() override;

    TPlaylistItemCapabilities GetCapabilities() override;
    std::string GetSummary() override { return GetFilename(); }
    // A stream source through the file manager when it is enabled, else a file source.
    // Failures of the device reach the caller.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;
    // Opens the file on the error-check output and takes the duration the source reports;
    // sets the disabled flag and answers false when that fails. The device work runs
    // without the item's lock; the result is applied in one update.
    bool ErrorCheck() override;
    // "Auto Cue is not available." without an automatic cue engine.
    void AutoSearchPosition(TCuePositionType iType) override;

protected:
    // The interface-cast error for a source that is not a file item, before anything is copied.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    // Every "Filename" child sets the name, the last one wins; without one it is kept.
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    // A "Filename" child, also when empty, unless the filter leaves it out.
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;

private:
    std::string filename_;
    Ref<IFileTypeHandler> handler_;
};

} // namespace ondavera
