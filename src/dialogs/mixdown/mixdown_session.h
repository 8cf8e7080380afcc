#pragma once

#include "core/object/interface.h"
#include "core/text/time_value.h"

#include <string>

namespace ondavera {

class IAudioDevice;
class IBaseMessage;
class ICueableAudioSource;
class IInstanceData;
class IMixdownEngine;
class IPlaylistItem;
class TMessageQueue;

// One render of an item into a file, without widgets: the progress dialog drives it from its
// queue and its timer. Window thread (or any one thread).
class TMixdownSession {
public:
    TMixdownSession(IInstanceData* instance, Ref<IPlaylistItem> item, std::string fileName, std::string commandLine,
                    bool cueSheet);
    // Abandons a render still running: the source and the engine go, the engine's thread ends.
    ~TMixdownSession();
    TMixdownSession(const TMixdownSession&) = delete;
    TMixdownSession& operator=(const TMixdownSession&) = delete;

    // Creates and prepares the engine, builds the item's source on it, places it at the
    // item's cue-in with the item's cue data, lets `queue` observe it and starts it.
    // EOndavera "Mixdown: Source is not cueable." when the item's source cannot be placed;
    // any failure releases the engine and passes on.
    void Start(TMessageQueue* queue);

    // Whether the message ends the render (end of file, end of fade, the cue-out marker), and
    // whether the source must be stopped first (the cue-out marker).
    static bool IsEnd(const IBaseMessage& message, bool& stopFirst);

    // Stops the source if asked, releases it and the engine (which completes the file) and
    // writes the cue sheet when one was asked for and the item is a container. Raises when the
    // file could not be completed; the session is finished either way.
    void Finish(bool stopFirst);

    bool Running() const { return static_cast<bool>(source_); }
    bool Finished() const { return finished_; }
    // Whether Finish writes a cue sheet.
    bool WritesCueSheet() const;
    TTimeValue GetLength() const { return length_; }
    // The source's position from the item's start; 0 without a source.
    TTimeValue GetPosition();
    // The title of what sounds now when the source tells it; empty otherwise.
    std::string GetDynamicTitle();
    const Ref<IPlaylistItem>& Item() const { return item_; }
    const std::string& FileName() const { return fileName_; }

private:
    void Release();

    IInstanceData* instance_;
    Ref<IPlaylistItem> item_;
    std::string fileName_;
    std::string commandLine_;
    bool cueSheet_;
    Ref<IMixdownEngine> engine_;
    Ref<ICueableAudioSource> source_;
    TMessageQueue* queue_ = nullptr;
    TTimeValue length_{0};
    bool finished_ = false;
};

} // namespace ondavera
