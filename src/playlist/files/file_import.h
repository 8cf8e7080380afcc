#pragma once

#include "core/lists/factory.h"

#include <string>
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

// Registers the file item under the factory's item category only: file items come from
// files, not from the kinds offered for adding.
void RegisterFileItemClass(IFactory& factory);

// Makes the factory's model-object creators build the playlist model's objects.
void InstallModelObjects();

} // namespace ondavera
