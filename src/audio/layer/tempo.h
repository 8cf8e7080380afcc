#pragma once

#include "audio/layer/types.h"

#include <deque>
#include <memory>

namespace soundtouch {
class SoundTouch;
}

namespace oa {

// Tempo and pitch of one stream, run by the decoder worker that fills the stream's ring. It
// remembers which source frames it was fed, so each stretched frame it hands out maps back to a
// source frame (near enough: the stretcher has no exact map), across the wraps of a loop too.
class TempoProcessor {
public:
    // Load path.
    TempoProcessor(int channels, int rate);
    ~TempoProcessor();
    TempoProcessor(const TempoProcessor&) = delete;
    TempoProcessor& operator=(const TempoProcessor&) = delete;

    // Owning worker: forgets everything fed and applies the settings (a seek).
    void reset(float tempoPercent, float pitchSemitones);
    // Owning worker: new settings from the next frame on, without a flush (unseekable input).
    void change(float tempoPercent, float pitchSemitones);
    // Owning worker: n source frames starting at source frame `pos`.
    void put(const float* src, Frames n, Frames pos);
    // Owning worker: no more input; what is held back comes out.
    void finish();
    bool finished() const { return finished_; }
    // Owning worker: stretched frames ready to take.
    Frames ready() const;
    // Owning worker: up to `cap` ready frames that stand for one contiguous run of source frames;
    // `pos` gets the source frame of the first, `span` how many source frames they stand for.
    Frames take(float* dst, Frames cap, Frames& pos, Frames& span);

private:
    struct Segment {
        double in;  // index of its first frame among all frames fed
        Frames pos; // its source frame
        Frames count;
    };
    Frames map(double in) const;
    void apply(float tempoPercent, float pitchSemitones);

    std::unique_ptr<soundtouch::SoundTouch> st_;
    int channels_;
    std::deque<Segment> segments_;
    double fed_ = 0;     // frames fed since the reset
    double baseIn_ = 0;  // fed index of the frame taken at baseOut_
    double baseOut_ = 0; // frames taken when the factor last changed
    double taken_ = 0;   // frames taken since the reset
    double factor_ = 1;  // source frames per stretched frame
    bool finished_ = false;
};

} // namespace oa
