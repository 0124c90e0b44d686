#pragma once

#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"

#include <string>
#include <vector>

// The phrases the tracking baselines are measured on: plucked (normalised to -6 dBFS peak over pink noise at -80 dB)
// and, for the sound font, note lists.
namespace GuitarPhrases
{
    // Strummed down, 1.2 s each: E, A, D, G, C and Am in the open position.
    PluckedRecording OpenChords (int rate);
    // Root, fifth and octave on the low strings, 0.8 s each.
    PluckedRecording PowerChords (int rate);
    // The notes of C, Am and G plucked one string at a time, 0.3 s apart, each left ringing through the chord.
    PluckedRecording RingingArpeggios (int rate);
    // Pairs on neighbouring strings (thirds, fourths, sixths), or octave shapes two strings apart, 0.7 s each.
    PluckedRecording Dyads (int rate, bool octaves);
    // Six chords of one to six notes for the sound font, 1.2 s each.
    std::vector<SampledGuitar::PhraseNote> SampledChords();

    // Single notes with moving pitch, 1.2 s apart, and the notes played (PluckedGuitar::PitchAt gives each one's
    // pitch curve).
    struct MovingPhrase
    {
        PluckedRecording recording;
        std::vector<PluckedNote> notes;
    };
    // Bends up and down by one and two semitones, 150 ms after the pluck, reached in 150 ms.
    MovingPhrase Bends (int rate);
    // Vibrato of 30 cents at 5.5 Hz.
    MovingPhrase Vibrato (int rate);
    // Slides of three to five semitones over 250 ms.
    MovingPhrase Slides (int rate);
    // Single notes for the sound font, 1.2 s apart, bent up or down by one or two semitones with the pitch wheel.
    std::vector<SampledGuitar::PhraseNote> SampledBends();

    // The known answers of a ringing string. Re-plucks: open A, D and G strings each struck again 150, 250, 350 and
    // 500 ms after the strike before, each strike a note of its own.
    PluckedRecording Replucks (int rate);
    // A low note ringing on the E, A or D string, and an octave, a major seventh or a minor ninth above it picked on a
    // higher string 0.1 to 0.3 s later; both ring together until damped.
    PluckedRecording OverARingingNote (int rate);
    // One open string ringing alone for ten seconds.
    PluckedRecording LoneString (int rate, int string);

    // A chord fixture under the name the baselines and track-offline's fixture files know it by.
    struct NamedRecording
    {
        std::string name;
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };
    // Open chords, power chords, ringing arpeggios, double stops and octaves, named "pluck-...-<rate>".
    std::vector<NamedRecording> PluckedChordFixtures (int rate);
    // Ten seconds of pink noise and mains hum (50 Hz at 44.1 kHz, else 60 Hz) together at -70 dBFS: nothing played.
    NamedRecording NoiseAndHum (int rate);
    // The sound-font chord fixtures, each with the General MIDI program and the rate its baseline uses.
    struct SampledFixture
    {
        const char* name;
        int program;
        int rate;
    };
    const std::vector<SampledFixture>& SampledChordFixtures();

    // The wider measuring corpus: every style played by several timbres, named "corpus-STYLE-TIMBRE-RATE". Styles:
    // "chromatic" (a slow chromatic scale, E2 to E5), "runs" (sixteenth notes at 100 to 160 beats a minute),
    // "legato" (hammer-ons and pull-offs: new pitches without a new pluck; plucked strings only), "melody",
    // "arpeggios" and "strums" (down and up, 10 to 30 ms across the strings).
    // Plucked strings in four timbres (bright stiff steel with pick noise, dull nylon, an electric's neck and bridge
    // pickups), each timbre at one of the two rates.
    std::vector<NamedRecording> PluckedCorpus();
    // The sound font's eight guitar programs, each at one of the two rates.
    struct SampledPhrase
    {
        std::string name;
        std::vector<SampledGuitar::PhraseNote> phrase;
        int program;
        int rate;
    };
    std::vector<SampledPhrase> SampledCorpus();
}
