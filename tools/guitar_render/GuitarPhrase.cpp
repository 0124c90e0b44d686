// guitar-phrase OUT.mid OUT-notes.tsv: writes a short steel-guitar phrase (single notes, then chords) as a Standard
// MIDI File, and the notes it holds as onset, offset and key, one a line, for comparing against what a tracker hears.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
    struct PhraseNote
    {
        double onset;
        double length;
        int key;
        int velocity;
    };

    std::vector<PhraseNote> Phrase()
    {
        std::vector<PhraseNote> notes;
        double t = 0.25;
        // Open strings, low to high, then a scale run on the G and B strings.
        for (int key : { 40, 45, 50, 55, 59, 64 })
        {
            notes.push_back ({ t, 0.45, key, 96 });
            t += 0.5;
        }
        for (int key : { 55, 57, 59, 60, 62, 64, 62, 60 })
        {
            notes.push_back ({ t, 0.22, key, 100 });
            t += 0.25;
        }
        t += 0.25;
        // E minor, C major and G major chords, strummed low to high.
        for (const auto& chord : { std::vector<int> { 40, 47, 52, 55, 59, 64 }, std::vector<int> { 48, 52, 55, 60, 64 },
                                   std::vector<int> { 43, 47, 50, 55, 59, 67 } })
        {
            double strum = 0.0;
            for (int key : chord)
            {
                notes.push_back ({ t + strum, 1.1 - strum, key, 90 });
                strum += 0.02;
            }
            t += 1.25;
        }
        return notes;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: guitar-phrase OUT.mid OUT-notes.tsv" << std::endl;
        return 2;
    }

    constexpr int ticksPerQuarter = 960;
    constexpr double ticksPerSecond = ticksPerQuarter * 2.0; // 120 beats a minute

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::programChange (1, 25)); // steel-string acoustic guitar
    juce::String noteText;
    for (const auto& note : Phrase())
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note.key, (juce::uint8) note.velocity), note.onset * ticksPerSecond);
        track.addEvent (juce::MidiMessage::noteOff (1, note.key), (note.onset + note.length) * ticksPerSecond);
        noteText << juce::String (note.onset, 6) << "\t" << juce::String (note.onset + note.length, 6) << "\t" << note.key
                 << "\n";
    }
    track.sort();
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);

    const juce::File midiFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    midiFile.deleteFile();
    juce::FileOutputStream stream (midiFile);
    if (! stream.openedOk() || ! file.writeTo (stream))
    {
        std::cerr << "guitar-phrase: cannot write " << argv[1] << std::endl;
        return 1;
    }
    if (! juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).replaceWithText (noteText))
    {
        std::cerr << "guitar-phrase: cannot write " << argv[2] << std::endl;
        return 1;
    }
    return 0;
}
