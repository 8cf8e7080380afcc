#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"

#include <string>

namespace ondavera {

class IFilePlaylistItem;

enum TFileTypeHandlerCapability {
    fthcReadDuration,
    fthcReadTags,
    fthcWriteTags,
    fthcReadNativeTags,
    fthcGetTagData,
};
using TFileTypeHandlerCapabilities = TEnumSet<TFileTypeHandlerCapability>;

// Reads and writes what an audio file carries besides its sound: its length, its standard
// tags and the private tag that holds the whole item. Bound to one file item.
class IFileTypeHandler : public virtual IInterface {
public:
    virtual void SetItem(const Ref<IFilePlaylistItem>& iItem) = 0;
    virtual TFileTypeHandlerCapabilities GetCapabilities() = 0;
    // Sets the item's duration from the file.
    virtual void ReadDuration() = 0;
    // Loads the item from the private tag; true when one was loaded.
    virtual bool ReadTags() = 0;
    // Writes title, artists and the private tag into the file.
    virtual void WriteTags() = 0;
    // Title, artists, comment, ramp and attributes from the file's standard tags.
    virtual void ReadNativeTags() = 0;
    // The raw text of one tag of the file.
    virtual std::string GetTagData(const std::string& iTag) = 0;
};
ONDAVERA_INTERFACE(IFileTypeHandler, "{CF882EA3-2608-46F9-9B0C-BA0FF86F97D2}")

// A handler that can read its file ahead of an import, on one of the threads that analyse a
// list's files, keeping what it read while the file stays as it was: the import's own
// reads of the file then take no time.
class IFileReadAhead : public virtual IInterface {
public:
    virtual void ReadAhead() = 0;
    // While on, the handler's operations share one reading of the file (an import's steps,
    // run one after the other); off drops it.
    virtual void ShareOneReading(bool on) = 0;
};

// The factory class of a handler: it also scores files.
class IFileTypeHandlerClass : public virtual IFactoryClass {
public:
    // 0 = not supported, higher = better suited.
    virtual int SupportsItem(const Ref<IFilePlaylistItem>& iItem) = 0;
};
ONDAVERA_INTERFACE(IFileTypeHandlerClass, "{27F03197-60FE-4C44-9DEA-FAE500B36BFC}")

template <class T>
class TFileTypeHandlerAdapter final : public TFactoryClassAdapter<T>, public virtual IFileTypeHandlerClass {
public:
    int SupportsItem(const Ref<IFilePlaylistItem>& iItem) override { return T::SupportsItem(iItem); }
};

// A handler that supports nothing; the base of the real ones. The handler knows its item
// without holding it (the item owns the handler).
//
// The handler's lock serialises the file work of one handler. It ranks inside the item's
// lock: item setters are never called while it is held, so an item in a playlist can ask its
// handler while the playlist is locked.
class TBaseFileTypeHandler : public TMutexInstanceObject, public virtual IFileTypeHandler {
public:
    explicit TBaseFileTypeHandler(IInstanceData* instance);

    static int SupportsItem(const Ref<IFilePlaylistItem>&) { return 0; }
    template <class Self> static Ref<IFactoryClass> GetFactoryClass() {
        return Ref<IFactoryClass>(MakeRef<TFileTypeHandlerAdapter<Self>>());
    }

    void SetItem(const Ref<IFilePlaylistItem>& iItem) override;
    TFileTypeHandlerCapabilities GetCapabilities() override { return {}; }
    // Each raises "<operation>: Not supported".
    void ReadDuration() override;
    bool ReadTags() override;
    void WriteTags() override;
    void ReadNativeTags() override;
    std::string GetTagData(const std::string& iTag) override;

    // With the file import option fioStripWhitespace: the white space at the start and one
    // white-space character at the end removed; otherwise the text as it is.
    std::string TrimTag(const std::string& text);

protected:
    // The bound item while it lives; empty before SetItem and once the item has gone.
    Ref<IFilePlaylistItem> Item();

    // Handler lock for the life of the scope.
    class THandlerScope {
    public:
        explicit THandlerScope(TBaseFileTypeHandler& handler) : handler_(handler) {
            handler_.BeginWriteLock();
        }
        ~THandlerScope() { handler_.EndWriteLock(); }
        THandlerScope(const THandlerScope&) = delete;
        THandlerScope& operator=(const THandlerScope&) = delete;

    private:
        TBaseFileTypeHandler& handler_;
    };

private:
    WeakRef<IFilePlaylistItem> item_;
};

} // namespace ondavera
