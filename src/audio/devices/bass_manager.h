#pragma once

#include "audio/devices/bass_types.h"
#include "audio/layer/engine.h"
#include "audio/layer/output_device.h"
#include "audio/layer/record_input.h"
#include "core/object/interface.h"
#include "core/object/interface_id.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

class IInstanceData;
class IStrings;

// The single owner of the sound devices and their shared mixers. Every user of a device opens it
// here by reference count and gives it back when done; any thread.
class IBassManager : public virtual IInterface {
public:
    // The output names, each with device shl 16 + speaker pair as its data.
    virtual Ref<IStrings> GetDeviceNames() = 0;
    virtual TBassDeviceOptions GetDeviceOptions(int iDevice) = 0;
    virtual int GetSampleRate(int iDevice) = 0;
    virtual void InitDevice(int iDevice, std::uint32_t iFlags) = 0;
    virtual void ReleaseDevice(int iDevice) = 0;
    // The shared mixer of a device and speaker pair, reference counted.
    virtual oa::MixerPtr CreateMixer(int iDevice, int iPair) = 0;
    virtual void ReleaseMixer(int iDevice, int iPair) = 0;

    // The audio layer behind the devices.
    virtual oa::Engine& GetEngine() = 0;
    // The full-width mixer of an open device, where sources that play directly on it are mixed;
    // empty while the device is not open (and for device 0, which only decodes).
    virtual oa::MixerPtr GetDeviceMixer(int iDevice) = 0;
    // The output of an open device; null while it is not open. Valid while the caller holds the
    // device open.
    virtual oa::OutputDevice* GetOutput(int iDevice) = 0;
    // The record devices, numbered from 0.
    virtual std::vector<std::string> GetRecordDeviceNames() = 0;
    // Opens record device `iDevice` at `iFormat`, not yet started; its stream plays what it
    // records.
    virtual oa::Result<std::unique_ptr<oa::RecordInput>> OpenRecord(int iDevice, oa::Format iFormat) = 0;
    // Calls `iLost` (on a watcher thread, without any model lock) when the output of `iDevice`
    // goes away; it must only post. None runs once RemoveDeviceListener has returned.
    virtual int AddDeviceListener(int iDevice, std::function<void()> iLost) = 0;
    virtual void RemoveDeviceListener(int iListener) = 0;
    // Another module's output went away: logs it as an error and tells its listeners. Keys of
    // other modules' devices are below 0 (AsioDeviceKey).
    virtual void DeviceLost(int iDevice, const std::string& iName) = 0;
    // When `iDevice` is the null output standing in for sound devices that are not there, says
    // so as a warning in the system log (and so in the status bar), once for each `iUser`,
    // naming it and `iAsked`, the output it asked for. True when it said so now.
    virtual bool NoticeNullOutput(int iDevice, const std::string& iUser, const std::string& iAsked) = 0;
};
ONDAVERA_INTERFACE(IBassManager, "{2805BD70-D4BC-4089-8FD3-8B3365C55DC7}")

// The listener key of ASIO device `iDevice`.
constexpr int AsioDeviceKey(int iDevice) {
    return -1 - iDevice;
}

// The first client of the instance that is a manager; "BassManager module not found" without one.
Ref<IBassManager> GetBassManager(IInstanceData* iInstance);

} // namespace ondavera
