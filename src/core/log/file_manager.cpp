#include "core/log/file_manager.h"

#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/text/md5.h"
#include "core/platform/platform.h"
#include "core/platform/slow_paths.h"
#include "core/text/utils.h"

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ondavera {

namespace {

std::int32_t ReadBlock(const std::uint8_t* data, std::int64_t size, std::int64_t& position, void* buffer,
                       std::int32_t count) {
    if (count <= 0 || position >= size) {
        return 0;
    }
    const std::int64_t n = std::min<std::int64_t>(count, size - position);
    std::memcpy(buffer, data + position, static_cast<std::size_t>(n));
    position += n;
    return static_cast<std::int32_t>(n);
}

std::int64_t SeekBlock(std::int64_t size, std::int64_t& position, std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) {
        base = position;
    } else if (origin == TSeekOrigin::soEnd) {
        base = size;
    }
    const std::int64_t target = base + offset;
    if (target < 0) {
        throw EOndavera("Stream seek error");
    }
    position = target;
    return target;
}

// The stream view of a shared block; it borrows the block from its owner.
class TBlockView final : public TStream {
public:
    TBlockView(const std::uint8_t* data, std::int64_t size) : data_(data), size_(size) {}
    std::int32_t Read(void* buffer, std::int32_t count) override {
        return ReadBlock(data_, size_, position_, buffer, count);
    }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        return SeekBlock(size_, position_, offset, origin);
    }
    std::int64_t GetSize() override { return size_; }

private:
    const std::uint8_t* data_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

std::unique_ptr<std::uint8_t[]> NewBlock(std::int64_t size) {
    // At least one byte, so that the address of an empty block is valid.
    return std::unique_ptr<std::uint8_t[]>(
        new std::uint8_t[static_cast<std::size_t>(std::max<std::int64_t>(size, 1))]());
}

// ---- copies of network files

class TSharedTempFile;

// Every copy of the process by source file name. File names that differ in letter case are
// different files here. Holds no references; a copy leaves it when it is destroyed.
struct TTempFileRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, TSharedTempFile*> files;
    // The source files being copied now, and the signal that one of them is done.
    std::unordered_set<std::string> copying;
    std::condition_variable copied;
};

TTempFileRegistry& Registry() {
    // Never destroyed: copies may still be released while the program exits.
    static auto* registry = new TTempFileRegistry;
    return *registry;
}

class TSharedTempFile final : public TInterfacedObject, public virtual ISharedTempFile {
public:
    TSharedTempFile(std::string source, std::string copy)
        : source_(std::move(source)), copy_(std::move(copy)) {}
    ~TSharedTempFile() override {
        {
            TTempFileRegistry& registry = Registry();
            std::lock_guard lock(registry.mutex);
            auto it = registry.files.find(source_);
            if (it != registry.files.end() && it->second == this) {
                registry.files.erase(it);
            }
        }
        ::unlink(copy_.c_str());
    }
    std::string GetFilename() override { return copy_; }

private:
    const std::string source_;
    const std::string copy_;
};

std::string RandomHex(int digits) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    while (static_cast<int>(text.size()) < digits) {
        std::uint32_t bits = random();
        for (int i = 0; i < 8 && static_cast<int>(text.size()) < digits; ++i, bits >>= 4) {
            text += Hex[bits & 0x0F];
        }
    }
    return text;
}

// Creates every missing folder of `folder` readable by the user only.
bool MakePrivateFolder(const std::string& folder) {
    std::string path;
    std::size_t start = 0;
    while (start < folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        path = folder.substr(0, slash);
        if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        start = slash + 1;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A new file, never an existing one or the target of a planted link, so a copy cannot be
// redirected even in a folder that others can write.
void CopyToNewFile(const std::string& source, const std::string& destination) {
    WaitIfSlowPath(source);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        throw EOndavera("CopyFile failed");
    }
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        throw EOndavera("CopyFile failed");
    }
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        ssize_t done = 0;
        while (ok && done < n) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                ok = false;
            } else if (w > 0) {
                done += w;
            }
        }
        if (!ok) {
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0) {
        ok = false;
    }
    if (!ok) {
        ::unlink(destination.c_str());
        throw EOndavera("CopyFile failed");
    }
}

