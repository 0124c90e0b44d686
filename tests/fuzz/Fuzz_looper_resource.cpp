#include "modules/media/RedaRovozeModule.h"
#include "state/ByteBuffer.h"
#include "tests/support/CabledModuleAPI.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

// Any bytes as the looper's note resource, read into an emptied looper and written out again. Every event it keeps
// lies in the note arena with finite values, and a lane never takes more than its 20,000 entries. The looper (ten
// megabytes of arena) is built once; each input starts from an empty loop and a rewound arena.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static CabledModuleAPI api (5);
    static auto& looper = *new RedaRovoze::RedaRovozeModule (api);
    looper.ClearLoop();
    const auto count = (int32_t) std::min<size_t> (size, (size_t) std::numeric_limits<int32_t>::max());
    looper.ReadNoteResource (data, count);
    for (int32_t e = 0; e < looper.EventCount(); ++e)
    {
        const auto& event = looper.Event (e);
        if (event.length <= 0)
            std::abort();
        for (int32_t b = 0; b < event.length; ++b)
            if (! std::isfinite (event.pitch[b] + event.pressure[b] + event.Record (b)[11]))
                std::abort();
    }
    ByteBuffer out;
    looper.WriteNoteResource (out);
    return 0;
}
