#include "modules/scripting/RemoteLink.h"
#include "ui/render/CommandBuffer.h"

#include <cstddef>
#include <cstdint>

// A datagram as the Remote module's link reads it: every sprite of the current frame has a finite place, and every
// texture layer holds only whole draw records within the sizes the link admits.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int32_t lastFrame = 0;
    RemoteLink::Decoded decoded;
    RemoteLink::Decode (std::span (data, size), lastFrame, decoded);
    if (decoded.sprites.size() > 69)
        __builtin_trap();
    if (decoded.texture)
        for (const auto& layer : decoded.texture->layers)
        {
            const auto length = (int32_t) layer.bytes.size();
            if (length > RemoteLink::maxLayerBytes || MeasurePlaneRecords (layer.bytes.data(), length) != length)
                __builtin_trap();
        }
    return 0;
}
