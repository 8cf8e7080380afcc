/*
 * Reads and switches volume and mute of sound card lines through ALSA's simple mixer elements.
 * TMixerControl turns a device index into a name from MixerDevices and keeps a TAlsaMixer, which
 * owns the ALSA handle, if that device opens. Each call finds its element anew from a destination
 * (0 playback, 1 capture) and a connection number, then uses the playback or capture functions to
 * suit. Where there is no mixer, line or control, calls change nothing and return neutral values.
 */
#include "remote/mixer_control.h"

#include "core/platform/translate.h"
#include "core/platform/debug_log.h"
#include "core/text/format.h"

#include <alsa/asoundlib.h>


namespace ondavera {

namespace {

enum TDirection { dPlayback = 0, dCapture = 1 };

snd_mixer_t* OpenMixer(const std::string& name) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) {
        return nullptr;
    }
    // ALSA needs this order: attach, register the element class, then load. A mixer without
    // elements counts as a failure too. On success the caller owns the handle and must close it.
    if (snd_mixer_attach(mixer, name.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0 || snd_mixer_get_count(mixer) == 0) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    return mixer;
}

bool HasDirection(snd_mixer_elem_t* e, TDirection d) {
    // A volume or a switch is enough. An element with controls for both directions is listed under
    // both, possibly at different positions.
    return d == dPlayback ? (snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e))
                          : (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e));
}

} // namespace

std::vector<std::string> MixerDevices() {
    std::vector<std::string> names;
    // snd_card_next yields the card after the given one, starting from -1, and sets -1 after the
    // last. Card numbers may have gaps: with cards 0 and 2, device index 1 is "hw:2".
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        names.push_back("hw:" + std::to_string(card));
    }
    for (const char* name : {"default", "pulse"}) {
        // These two names are listed only if they open with at least one element, while hardware
        // cards are listed without a test.
        if (snd_mixer_t* mixer = OpenMixer(name)) {
            snd_mixer_close(mixer);
            names.emplace_back(name);
        }
    }
    return names;
}

class TMixerControl::TAlsaMixer {
public:
    // A failed open leaves mixer_ null, which Open reports.
    explicit TAlsaMixer(const std::string& name) : name_(name), mixer_(OpenMixer(name)) {}
    ~TAlsaMixer() {
        if (mixer_) {
            snd_mixer_close(mixer_);
        }
    }
    bool Open() const { return mixer_ != nullptr; }

    std::string ProductName() const {
        snd_ctl_t* ctl = nullptr;
        // The device name is the answer if the card cannot be opened or gives no name.
        std::string product = name_;
        if (snd_ctl_open(&ctl, name_.c_str(), 0) == 0) {
            snd_ctl_card_info_t* info = nullptr;
            // This memory is on the stack and needs no free, but it ends with the function, so the
            // name is copied into a string.
            snd_ctl_card_info_alloca(&info);
            if (snd_ctl_card_info(ctl, info) == 0 && snd_ctl_card_info_get_name(info)[0] != '\0') {
                product = snd_ctl_card_info_get_name(info);
            }
            snd_ctl_close(ctl);
        }
        return product;
    }

    // The lines of one direction, in connection order.
    std::vector<snd_mixer_elem_t*> Lines(TDirection direction) {
        // Another program may have changed the controls since the last call.
        snd_mixer_handle_events(mixer_);
        // The pointers belong to the mixer. Later event handling can remove elements, so they are
        // fetched again for each call and not kept.
        std::vector<snd_mixer_elem_t*> lines;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
            // A connection number is a position in this filtered list, so an element that turns
            // inactive moves the later ones down by one.
            if (snd_mixer_selem_is_active(e) && HasDirection(e, direction)) {
                lines.push_back(e);
            }
        }
        return lines;
    }

    // The element of the line and its direction; null when there is none.
    snd_mixer_elem_t* Line(int destination, int connection, TDirection& direction) {
        // direction is not written on this path, so callers test the returned element before they
        // rely on it.
        if (!mixer_ || destination < 0 || destination > 1 || connection < -1) {
            return nullptr;
        }
        direction = destination == 0 ? dPlayback : dCapture;
        const std::vector<snd_mixer_elem_t*> lines = Lines(direction);
        if (connection >= 0) {
            return connection < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(connection)] : nullptr;
        }
        // Connection -1 means the main line. With the lines PCM and Master, -1 gives Master and 0
        // gives PCM; if no element has the expected name, the first line stands in.
        const char* main = direction == dPlayback ? "Master" : "Capture";
        for (snd_mixer_elem_t* e : lines) {
            if (std::string(snd_mixer_selem_get_name(e)) == main) {
                return e;
            }
        }
        return lines.empty() ? nullptr : lines.front();
    }

private:
    std::string name_;
    snd_mixer_t* mixer_;
};

