/*
 * Runs one render from engine creation to the finished file. Start builds the item's source on the
 * engine's device and sets it going; the owner then passes queue messages to IsEnd and calls
 * Finish with the answer. Finish, a failed Start and the destructor share Release, which lets go
 * of the source before the engine it was built on. The queue must outlive the session for as long
 * as a source is held.
 */
#include "dialogs/mixdown/mixdown_session.h"

#include "audio/mixdown/mixdown_engine.h"
#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "dialogs/mixdown/mixdown_rules.h"
#include "playlist/containers/container_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/sources/audio_source.h"

namespace ondavera {

TMixdownSession::TMixdownSession(IInstanceData* instance, Ref<IPlaylistItem> item, std::string fileName,
                                 std::string commandLine, bool cueSheet)
    : instance_(instance),
      item_(std::move(item)),
      fileName_(std::move(fileName)),
      commandLine_(std::move(commandLine)),
      cueSheet_(cueSheet) {}

// Goes through Release alone and not FinishMixdown, which is what makes this an abandoned render.
TMixdownSession::~TMixdownSession() {
    Release();
}

void TMixdownSession::Release() {
    // Unsubscribing needs the pointer, so it comes before the source is dropped. A second call
    // finds no source and does nothing.
    if (source_ && queue_) {
        queue_->Unsubscribe(source_.get());
    }
    source_ = nullptr;
    engine_ = nullptr;
}

void TMixdownSession::Start(TMessageQueue* queue) {
    try {
        engine_ = Query<IMixdownEngine>(instance_->GetFactory()->CreateObject(FactoryCategory::IMixdownEngine, 0));
        if (!engine_) {
            throw EOndavera("Mixdown engine not found");
        }
        engine_->PrepareMixdown(fileName_, commandLine_);
        Ref<IAudioSource> built = item_->BuildSource(Query<IAudioDevice>(engine_), nullptr);
        Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(built);
        if (!source) {
            throw EOndavera("Mixdown: Source is not cueable.");
        }
        const TTimeValue cueIn = item_->GetCuePosition(ptCueIn);
        // Position and cue data are set before the start, so the render begins at the cue-in with
        // its markers in place.
        source->SetPosition(cueIn);
        source->SetCueData(item_->GetCueData());
        queue_ = queue;
        // Stored before subscribing, so that Release can undo the subscription if a later step
        // raises.
        source_ = source;
        // Subscribing comes before the start so that early messages are not missed.
        if (queue_) {
            queue_->Subscribe(source_.get());
        }
        source_->Start();
        length_ = MixdownRenderLength(cueIn, item_->GetCuePosition(ptCueOut), source_->GetDuration());
    } catch (...) {
        Release();
        throw;
    }
}

bool TMixdownSession::IsEnd(const IBaseMessage& message, bool& stopFirst) {
    const std::string& type = message.GetMessageType();
    stopFirst = false;
    if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") {
        return true;
    }
    // The data count is checked before the first value is read. Markers for other cue points do
    // not end the render.
    if (type == "AUDIOSOURCE_CUEDATA_MARKER" && message.GetDataCount() > 0 &&
        message.GetData(0).AsInt64() == ptCueOut) {
        stopFirst = true;
        return true;
    }
    return false;
}

bool TMixdownSession::WritesCueSheet() const {
    return cueSheet_ && Query<IContainerPlaylistItem>(item_);
}

void TMixdownSession::Finish(bool stopFirst) {
    if (finished_) {
        return;
    }
    // Set before the steps that can raise, so a repeated call returns at once even after a
    // failure.
    finished_ = true;
    if (stopFirst && source_) {
        source_->Stop();
    }
    // The local reference keeps the engine alive through Release, so the file is completed after
    // the source has gone. If FinishMixdown raises, the cue sheet is not written.
    Ref<IMixdownEngine> engine = engine_;
    Release();
    if (engine) {
        engine->FinishMixdown();
    }
    engine = nullptr;
    if (auto container = Query<IContainerPlaylistItem>(item_); container && cueSheet_) {
        WriteCueSheet(fileName_, *container->GetPlaylist());
    }
}

TTimeValue TMixdownSession::GetPosition() {
    return source_ ? source_->GetPosition() : TTimeValue{0};
}

std::string TMixdownSession::GetDynamicTitle() {
    auto title = Query<IDynamicTitle>(source_);
    return title ? title->GetDynamicTitle() : std::string();
}

} // namespace ondavera
