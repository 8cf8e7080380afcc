#pragma once

#include "core/object/interface.h"
#include "core/object/interface_id.h"

#include <memory>
#include <string>
#include <vector>

namespace ondavera {

// A line of a sound card mixer: iDestination 0 is playback, 1 capture; iConnection -1 the
// destination line itself ("Master", "Capture" or the first element of that direction), 0..n-1
// the mixer elements of that direction. A line or control that does not exist does nothing:
// IsMuted answers false and GetVolume -1 for both. Volumes are the mixer's raw values.
class IMixer : public virtual IInterface {
public:
    virtual std::string GetProductName() = 0;
    virtual int GetDestinationCount() = 0;
    virtual void Mute(int iDestination, int iConnection) = 0;
    virtual void Unmute(int iDestination, int iConnection) = 0;
    virtual bool IsMuted(int iDestination, int iConnection) = 0;
    virtual void GetVolume(int iDestination, int iConnection, int& oLeft, int& oRight) = 0;
    // Leaves the mute state as it is.
    virtual void SetVolume(int iDestination, int iConnection, int iLeft, int iRight) = 0;
};
ONDAVERA_INTERFACE(IMixer, "{0AD3C19F-C51E-4A0B-8A82-04BBFC8EA30F}")

// The mixers of the system, in index order: each sound card, then the named controls
// "default" and "pulse" where they open. Names are ALSA control device names.
std::vector<std::string> MixerDevices();

// One mixer, open for the object's life. An index outside the mixers opens mixer 0 (with a
// warning in the debug log); with no mixer at all every line is missing.
class TMixerControl final : public TInterfacedObject, public virtual IMixer {
public:
    explicit TMixerControl(int iIndex);
    ~TMixerControl() override;

    std::string GetProductName() override;
    int GetDestinationCount() override;
    void Mute(int iDestination, int iConnection) override;
    void Unmute(int iDestination, int iConnection) override;
    bool IsMuted(int iDestination, int iConnection) override;
    void GetVolume(int iDestination, int iConnection, int& oLeft, int& oRight) override;
    void SetVolume(int iDestination, int iConnection, int iLeft, int iRight) override;
    // What the dialogs show: the destination's name, and the names of its source lines in
    // connection order.
    static std::string DestinationName(int iDestination);
    std::vector<std::string> GetSourceNames(int iDestination);

private:
    class TAlsaMixer;
    void SetSwitch(int iDestination, int iConnection, bool on);
    std::unique_ptr<TAlsaMixer> mixer_;
};

} // namespace ondavera
