#pragma once

#include "core/object/exceptions.h"
#include "remote/sas_remote.h"

#include <mutex>
#include <string>
#include <utility>

namespace ondavera::test {

// A console remote whose transport is a string: what it writes is kept, and the test feeds
// what the console sends in chunks of its choosing.
class TWireSASRemote final : public TBaseSASRemote {
public:
    ONDAVERA_REMOTE_CLASS("WireSAS", "Console on a string")
    using TBaseSASRemote::TBaseSASRemote;

    std::string TakeWritten() {
        std::lock_guard lock(mutex_);
        return std::exchange(written_, {});
    }
    void Feed(const std::string& chunk) { ReceiveChunk(chunk); }
    // The writes after the next `count` fail, as a closed port's would.
    void FailAfter(int count) {
        std::lock_guard lock(mutex_);
        writesLeft_ = count;
    }
    void Connect() {
        UpdateScope update(*this);
        AfterConnect();
        update.End();
    }

protected:
    void WriteData(const std::string& Bytes) override {
        std::lock_guard lock(mutex_);
        if (writesLeft_ == 0) {
            throw EOndavera("Port not open");
        }
        if (writesLeft_ > 0) {
            --writesLeft_;
        }
        written_ += Bytes;
    }

private:
    std::mutex mutex_;
    std::string written_;
    int writesLeft_ = -1;
};

} // namespace ondavera::test
