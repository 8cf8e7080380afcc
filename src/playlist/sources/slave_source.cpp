/*
 * Runs a list of other sources alongside an inherited silence clock. Start, pause, stop and
 * positioning act on the clock first and then on the sources in list order. The end comes the
 * other way round: the inherited clock pass calls the signal overrides on the clock thread, and
 * these stop the sources before the base signals. The list is fixed at construction, so it is
 * walked without guarding against changes.
 */
#include "playlist/sources/slave_source.h"

#include <exception>

namespace ondavera {

namespace {

// A slave whose first source has a title of its own shows it as its own.
class TTitledSlaveAudioSource final : public TSlaveAudioSource, public virtual IDynamicTitle {
public:
    using TSlaveAudioSource::TSlaveAudioSource;

    std::string GetDynamicTitle() override {
        // front() needs a source in the list; Create picks this class only when there is one.
        Ref<IDynamicTitle> title = Query<IDynamicTitle>(Sources().front());
        return title ? title->GetDynamicTitle() : std::string();
    }
};

} // namespace

TSlaveAudioSource::TSlaveAudioSource(IInstanceData* instance, Ref<IPlaylistItem> item, TTimeValue duration,
                                     IAudioSourceArray sources)
    : TSilenceAudioSource(instance, std::move(item), duration), sources_(std::move(sources)) {}

Ref<TSlaveAudioSource> TSlaveAudioSource::Create(IInstanceData* instance, Ref<IPlaylistItem> item,
                                                 TTimeValue duration, IAudioSourceArray sources) {
    // Asked before the list is moved from. The answer picks the class, so it holds for the
    // object's whole life.
    if (!sources.empty() && Query<IDynamicTitle>(sources.front())) {
        return Ref<TSlaveAudioSource>(
            MakeRef<TTitledSlaveAudioSource>(instance, std::move(item), duration, std::move(sources)));
    }
    return MakeRef<TSlaveAudioSource>(instance, std::move(item), duration, std::move(sources));
}

Ref<TSlaveAudioSource> TSlaveAudioSource::CreateSingle(IInstanceData* instance, Ref<IPlaylistItem> item,
                                                       TTimeValue duration, Ref<IAudioSource> source) {
    return Create(instance, std::move(item), duration, IAudioSourceArray{std::move(source)});
}

template <class F> void TSlaveAudioSource::ForEachSource(F&& f) {
    for (const Ref<IAudioSource>& source : sources_) {
        // A source that throws ends the walk, and the ones after it are not called; StopSources is
        // the variant that goes on.
        f(*source);
    }
}

void TSlaveAudioSource::SetPosition(TTimeValue iValue) {
    UpdateScope update(*this);
    TSilenceAudioSource::SetPosition(iValue);
    for (const Ref<IAudioSource>& source : sources_) {
        // Sources without a position are passed over and keep running as they were.
        if (auto cueable = Query<ICueableAudioSource>(source)) {
            cueable->SetPosition(iValue);
        }
    }
    update.End();
}

void TSlaveAudioSource::DoStart() {
    TSilenceAudioSource::DoStart();
    ForEachSource([](IAudioSource& source) { source.Start(); });
}

void TSlaveAudioSource::DoPause() {
    TSilenceAudioSource::DoPause();
    ForEachSource([](IAudioSource& source) { source.Pause(); });
}

void TSlaveAudioSource::DoStop() {
    TSilenceAudioSource::DoStop();
    ForEachSource([](IAudioSource& source) { source.Stop(); });
}

void TSlaveAudioSource::DoFadeOut(TTimeValue duration) {
    // The base step is not called, so fadeEnd_ stays at -1 and the clock pass sees no fade to end.
    ForEachSource([duration](IAudioSource& source) { source.FadeOut(duration); });
}

void TSlaveAudioSource::StopSources(std::exception_ptr& failure) {
    for (const Ref<IAudioSource>& source : sources_) {
        try {
            source->Stop();
        } catch (...) {
            // Only the first failure is kept, and later ones are dropped.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
}

void TSlaveAudioSource::SignalEOF() {
    std::exception_ptr failure;
    StopSources(failure);
    try {
        TSilenceAudioSource::SignalEOF();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    // With two sources of which the first throws on Stop, the second is still stopped, the base
    // still signals, and only then is the first one's exception raised. ClockPass catches it and
    // finishes its pass before raising it again.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TSlaveAudioSource::SignalEndOfFade() {
    std::exception_ptr failure;
    StopSources(failure);
    try {
        TSilenceAudioSource::SignalEndOfFade();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace ondavera