// The copy of `source`: the one that exists, else a new one. A file requested from several
// threads is copied once: the others wait for that copy. The copying itself holds no lock, so a
// share that answers late holds up only the requests for its own file.
Ref<ISharedTempFile> AcquireTempCopy(const std::string& source, const std::string& cacheFolder) {
    TTempFileRegistry& registry = Registry();
    std::unique_lock lock(registry.mutex);
    for (;;) {
        auto it = registry.files.find(source);
        // A copy whose last reference is going right now is not taken up again.
        if (it != registry.files.end() && it->second->TryAddRef()) {
            return Ref<ISharedTempFile>::Adopt(it->second);
        }
        if (!registry.copying.contains(source)) {
            break;
        }
        registry.copied.wait(lock);
    }
    registry.copying.insert(source);
    lock.unlock();
    struct TDone {
        TTempFileRegistry& registry;
        const std::string& source;
        ~TDone() {
            {
                std::lock_guard lock(registry.mutex);
                registry.copying.erase(source);
            }
            registry.copied.notify_all();
        }
    } done{registry, source};
    if (!MakePrivateFolder(cacheFolder)) {
        throw EOndavera("CopyFile failed");
    }
    const std::string copy =
        cacheFolder + "Ondavera-" + RandomHex(32) + std::filesystem::path(source).extension().string();
    CopyToNewFile(source, copy);
    auto file = MakeRef<TSharedTempFile>(source, copy);
    {
        std::lock_guard registered(registry.mutex);
        registry.files[source] = file.get();
    }
    return Ref<ISharedTempFile>(file);
}

// A stream on a copy; the copy lives at least as long as the stream.
class TSharedTempFileStream final : public TStream {
public:
    explicit TSharedTempFileStream(Ref<ISharedTempFile> copy)
        : copy_(std::move(copy)), file_(copy_->GetFilename(), TFileStream::TMode::Read) {}
    std::int32_t Read(void* buffer, std::int32_t count) override { return file_.Read(buffer, count); }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return file_.Seek(offset, origin); }
    std::int64_t GetSize() override { return file_.GetSize(); }

private:
    // Declared first: the file closes before the copy can go.
    Ref<ISharedTempFile> copy_;
    TFileStream file_;
};

class TSharedMemoryFileStream;

} // namespace

// ---- memory copies

struct TFileManager::TOpenMemoryFiles {
    std::mutex mutex;
    std::vector<TSharedMemoryFileStream*> streams;
};

namespace {

// Registered in the manager's list while it exists, so that further streams on the same
// file share its block.
class TSharedMemoryFileStream final : public TSharedMemoryStream {
public:
    TSharedMemoryFileStream(const Ref<ISharedMemoryFile>& file,
                            std::shared_ptr<TFileManager::TOpenMemoryFiles> list)
        : TSharedMemoryStream(Query<ISharedMemory>(file)), file_(file), list_(std::move(list)) {
        std::lock_guard lock(list_->mutex);
        list_->streams.push_back(this);
    }
    ~TSharedMemoryFileStream() override {
        // Before any member goes: a search holding the list's lock may still read file_.
        std::lock_guard lock(list_->mutex);
        std::erase(list_->streams, this);
    }
    const Ref<ISharedMemoryFile>& File() const { return file_; }

private:
    Ref<ISharedMemoryFile> file_;
    std::shared_ptr<TFileManager::TOpenMemoryFiles> list_;
};

Ref<ISharedMemoryFile> FindOpenMemoryFile(TFileManager::TOpenMemoryFiles& list, const std::string& fileName) {
    std::lock_guard lock(list.mutex);
    for (TSharedMemoryFileStream* stream : list.streams) {
        if (stream->File()->GetFilename() == fileName) {
            return stream->File();
        }
    }
    return nullptr;
}

Ref<IOndaveraStream> Wrap(std::unique_ptr<TStream> stream) {
    return Ref<IOndaveraStream>(MakeRef<TOndaveraStreamAdapter>(std::move(stream)));
}

} // namespace

TSharedMemory::TSharedMemory(std::int64_t size)
    : block_(NewBlock(size)), size_(std::max<std::int64_t>(size, 0)) {
    view_ = Wrap(std::make_unique<TBlockView>(block_.get(), size_));
}

TSharedMemory::TSharedMemory(TStream& stream) {
    stream.SetPosition(0);
    const std::int64_t size = std::max<std::int64_t>(stream.GetSize(), 0);
    block_ = NewBlock(size);
    while (size_ < size) {
        const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(size - size_, 1 << 20));
        const std::int32_t n = stream.Read(block_.get() + size_, chunk);
        if (n <= 0) {
            break;
        }
        size_ += n;
    }
    view_ = Wrap(std::make_unique<TBlockView>(block_.get(), size_));
}

