#pragma once

#include "core/instance/database.h"
#include "core/lists/strings.h"
#include "core/log/logger.h"
#include "core/settings/ini_configuration.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "support/log_texts.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace ondavera::test {

// Made before the instance and gone after it: its settings are written back at its end.
struct TDatabaseInstanceFolders {
    TManualClockScope clock;
    TTempDir dir;
};

// The settings folder alone: the instance runs on the system clock, as the program does.
struct TProgramClockFolders {
    TTempDir dir;
};

// An instance with settings in a temporary folder, the real logger, the playlist model's
// classes and a manual clock (installed before anything starts a timer thread); with
// TProgramClockFolders, the system clock (benchmarks, which time what the program waits).
template <class Folders> class TBasicDatabaseInstance : public Folders, public TServiceInstance {
public:
    TBasicDatabaseInstance() {
        InstallModelObjects();
        RegisterCoreClasses(Factory());
        SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(this->dir.Folder())));
        logger_ = MakeRef<TLogger>(this);
        SetLogger(Ref<ILogger>(logger_));
    }
    ~TBasicDatabaseInstance() {
        SetLogger(nullptr);
        logger_ = nullptr;
    }

    std::vector<std::string> Log(TLogCategory category) { return LogTexts(*logger_, category); }
    // The entries of a category written since the last call.
    std::vector<std::string> NewLog(TLogCategory category) {
        std::vector<std::string> all = Log(category);
        std::size_t& seen = seen_[category];
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

private:
    Ref<TLogger> logger_;
    std::size_t seen_[8] = {};
};

using TDatabaseInstance = TBasicDatabaseInstance<TDatabaseInstanceFolders>;
using TProgramClockDatabaseInstance = TBasicDatabaseInstance<TProgramClockFolders>;

// Records the messages of a database on the posting thread.
inline Ref<TMessageRecorder> Observe(IInstanceData* instance, IObservable& object) {
    Ref<TMessageRecorder> recorder = MakeRef<TMessageRecorder>(instance, TMessageRecorder::TKind::Sync);
    object.AddObserver(recorder->Handle());
    return recorder;
}

// Records the nodes it is given.
class TRecordingTree final : public TInterfacedObject, public virtual IDatabaseTree {
public:
    struct TNode {
        std::uint32_t parent;
        TDatabaseTreeNodeType type;
        std::string caption;
        bool expectChildren;
        TTimeValue duration;
        std::string data;
        bool operator==(const TNode&) const = default;
    };
    std::vector<TNode> nodes;
    IDatabase* database = nullptr;

    std::uint32_t AddNode(std::uint32_t iParent, const Ref<IDatabase>& iDatabase, TDatabaseTreeNodeType iNodeType,
                          const std::string& iCaption, bool iExpectChildren, TTimeValue iDuration,
                          const std::string& iData) override {
        database = iDatabase.get();
        nodes.push_back({iParent, iNodeType, iCaption, iExpectChildren, iDuration, iData});
        return static_cast<std::uint32_t>(nodes.size());
    }
    std::uint32_t GetNodeParent(std::uint32_t n) override { return nodes.at(n - 1).parent; }
    std::string GetNodeCaption(std::uint32_t n) override { return nodes.at(n - 1).caption; }
    TTimeValue GetNodeDuration(std::uint32_t n) override { return nodes.at(n - 1).duration; }
    TDatabaseTreeNodeType GetNodeType(std::uint32_t n) override { return nodes.at(n - 1).type; }
    bool GetNodeExpectChildren(std::uint32_t n) override { return nodes.at(n - 1).expectChildren; }
    std::string GetDataOfNode(std::uint32_t n) override { return nodes.at(n - 1).data; }
};

} // namespace ondavera::test