TMixerControl::TMixerControl(int iIndex) {
    const std::vector<std::string> devices = MixerDevices();
    if (devices.empty()) {
        // mixer_ stays null, and the other methods check for that.
        return;
    }
    if (iIndex < 0 || iIndex >= static_cast<int>(devices.size())) {
        DebugLog(Format("Mixer %d does not exist; mixer 0 is used instead.", iIndex));
        iIndex = 0;
    }
    auto mixer = std::make_unique<TAlsaMixer>(devices[static_cast<std::size_t>(iIndex)]);
    // Kept only when it opened, so a non-null mixer_ means a usable handle. If the chosen device
    // fails, no other one is tried.
    if (mixer->Open()) {
        mixer_ = std::move(mixer);
    }
}

// Defined here, where TAlsaMixer is a complete type that can be deleted.
TMixerControl::~TMixerControl() = default;

std::string TMixerControl::GetProductName() {
    return mixer_ ? mixer_->ProductName() : std::string();
}

std::string TMixerControl::DestinationName(int iDestination) {
    return Translate(iDestination == 0 ? "Playback" : "Capture");
}

std::vector<std::string> TMixerControl::GetSourceNames(int iDestination) {
    std::vector<std::string> names;
    if (!mixer_ || iDestination < 0 || iDestination > 1) {
        return names;
    }
    for (snd_mixer_elem_t* e : mixer_->Lines(iDestination == 0 ? dPlayback : dCapture)) {
        names.push_back(snd_mixer_selem_get_name(e));
    }
    return names;
}

int TMixerControl::GetDestinationCount() {
    // An open mixer reports both directions, even if one of them has no lines.
    return mixer_ ? 2 : 0;
}

void TMixerControl::Mute(int iDestination, int iConnection) {
    SetSwitch(iDestination, iConnection, false);
}

void TMixerControl::Unmute(int iDestination, int iConnection) {
    SetSwitch(iDestination, iConnection, true);
}

// ALSA's switch is on while the line sounds: muting switches it off.
void TMixerControl::SetSwitch(int iDestination, int iConnection, bool on) {
    TDirection d{};
    // When an element is returned, Line has also set d, which selects the matching ALSA functions
    // below.
    snd_mixer_elem_t* e = mixer_ ? mixer_->Line(iDestination, iConnection, d) : nullptr;
    if (e && d == dPlayback && snd_mixer_selem_has_playback_switch(e)) {
        // Sets every channel of the line. A line without a switch is left alone; its volume is not
        // lowered instead.
        snd_mixer_selem_set_playback_switch_all(e, on ? 1 : 0);
    } else if (e && d == dCapture && snd_mixer_selem_has_capture_switch(e)) {
        snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0);
    }
}

bool TMixerControl::IsMuted(int iDestination, int iConnection) {
    TDirection d{};
    snd_mixer_elem_t* e = mixer_ ? mixer_->Line(iDestination, iConnection, d) : nullptr;
    // Starts as on, so a line that is missing or has no switch counts as not muted.
    int on = 1;
    if (e && d == dPlayback && snd_mixer_selem_has_playback_switch(e)) {
        // Reads the front left channel alone, which stands for the line because SetSwitch sets all
        // channels alike.
        snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    } else if (e && d == dCapture && snd_mixer_selem_has_capture_switch(e)) {
        snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    }
    return on == 0;
}

void TMixerControl::GetVolume(int iDestination, int iConnection, int& oLeft, int& oRight) {
    // -1 on both sides tells the caller that there is no volume to read.
    oLeft = -1;
    oRight = -1;
    TDirection d{};
    snd_mixer_elem_t* e = mixer_ ? mixer_->Line(iDestination, iConnection, d) : nullptr;
    long left = -1;
    long right = -1;
    if (e && d == dPlayback && snd_mixer_selem_has_playback_volume(e)) {
        snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &left);
        // A mono line reports its one value on both sides. Values are in the element's own raw
        // range, not percent.
        right = left;
        if (!snd_mixer_selem_is_playback_mono(e)) {
            snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, &right);
        }
    } else if (e && d == dCapture && snd_mixer_selem_has_capture_volume(e)) {
        snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &left);
        right = left;
        if (!snd_mixer_selem_is_capture_mono(e)) {
            snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, &right);
        }
    } else {
        return;
    }
    oLeft = static_cast<int>(left);
    oRight = static_cast<int>(right);
}

void TMixerControl::SetVolume(int iDestination, int iConnection, int iLeft, int iRight) {
    TDirection d{};
    snd_mixer_elem_t* e = mixer_ ? mixer_->Line(iDestination, iConnection, d) : nullptr;
    if (e && d == dPlayback && snd_mixer_selem_has_playback_volume(e)) {
        if (snd_mixer_selem_is_playback_mono(e)) {
            // A mono line takes iLeft and ignores iRight. The values are raw units, as GetVolume
            // returns them.
            snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_MONO, iLeft);
        } else {
            snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, iLeft);
            snd_mixer_selem_set_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, iRight);
        }
    } else if (e && d == dCapture && snd_mixer_selem_has_capture_volume(e)) {
        if (snd_mixer_selem_is_capture_mono(e)) {
            snd_mixer_selem_set_capture_volume(e, SND_MIXER_SCHN_MONO, iLeft);
        } else {
            snd_mixer_selem_set_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, iLeft);
            snd_mixer_selem_set_capture_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, iRight);
        }
    }
}

} // namespace ondavera
