// reed-render FOLDER: a two-octave phrase (up a major scale and back, half a second a note, slurred within the run)
// on each reed instrument, one WAV file per instrument in FOLDER, for listening.

#include "instruments/reeds/ReedVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <memory>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: reed-render FOLDER\n");
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    constexpr double rate = 48000.0;
    // The index into this array and the next is also the voice's kind, so the three orders must
    // agree.
    const char* const files[6] = { "english-horn", "bassoon", "oboe", "clarinet-bb", "bass-clarinet", "clarinet-eb" };
    const int lowest[6] = { 53, 34, 60, 52, 36, 57 };
    const int steps[8] = { 0, 2, 4, 5, 7, 9, 11, 12 };
    for (uint32_t kind = 0; kind < 6; ++kind)
    {
        auto voice = std::make_unique<reeds::ReedVoice>();
        voice->Prepare (0, rate);
        voice->kind = kind;
        std::vector<int> notes;
        // Two octaves of seven steps and the top note make 15 notes; the way back adds 14 without
        // repeating the top, 29 in all. The english horn runs from 53 up to 77 and back.
        for (int octave = 0; octave < 2; ++octave)
            for (int s = 0; s < 7; ++s)
                notes.push_back (lowest[kind] + 12 * octave + steps[s]);
        notes.push_back (lowest[kind] + 24);
        // The start index is taken before the list grows, so the appended notes are not mirrored
        // again.
        for (int n = (int) notes.size() - 2; n >= 0; --n)
            notes.push_back (notes[(size_t) n]);

        // 29 notes take 14.5 s; the extra 0.6 s holds the release.
        juce::AudioBuffer<float> audio (1, (int) (rate * (0.5 * (double) notes.size() + 0.6)));
        audio.clear();
        int sample = 0;
        for (size_t n = 0; n < notes.size(); ++n)
        {
            auto& v = *voice;
            v.targetPitch = notes[n];
            // Only the first note opens the gate and sets the smoothed pitch equal to its target,
            // so there is no glide into it. Later notes change the target alone, which slurs them.
            if (n == 0)
            {
                v.smoothedPitch = notes[n];
                v.gate = v.active = true;
                v.swellRate = 1.0 / (0.02 * rate);
                v.attackStrength = 0.8;
                v.UpdateControls();
            }
            for (int i = 0; i < (int) (0.5 * rate); ++i)
                audio.setSample (0, sample++, v.RenderSample (0.0, 0.0));
        }
        voice->gate = false;
        while (sample < audio.getNumSamples())
            audio.setSample (0, sample++, voice->RenderSample (0.0, 0.0));

        const auto file = folder.getChildFile (juce::String (files[kind]) + ".wav");
        // JUCE's file stream appends to an existing file, so an old one has to go first.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        if (writer == nullptr)
            return 1;
        // The writer owns the stream only once it has been created. Released earlier, the stream
        // would leak on failure; not released, it would be deleted twice.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        std::printf ("Written: %s\n", file.getFullPathName().toRawUTF8());
    }
    return 0;
}
