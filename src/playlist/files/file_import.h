#pragma once

#include "core/lists/factory.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

class IFilePlaylistItem;
class IPlaylistItem;

// A file item for the file, with the import steps `tasks`: a database's own item when one
// knows the file (fitDatabaseLookup), else a new item with the file's name as title (and
// artist, for "Artist -- Title"), then its metadata file, or else its private tag, or else
// duration, standard tags, tilde positions and automatic cue points. Runs in one update of
// the new item; failures other than those of automatic cue detection reach the caller.
Ref<IFilePlaylistItem> CreateFilePlaylistItem(IInstanceData* instance, const std::string& fileName,
                                              TFileImportTasks tasks);

// A file item, or for a ".txt" file a dummy item: "#TITLE", "#ARTIST" and "#DURATION" lines
// set it, the other lines become its comment.
Ref<IPlaylistItem> CreatePlaylistItemFromFile(IInstanceData* instance, const std::string& fileName,
                                              TFileImportTasks tasks);

// Analyses the files on all cores, as far as the import of each will ask (its handler's look
// at the file, automatic cue points), so that importing them one by one afterwards finds the
// results kept. Adds nothing anywhere, reports nothing and keeps no file open: what fails here
// fails again, and is reported, when the file is imported. Holds no lock while it runs; the
// caller waits for every file.
void AnalyseFilesAhead(IInstanceData* instance, const std::vector<std::string>& fileNames);

// The same while the caller imports the files one by one, in their order: helper threads
// ("file-analysis", one a core) take the files in that order, and Wait(i) returns once file
// i is analysed (at once when no helper is left). The import's thread is the one that waits
// for them; the destructor stops handing out files and waits for those being analysed.
// `fileNames` must outlive the object; its entry i may be changed once Wait(i) returned.
class TFilesAnalysedAhead {
public:
    TFilesAnalysedAhead(IInstanceData* instance, const std::vector<std::string>& fileNames);
    ~TFilesAnalysedAhead();
    TFilesAnalysedAhead(const TFilesAnalysedAhead&) = delete;
    TFilesAnalysedAhead& operator=(const TFilesAnalysedAhead&) = delete;

    void Wait(std::size_t index);

private:
    void Run(const std::atomic<int>* flag);

    IInstanceData* instance_;
    const std::vector<std::string>& names_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable analysed_;
    std::vector<char> done_; // under mutex_
    unsigned running_ = 0;   // threads started, under mutex_
    unsigned ended_ = 0;     // threads that ran out of files, under mutex_
    std::vector<std::thread> threads_;
};

// Registers the file item under the factory's item category only: file items come from
// files, not from the kinds offered for adding.
void RegisterFileItemClass(IFactory& factory);

// Makes the factory's model-object creators build the playlist model's objects.
void InstallModelObjects();

} // namespace ondavera
