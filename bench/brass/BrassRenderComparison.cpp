// Scripted notes through the "Brass" node on each of its instruments, rendered by one version of the voices and
// compared with another's render note by note (scripts/bench-instruments.sh --family winds): pitch and partial levels
// of every held note.

#include "instruments/brass/BrassModule.h"

#include "bench/support/NodeRenderComparison.h"

namespace
{
    // Each case gives a label, a sample rate, the parameters to set and the notes. The phrase
    // cases all set polyphony to 0; the two chord cases leave that parameter alone, as their notes
    // are meant to sound together.
    std::vector<node_render::Case> Cases()
    {
        using node_render::Make, node_render::Phrase, node_render::Chord;
        // Turns an instrument index from 0 to 6 into the knob's 0 to 1 range, so the tenor
        // trombone, index 3, becomes 0.5 and the trumpet, index 6, becomes 1. A different number
        // of instruments would need a different divisor, or the labels below would no longer fit
        // what is played.
        const auto instrument = [] (int32_t i) { return std::pair { (int32_t) BrassModule::instrument, (float) i / 6.0f }; };
        const std::pair<int32_t, float> solo { BrassModule::polyphony, 0.0f };
        return {
            Make ("tenor-trombone", 48000, { instrument (3), solo }, Phrase ({ 46, 53, 58, 65 }, 1.6)),
            Make ("tenor-trombone-44k", 44100, { instrument (3), solo }, Phrase ({ 48, 62 }, 1.6)),
            Make ("tenor-trombone-vibrato", 48000, { instrument (3), solo, { BrassModule::vibrato, 0.7f } }, Phrase ({ 55 }, 2.0)),
            Make ("eight-trombones", 48000, { instrument (3) }, Chord ({ 53, 55, 57, 59, 61, 63, 65, 67 }, 2.0)),
            Make ("tuba", 48000, { instrument (0), solo }, Phrase ({ 29, 34, 41, 48 }, 1.6)),
            Make ("cimbasso", 48000, { instrument (1), solo }, Phrase ({ 33, 41, 50 }, 1.6)),
            Make ("bass-trombone", 48000, { instrument (2), solo }, Phrase ({ 29, 38, 46, 58 }, 1.6)),
            Make ("french-horn", 48000, { instrument (4), solo }, Phrase ({ 41, 53, 62, 70 }, 1.6)),
            Make ("french-horn-covered", 48000, { instrument (4), solo, { BrassModule::bellHand, 1.0f } }, Phrase ({ 57 }, 1.6)),
            Make ("flugelhorn", 48000, { instrument (5), solo }, Phrase ({ 58, 65, 74 }, 1.6)),
            Make ("trumpet", 48000, { instrument (6), solo }, Phrase ({ 58, 67, 76 }, 1.6)),
            Make ("trumpet-muted", 48000, { instrument (6), solo, { BrassModule::straightMute, 1.0f } }, Phrase ({ 70 }, 1.6)),
            Make ("mixed-chord", 48000, { instrument (3) }, Chord ({ 31, 43, 52, 60, 67, 74, 79 }, 2.0)),
        };
    }
}

int main (int argc, char** argv)
{
    // The shared driver gets the cases and a render function instantiated for the brass processor;
    // its result is the exit code of the program.
    return node_render::Main (argc, argv, Cases(), node_render::Render<BrassProcessor>);
}
