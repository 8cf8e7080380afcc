#include "core/lists/atomic_file.h"

#include "core/object/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondavera {

namespace {

[[noreturn]] void Fail(const std::string& path, const char* step, int error) {
    throw EOndavera("Cannot write " + path + ": " + step + ": " + std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless the write went through.
class TempFile {
public:
    TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void Commit() { committed_ = true; }

private:
    int fd_;
    std::string name_;
    bool committed_ = false;
};

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }

    mode_t mode = static_cast<mode_t>(newFileMode);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }

    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail(path, "create temporary file", errno);
    }
    TempFile temp(fd, name.data());

    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(path, "write", errno);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // mkostemp creates 0600; the new file gets the old file's bits (or the default).
    if (::fchmod(fd, mode) != 0) {
        Fail(path, "set permissions", errno);
    }
    if (::fsync(fd) != 0) {
        Fail(path, "flush", errno);
    }
    if (temp.Close() != 0) {
        Fail(path, "close", errno);
    }
    if (::rename(temp.Name().c_str(), path.c_str()) != 0) {
        Fail(path, "rename", errno);
    }
    temp.Commit();

    // The rename is durable only once the folder's entry is on disk.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace ondavera