std::string TSharedMemory::GetMD5() {
    std::call_once(md5Once_, [this] { md5_ = MD5Text(block_.get(), static_cast<std::size_t>(size_)); });
    return md5_;
}

TSharedMemoryFile::TSharedMemoryFile(TStream& stream, std::string fileName)
    : TSharedMemory(stream), fileName_(std::move(fileName)) {}

TSharedMemoryStream::TSharedMemoryStream(Ref<ISharedMemory> memory) : memory_(std::move(memory)) {}

std::int32_t TSharedMemoryStream::Read(void* buffer, std::int32_t count) {
    return ReadBlock(static_cast<const std::uint8_t*>(memory_->GetPointer()), memory_->GetSize(), position_,
                     buffer, count);
}

std::int32_t TSharedMemoryStream::Write(const void*, std::int32_t) {
    return 0;
}

std::int64_t TSharedMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    return SeekBlock(memory_->GetSize(), position_, offset, origin);
}

std::int64_t TSharedMemoryStream::GetSize() {
    return memory_->GetSize();
}

// ---- file manager

std::string DefaultFileCacheFolder() {
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if ((!home || home[0] != '/')) {
            const passwd* user = ::getpwuid(::getuid());
            home = user ? user->pw_dir : nullptr;
        }
        base = std::string(home ? home : "") + "/.cache";
    }
    return base + "/Ondavera/";
}

TFileManager::TFileManager(IInstanceData* instance)
    : TMutexInstanceObject(instance, TLockRank::AudioSource), options_(1u << fmoCacheNetworkFiles),
      isNetworkPath_(&IsNetworkPath), openFiles_(std::make_shared<TOpenMemoryFiles>()) {
    constexpr const char* Section = "FileManagement";
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        enabled_ = config->ReadOnOff(ccMain, Section, "Enabled", true);
        options_ = ReadFileManagementOptions(*config, ccMain, Section, options_);
        // Kilobytes, taken to bytes in 64 bits: limits of 2 GiB and more stay what they say.
        const std::int64_t kilobytes =
            SafeStrToInt64(config->ReadString(ccMain, Section, "MemoryFileLimit", "0"));
        constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max() / 1024;
        memoryFileLimit_ = kilobytes <= 0 ? 0 : std::min(kilobytes, Largest) * 1024;
        cacheFolder_ = config->ReadString(ccMain, Section, "CacheDirectory", "");
    }
    if (cacheFolder_.empty()) {
        cacheFolder_ = DefaultFileCacheFolder();
    } else if (cacheFolder_.back() != '/') {
        cacheFolder_ += '/';
    }
}

TFileManager::~TFileManager() = default;

void TFileManager::SetNetworkPathTest(TNetworkPathTest test) {
    BeginWriteLock();
    isNetworkPath_ = test ? std::move(test) : TNetworkPathTest(&IsNetworkPath);
    EndWriteLock();
}

Ref<IOndaveraStream> TFileManager::CreateFileStream(const std::string& iFilename) {
    // The file is opened, read and copied outside the manager's lock: every player of every
    // playlist opens its files here, and none may wait for a share that answers late.
    TNetworkPathTest isNetworkPath;
    BeginWriteLock();
    isNetworkPath = isNetworkPath_;
    EndWriteLock();

    if (Ref<ISharedMemoryFile> shared = FindOpenMemoryFile(*openFiles_, iFilename)) {
        return Wrap(std::make_unique<TSharedMemoryFileStream>(shared, openFiles_));
    }
    auto file = std::make_unique<TFileStream>(iFilename, TFileStream::TMode::Read);
    if (memoryFileLimit_ > 0 && file->GetSize() <= memoryFileLimit_) {
        auto memory = MakeRef<TSharedMemoryFile>(*file, iFilename);
        file.reset();
        return Wrap(std::make_unique<TSharedMemoryFileStream>(Ref<ISharedMemoryFile>(memory), openFiles_));
    }
    if (options_.Contains(fmoCacheNetworkFiles) && isNetworkPath(iFilename)) {
        file.reset();
        return Wrap(std::make_unique<TSharedTempFileStream>(AcquireTempCopy(iFilename, cacheFolder_)));
    }
    return Wrap(std::move(file));
}

} // namespace ondavera
