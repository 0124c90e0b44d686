// Scripted notes through the "Bow Section" node, rendered by one version of the model and compared with another's
// render note by note (scripts/bench-instruments.sh): pitch and partial levels of every held note.

#include "instruments/bow/BowModule.h"

#include "bench/support/NodeRenderComparison.h"

namespace
{
    // Each case gives a name, a sample rate, the knobs to set and the notes to play. The solo
    // cases set players to 0, and one cello case runs at 44.1 kHz while the others run at 48 kHz.
    // The mixed quartet sets no knobs, and its three notes share the same start and length, so
    // they sound as a chord.
    std::vector<node_render::Case> Cases()
    {
        using node_render::Make, node_render::Phrase;
        using K = BowModule::Knob;
        // Positions of the lineup knob, a quarter apart.
        const float cellos = 0.25f, violas = 0.5f, violins = 0.75f, basses = 0.0f;
        // A knob position, on a different scale from BowNoteControls, where the player benchmark
        // asks for a pluck with technique 2.
        const float pizzicato = 1.0f;
        return {
            Make ("solo-cello", 48000, { { K::lineup, cellos }, { K::players, 0.0f } }, Phrase ({ 36, 43, 50, 57, 64, 69 }, 1.6)),
            Make ("solo-cello-44k", 44100, { { K::lineup, cellos }, { K::players, 0.0f } }, Phrase ({ 38, 55 }, 1.6)),
            Make ("solo-viola", 48000, { { K::lineup, violas }, { K::players, 0.0f } }, Phrase ({ 48, 60, 67, 76 }, 1.6)),
            Make ("solo-violin", 48000, { { K::lineup, violins }, { K::players, 0.0f } }, Phrase ({ 55, 66, 74, 86 }, 1.6)),
            Make ("solo-bass", 48000, { { K::lineup, basses }, { K::players, 0.0f } }, Phrase ({ 28, 36, 43 }, 1.6)),
            Make ("solo-cello-pizzicato", 48000, { { K::lineup, cellos }, { K::players, 0.0f }, { K::technique, pizzicato } },
                  Phrase ({ 43, 57 }, 1.2)),
            Make ("solo-cello-harmonic", 48000, { { K::lineup, cellos }, { K::players, 0.0f }, { K::harmonicTouch, 0.25f } },
                  Phrase ({ 50 }, 1.6)),
            Make ("cello-quartet-unison", 48000, { { K::lineup, cellos }, { K::divisi, 0.0f } }, Phrase ({ 50, 45 }, 1.6)),
            Make ("mixed-quartet-divisi", 48000, {}, { { 0.0, 2.0, 36 }, { 0.0, 2.0, 48 }, { 0.0, 2.0, 67 } }),
            Make ("eight-loose-violins", 48000, { { K::lineup, violins }, { K::players, 1.0f }, { K::tightness, 0.0f } },
                  Phrase ({ 74, 62 }, 2.0)),
        };
    }
}

int main (int argc, char** argv)
{
    // The shared main receives the cases along with the function that renders this node, so a new
    // case only needs an entry in the list above.
    return node_render::Main (argc, argv, Cases(), node_render::Render<BowProcessor>);
}
