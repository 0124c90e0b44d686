#include "trackers/modules/QuilletReceiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A run of datagrams, each a little-endian 16-bit length and its bytes, received one a block; every datagram is
// copied into a buffer of exactly its size so that a read past its end is caught.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    QuilletReceiver receiver;
    AudioBlock block (AudioBlock::none, 128);
    size_t at = 0;
    while (at + 2 <= size)
    {
        const size_t length = std::min<size_t> ((size_t) data[at] | ((size_t) data[at + 1] << 8), size - at - 2);
        const std::vector<uint8_t> datagram (data + at + 2, data + at + 2 + length);
        at += 2 + length;
        receiver.Receive (datagram.data(), (int32_t) datagram.size(), 1000);
        receiver.PlayAudio (block);
        receiver.EndBlock();
        const SkelmorFrame& frame = receiver.Frame();
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.voices[i].string < -1 || frame.voices[i].string > 5 || frame.voices[i].key < 2)
                __builtin_trap();
    }
    return 0;
}
