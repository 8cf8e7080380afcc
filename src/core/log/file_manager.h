#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"
#include "core/object/shared_types.h"
#include "core/lists/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ondavera {

// A reference-counted block of bytes.
class ISharedMemory : public virtual IInterface {
public:
    virtual void* GetPointer() = 0;
    virtual std::int64_t GetSize() = 0;
    // The one stream view of the block: every call answers the same view, with one shared
    // position. The view does not keep the block alive.
    virtual Ref<IOndaveraStream> GetStream() = 0;
    // The MD5 digest of the block as 32 upper-case hexadecimal digits, computed on the
    // first call only.
    virtual std::string GetMD5() = 0;
};
ONDAVERA_INTERFACE(ISharedMemory, "{47835E5C-008D-4E3B-BD55-A2DF2C25F78F}")

// A block read from a file.
class ISharedMemoryFile : public virtual IInterface {
public:
    virtual void* GetPointer() = 0;
    virtual std::int64_t GetSize() = 0;
    virtual std::string GetFilename() = 0;
};
ONDAVERA_INTERFACE(ISharedMemoryFile, "{9F827E5D-821F-4713-90CE-026086330C79}")

// A copy of a network file in the cache folder, deleted with the last reference.
class ISharedTempFile : public virtual IInterface {
public:
    // The name of the copy.
    virtual std::string GetFilename() = 0;
};

class TSharedMemory : public TInterfacedObject, public virtual ISharedMemory {
public:
    // A block of `size` zero bytes.
    explicit TSharedMemory(std::int64_t size);
    // A copy of the whole stream, from its beginning.
    explicit TSharedMemory(TStream& stream);

    void* GetPointer() override { return block_.get(); }
    std::int64_t GetSize() override { return size_; }
    Ref<IOndaveraStream> GetStream() override { return view_; }
    std::string GetMD5() override;

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::int64_t size_ = 0;
    Ref<IOndaveraStream> view_;
    std::once_flag md5Once_;
    std::string md5_;
};

class TSharedMemoryFile final : public TSharedMemory, public virtual ISharedMemoryFile {
public:
    TSharedMemoryFile(TStream& stream, std::string fileName);

    void* GetPointer() override { return TSharedMemory::GetPointer(); }
    std::int64_t GetSize() override { return TSharedMemory::GetSize(); }
    std::string GetFilename() override { return fileName_; }

private:
    const std::string fileName_;
};

// A read-only stream over a shared block that keeps the block alive. Writing writes nothing.
class TSharedMemoryStream : public TStream {
public:
    explicit TSharedMemoryStream(Ref<ISharedMemory> memory);

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override;

    const Ref<ISharedMemory>& Memory() const { return memory_; }

private:
    Ref<ISharedMemory> memory_;
    std::int64_t position_ = 0;
};

class IFileManager : public virtual IInterface {
public:
    virtual TFileManagementOptions GetOptions() = 0;
    virtual bool IsEnabled() = 0;
    // A read-only stream on the file: over a memory copy shared by every stream open on the
    // same file name (exact spelling), over a private copy of a network file, or on the
    // file itself. Raises the file system's error when the file cannot be opened.
    virtual Ref<IOndaveraStream> CreateFileStream(const std::string& iFilename) = 0;
};
ONDAVERA_INTERFACE(IFileManager, "{EE0C18B4-F30D-4D36-A4E0-1CB89024D36F}")

class TFileManager final : public TMutexInstanceObject, public virtual IFileManager {
public:
    // Reads category "Ondavera", section "FileManagement".
    explicit TFileManager(IInstanceData* instance);
    ~TFileManager() override;

    TFileManagementOptions GetOptions() override { return options_; }
    bool IsEnabled() override { return enabled_; }
    Ref<IOndaveraStream> CreateFileStream(const std::string& iFilename) override;

    // Bytes; 0 when no file is read into memory.
    std::int64_t GetMemoryFileLimit() const { return memoryFileLimit_; }
    // With a trailing delimiter.
    const std::string& GetCacheFolder() const { return cacheFolder_; }

    // Whether a file lies on a network share (IsNetworkPath unless replaced).
    using TNetworkPathTest = std::function<bool(const std::string& fileName)>;
    void SetNetworkPathTest(TNetworkPathTest test);

    struct TOpenMemoryFiles;

private:
    bool enabled_ = true;
    TFileManagementOptions options_;
    std::int64_t memoryFileLimit_ = 0;
    std::string cacheFolder_;
    TNetworkPathTest isNetworkPath_;
    // Shared with the streams, which may outlive the manager.
    std::shared_ptr<TOpenMemoryFiles> openFiles_;
};

// The folder for copies of network files when none is configured: the program's own
// folder in the user's cache ($XDG_CACHE_HOME, else ~/.cache), with a trailing delimiter.
std::string DefaultFileCacheFolder();

} // namespace ondavera
