// Scripted notes through the "Sax" node on each of its saxophones, rendered by one version of the voices and compared
// with another's render note by note (scripts/bench-instruments.sh --family winds): pitch and partial levels of every
// held note.

#include "instruments/reeds/SaxModule.h"

#include "bench/support/NodeRenderComparison.h"

namespace
{
    std::vector<node_render::Case> Cases()
    {
        using node_render::Make, node_render::Phrase, node_render::Chord;
        // The knob's rows: baritone, tenor, alto, soprano.
        const auto row = [] (int32_t r) { return std::pair { (int32_t) SaxModule::instrument, (float) r / 3.0f }; };
        const std::pair<int32_t, float> solo { SaxModule::polyphony, 0.0f };
        return {
            Make ("baritone", 48000, { row (0), solo }, Phrase ({ 38, 50, 62 }, 1.6)),
            Make ("tenor", 48000, { row (1), solo }, Phrase ({ 46, 57, 69 }, 1.6)),
            Make ("tenor-44k", 44100, { row (1), solo }, Phrase ({ 52, 64 }, 1.6)),
            Make ("alto", 48000, { row (2), solo }, Phrase ({ 51, 63, 75 }, 1.6)),
            Make ("soprano", 48000, { row (3), solo }, Phrase ({ 58, 70, 82 }, 1.6)),
            Make ("eight-tenors", 48000, { row (1) }, Chord ({ 45, 47, 49, 51, 53, 55, 57, 59 }, 2.0)),
        };
    }
}

int main (int argc, char** argv)
{
    return node_render::Main (argc, argv, Cases(), node_render::Render<SaxProcessor>);
}
