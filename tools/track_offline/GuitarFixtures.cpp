// guitar-fixtures OUT_FOLDER [--rate HZ]: writes the guitar fixtures of the tracking tests as recordings with the
// notes played, NAME.wav and NAME.tsv, for track-offline: the plucked-string phrases and the noise bed at the rate
// (48000 Hz unless given), and the sound-font phrases at the rates their baselines use when fluidsynth is installed.
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tools/track_offline/TruthNotes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <charconv>
#include <iostream>

namespace
{
    bool Write (const juce::File& folder, const std::string& name, const std::vector<float>& samples, int rate,
                const std::vector<TruthNote>& truth)
    {
        const auto wavFile = folder.getChildFile (name + ".wav");
        wavFile.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (wavFile.createOutputStream());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream == nullptr ? nullptr : wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        const float* channels[] { samples.data() };
        if (! writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size())))
            return false;
        writer.reset();
        std::cout << name << "\n";
        return folder.getChildFile (name + ".tsv").replaceWithText (FormatNoteList (truth));
    }
}

int main (int argc, char** argv)
{
    int rate = 48000;
    if (argc == 4 && std::string (argv[2]) == "--rate")
    {
        const std::string text = argv[3];
        const auto result = std::from_chars (text.data(), text.data() + text.size(), rate);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || rate < 22050 || rate > 192000)
            argc = 0;
    }
    if (argc != 2 && argc != 4)
    {
        std::cerr << "usage: guitar-fixtures OUT_FOLDER [--rate 22050..192000]" << std::endl;
        return 2;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory())
    {
        std::cerr << "guitar-fixtures: cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    const auto suffix = "-" + std::to_string (rate);
    bool written = true;
    const auto plucked = [&] (const std::string& name, const PluckedRecording& recording) {
        written = written && Write (folder, name + suffix, recording.mono, rate, recording.truth);
    };
    plucked ("pluck-open-chords", GuitarPhrases::OpenChords (rate));
    plucked ("pluck-power-chords", GuitarPhrases::PowerChords (rate));
    plucked ("pluck-ringing-arpeggios", GuitarPhrases::RingingArpeggios (rate));
    plucked ("pluck-double-stops", GuitarPhrases::Dyads (rate, false));
    plucked ("pluck-octaves", GuitarPhrases::Dyads (rate, true));
    plucked ("pluck-bends", GuitarPhrases::Bends (rate).recording);
    plucked ("pluck-vibrato", GuitarPhrases::Vibrato (rate).recording);
    plucked ("pluck-slides", GuitarPhrases::Slides (rate).recording);

    // Ten seconds of pink noise and mains hum together at -70 dBFS: nothing was played.
    auto background = NoiseBeds::PinkNoise (rate, 10.0, -73.0, 9);
    NoiseBeds::Mix (background, NoiseBeds::MainsHum (rate, 10.0, -73.0, rate % 44100 == 0 ? 50.0 : 60.0));
    written = written && Write (folder, "noise-and-hum" + suffix, background, rate, {});

    struct Sampled
    {
        const char* name;
        std::vector<SampledGuitar::PhraseNote> phrase;
        int program;
        int rate;
    };
    for (const auto& fixture : { Sampled { "gm-steel-chords-44100", GuitarPhrases::SampledChords(), SampledGuitar::kSteelGuitar, 44100 },
                                 Sampled { "gm-nylon-chords-48000", GuitarPhrases::SampledChords(), SampledGuitar::kNylonGuitar, 48000 },
                                 Sampled { "gm-clean-chords-44100", GuitarPhrases::SampledChords(), SampledGuitar::kCleanGuitar, 44100 },
                                 Sampled { "gm-steel-bends-44100", GuitarPhrases::SampledBends(), SampledGuitar::kSteelGuitar, 44100 },
                                 Sampled { "gm-clean-bends-48000", GuitarPhrases::SampledBends(), SampledGuitar::kCleanGuitar, 48000 } })
    {
        std::string error;
        const auto recording = SampledGuitar::Render (fixture.phrase, fixture.program, fixture.rate, error);
        if (! recording)
        {
            std::cerr << "guitar-fixtures: sampled fixtures left out: " << error << std::endl;
            break;
        }
        written = written && Write (folder, fixture.name, recording->mono, fixture.rate, recording->truth);
    }

    if (! written)
    {
        std::cerr << "guitar-fixtures: cannot write into " << folder.getFullPathName() << std::endl;
        return 1;
    }
    return 0;
}
