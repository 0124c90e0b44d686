// Scripted notes through the "Reed" node on each of its instruments, rendered by one version of the voices and
// compared with another's render note by note (scripts/bench-instruments.sh --family winds): pitch and partial levels
// of every held note.

#include "instruments/reeds/ReedModule.h"

#include "bench/support/NodeRenderComparison.h"

namespace
{
    std::vector<node_render::Case> Cases()
    {
        using node_render::Make, node_render::Phrase, node_render::Chord;
        // The knob's rows: bassoon, English horn, oboe, clarinet in Bb, bass clarinet, clarinet in Eb.
        const auto row = [] (int32_t r) { return std::pair { (int32_t) ReedModule::instrument, (float) r / 5.0f }; };
        const std::pair<int32_t, float> solo { ReedModule::polyphony, 0.0f };
        const std::pair<int32_t, float> straight { ReedModule::vibrato, 0.0f };
        return {
            Make ("bassoon", 48000, { row (0), solo }, Phrase ({ 29, 41, 53, 62 }, 1.6)),
            Make ("english-horn", 48000, { row (1), solo }, Phrase ({ 55, 64, 72 }, 1.6)),
            Make ("oboe", 48000, { row (2), solo }, Phrase ({ 62, 74, 84 }, 1.6)),
            Make ("oboe-straight", 48000, { row (2), solo, straight }, Phrase ({ 69 }, 1.6)),
            Make ("clarinet", 48000, { row (3), solo }, Phrase ({ 52, 60, 71, 81 }, 1.6)),
            Make ("clarinet-44k", 44100, { row (3), solo }, Phrase ({ 55, 67 }, 1.6)),
            Make ("bass-clarinet", 48000, { row (4), solo }, Phrase ({ 36, 46, 58 }, 1.6)),
            Make ("eb-clarinet", 48000, { row (5), solo }, Phrase ({ 60, 72, 86 }, 1.6)),
            Make ("eight-clarinets", 48000, { row (3) }, Chord ({ 55, 57, 59, 61, 63, 65, 67, 69 }, 2.0)),
        };
    }
}

int main (int argc, char** argv)
{
    return node_render::Main (argc, argv, Cases(), node_render::Render<ReedProcessor>);
}
