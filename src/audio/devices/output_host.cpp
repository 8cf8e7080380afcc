#include "audio/devices/output_host.h"

#include "audio/layer/capture_output.h"
#include "audio/layer/null_output.h"

#include <cstdlib>
#include <string_view>

namespace ondavera {

std::vector<THostDevice> TNullOutputHost::Devices() {
    return {THostDevice{"Null output", 2}};
}

oa::Result<std::unique_ptr<oa::OutputDevice>> TNullOutputHost::Open(oa::Engine& engine, int device, int rate,
                                                                    int channels) {
    if (device != 1) {
        return {oa::Err::Device};
    }
    oa::NullConfig config;
    config.format = oa::Format{rate, channels};
    auto output = oa::NullOutput::create(engine, config);
    if (!output) {
        return {output.error(), output.detail()};
    }
    if (const oa::Err err = (*output)->start(); err != oa::Err::Ok) {
        return {err};
    }
    return std::unique_ptr<oa::OutputDevice>(std::move(*output));
}

std::vector<THostDevice> TCaptureOutputHost::Devices() {
    return {THostDevice{"Capture output", 2}};
}

oa::Result<std::unique_ptr<oa::OutputDevice>> TCaptureOutputHost::Open(oa::Engine& engine, int device, int rate,
                                                                       int channels) {
    if (device != 1) {
        return {oa::Err::Device};
    }
    oa::CaptureConfig config;
    config.format = oa::Format{rate, channels};
    if (!folder_.empty()) {
        config.sink = oa::CaptureConfig::Sink::WavFile;
        config.wavPath = folder_ / ("device" + std::to_string(device) + ".wav");
    }
    auto output = oa::CaptureOutput::create(engine, config);
    if (!output) {
        return {output.error(), output.detail()};
    }
    if (!folder_.empty()) {
        if (const oa::Err err = (*output)->start(); err != oa::Err::Ok) {
            return {err};
        }
    }
    return std::unique_ptr<oa::OutputDevice>(std::move(*output));
}

std::unique_ptr<TOutputHost> CreateOutputHostFromEnvironment() {
    const char* value = std::getenv("ONDAVERA_AUDIO");
    const std::string_view setting = value ? value : "";
    if (setting == "capture") {
        return std::make_unique<TCaptureOutputHost>();
    }
    if (setting.substr(0, 8) == "capture:") {
        return std::make_unique<TCaptureOutputHost>(std::filesystem::path(setting.substr(8)));
    }
    return std::make_unique<TNullOutputHost>();
}

} // namespace ondavera
