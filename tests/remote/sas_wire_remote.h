#pragma once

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
    void Connect() {
        UpdateScope update(*this);
        AfterConnect();
        update.End();
    }

protected:
    void WriteData(const std::string& Bytes) override {
        std::lock_guard lock(mutex_);
        written_ += Bytes;
    }

private:
    std::mutex mutex_;
    std::string written_;
};

} // namespace ondavera::test
