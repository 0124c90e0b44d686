/*
 * Renders single plucks to WAV files and ties them together by text: an SFZ bank that names the
 * samples, and a patch that names the bank. The bank is written only after its samples, and the
 * patch only after the bank, so a failure on the way leaves the patch file as it was. An empty
 * juce::File carries the failure from one step to the next.
 */
#include "tests/support/pluck/PluckBank.h"

#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <string>

juce::File WritePluckBank (const juce::File& folder)
{
    constexpr int rate = 48000;
    const juce::File samples = folder.getChildFile ("samples");
    if (! samples.createDirectory())
        return {};
    std::string sfz = "<group> group_label=Pluck\n";
    for (const int key : { 40, 52, 64, 76 })
    {
        // A fresh guitar for each key, seeded by the key, makes a sample independent of the other
        // keys in the list.
        PluckedGuitar guitar (rate, (uint32_t) key);
        PluckedNote note;
        note.duration = 3.0;
        // The pitch is set directly, so even key 76 can stay on the default string 0.
        note.pitch = key;
        guitar.Add (note);
        const auto recording = guitar.Play (3.0);
        // The string model is not normalised; a sample beyond full scale would not load.
        float peak = 0.0f;
        for (const float x : recording.mono)
            peak = std::max (peak, std::abs (x));
        juce::AudioBuffer<float> audio (1, (int) recording.mono.size());
        // Scales the peak to 0.5: with a peak of 0.8, a sample of 0.4 becomes 0.25. The tiny lower
        // limit avoids dividing by zero on silence.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.5f * recording.mono[(size_t) i] / std::max (peak, 1e-9f));

        const std::string name = "pluck" + std::to_string (key) + ".wav";
        const juce::File file = samples.getChildFile (name);
        // A FileOutputStream continues at the end of an existing file, so an earlier sample has to
        // go first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return {};
        sfz += "<region> sample=samples/" + name + " pitch_keycenter=" + std::to_string (key) + " lovel=0 hivel=127\n";
    }
    const juce::File bank = folder.getChildFile ("plucks.sfz");
    return bank.replaceWithText (sfz) ? bank : juce::File();
}

bool WritePluckBankPatch (const juce::File& patchFile)
{
    const juce::File ownFolder = patchFile.getSiblingFile ("Plucks");
    const juce::File bank = ownFolder.createDirectory() ? WritePluckBank (ownFolder) : juce::File();
    return bank != juce::File()
           && patchFile.replaceWithText (
               "\"Plucks\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n"
               "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
               "   host 6 : Sampler\n   {\n      file : \"" + bank.getFileName()
               + "\"\n      layer0 :\n      {\n         group : \"Pluck\"\n      }\n   }\n}\n");
}
