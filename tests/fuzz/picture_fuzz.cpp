// libFuzzer target: item pictures, their headers and their decoding at a drawn size. The
// first byte picks the format and the size drawn.
#include "playlist/items/item_picture.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace ondavera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string extension = data[0] & 1 ? "jpg" : "png";
    const int side = 1 + (data[0] >> 1) * 4;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    int width = 0;
    int height = 0;
    const bool known = ProbePicture(bytes, extension, width, height);
    auto image = DecodePicture(bytes, extension, side, side);
    if (image) {
        if (!known || image->Width > side || image->Height > side || image->Width > width ||
            image->Pixels.size() != static_cast<std::size_t>(image->Width) * image->Height * 4) {
            __builtin_trap();
        }
    }
    return 0;
}
