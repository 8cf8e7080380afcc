#pragma once

#include "core/object/interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Not locked: one user at a time.
class TStream {
public:
    virtual ~TStream() = default;
    // Bytes actually read (0 at the end).
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    // Bytes actually written; raises EOndavera on a failing device.
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    // The new position; raises EOndavera for a position before the start.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t GetSize() = 0;

    std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    // Every byte from the current position to the end.
    std::string ReadRest();
    void WriteAll(const void* buffer, std::size_t count);
};

// A stream in memory, growing as it is written.
class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(data_.size()); }

    const std::string& Bytes() const { return data_; }

private:
    std::string data_;
    std::size_t position_ = 0;
};

// A file opened for reading, or created (truncated) for writing.
class TFileStream final : public TStream {
public:
    enum class TMode { Read, Create };
    // Raises EOndavera "Cannot open file "%s". %s" when the file cannot be opened.
    TFileStream(const std::string& fileName, TMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override;

private:
    int fd_ = -1;
};

// The whole content of a regular file of at most `maxBytes` bytes. Raises EOndavera
// "Cannot open file "%s". %s" when it cannot be opened, is not a regular file (a FIFO, a
// device, a folder, or a link to one) or is larger. Never blocks on a FIFO.
std::string ReadRegularFile(const std::string& fileName, std::int64_t maxBytes);

// A read-only view of a stream handed across interface boundaries (audio files to the
// audio engine).
class IOndaveraStream : public virtual IInterface {
public:
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    virtual std::int64_t GetSize() = 0;
};

// No lock: one reader at a time. Frees an owned stream with the last reference.
class TOndaveraStreamAdapter final : public TInterfacedObject, public virtual IOndaveraStream {
public:
    // Takes the stream over.
    explicit TOndaveraStreamAdapter(std::unique_ptr<TStream> stream);
    // Borrows the stream; the caller keeps it alive longer than the adapter.
    explicit TOndaveraStreamAdapter(TStream& stream);
    ~TOndaveraStreamAdapter() override;

    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int64_t GetSize() override;

private:
    TStream* stream_;
    bool ownsStream_;
};

} // namespace ondavera
