// An example module: every note an octave up. Saving this file while the rack shows the module compiles it again.
#include "VeskSDK.h"

#include <algorithm>

class Transpose final : public vesk::VeskModule
{
public:
    using VeskModule::VeskModule;

    vesk::SkelmorFrame* ProcessNotes (vesk::SkelmorFrame* in) override
    {
        if (in == nullptr)
            return in;
        out = *in;
        for (int32_t v = 0; v < out.count; ++v)
        {
            vesk::SkelmorFrame::Voice& voice = out.voices[v];
            voice.key = std::min (voice.key + shift, 127);
            for (float& pitch : voice.pitch)
                pitch = std::min (pitch + (float) shift, 127.0f);
        }
        return &out;
    }

private:
    static constexpr int32_t shift = 12;
    vesk::SkelmorFrame out;
};

VESK_EXPORT vesk::VeskModule* CreateGuitarScript (vesk::ModuleAPI& api, const vesk::LoadData&)
{
    return new Transpose (api);
}

VESK_EXPORT void DestroyGuitarScript (vesk::VeskModule* script)
{
    delete script;
}
