#pragma once

#include "audio/network/shared_stream.h"
#include "audio/sources/bass_source.h"

#include <memory>

namespace ondavera {

// A network stream source: a push stream fed by the URL's shared stream. It joins its mixer at
// construction and plays muted from then on; starting unmutes it, so a start (also after a pause)
// plays the stream live. It has no duration, position or cue syncs.
class TBaseBassURLSource : public TBaseBassSource, public virtual IDynamicTitle {
public:
    TBaseBassURLSource(IInstanceData* instance, Ref<IPlaylistItem> item, Ref<IBassManager> manager);
    ~TBaseBassURLSource() override;

    std::string GetDynamicTitle() override;
    void BeforeDestruction() override;

    // Tests: the shared stream this source plays.
    const Ref<TBassHTTPSharedStream>& SharedStream() const { return shared_->Get(); }

protected:
    // Opens the push stream at the mixer's rate and joins the mixer muted.
    void OpenChannel(const std::string& url);
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;

    std::unique_ptr<TSharedStreamLease> shared_;
};

class TBassURLSource final : public TBaseBassURLSource {
public:
    TBassURLSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, int device, const std::string& url,
                   Ref<IPlaylistItem> item);

private:
    int device_;
};

class TBassMixURLSource final : public TBaseBassURLSource {
public:
    TBassMixURLSource(IInstanceData* instance, Ref<IBassManager> manager, int pair, Ref<IBassMixer> mixer,
                      const std::string& url, Ref<IPlaylistItem> item);

protected:
    bool MixTimeSyncs() const override { return true; }

private:
    Ref<IBassMixer> bassMixer_;
};

} // namespace ondavera
