// hex-example write FOLDER: writes the six-string example, six-strings.wav (48 kHz, eight channels as a hexaphonic
// pickup delivers them: strings 0 to 5, then two silent channels; the loudest peaks at -6 dBFS) and six-strings.tsv (the notes played): each open
// string plucked on its own, low E first, 1.2 s apart.
// hex-example pitches IN.wav OUT.wav [SEMITONES]: for each string, the fundamental of its channel in IN.wav and of
// OUT.wav's first channel (the plug-in's mix) while that string sounds alone, with the change in cents; OUT.wav's
// fundamental is looked for near the open string moved by the expected shift (0 unless given).
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>

namespace
{
    constexpr int exampleRate = 48000;
    constexpr double firstOnset = 0.25;
    constexpr double spacing = 1.2;
    // Long enough for the low E's fundamental to stand out, short enough to end before the next string starts.
    constexpr int window = 16384;
    constexpr double windowDelay = 0.2;

    double OpenStringHz (int string)
    {
        return 440.0 * std::pow (2.0, (PluckedGuitar::kStandardTuning[(size_t) string] - 69) / 12.0);
    }

    int Write (const juce::File& folder)
    {
        if (! folder.createDirectory())
        {
            std::cerr << "hex-example: cannot create " << folder.getFullPathName() << std::endl;
            return 1;
        }
        PluckedGuitar guitar (exampleRate, 11);
        for (int string = 0; string < PluckedGuitar::kStrings; ++string)
        {
            PluckedNote note;
            note.onset = firstOnset + spacing * string;
            note.duration = 1.0;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[(size_t) string];
            guitar.Add (note);
        }
        auto recording = guitar.Play (firstOnset + spacing * PluckedGuitar::kStrings + 0.5);
        // The string model's level is its own: the loudest string peaks at -6 dBFS.
        float peak = 0.0f;
        for (const auto& string : recording.strings)
            peak = std::max (peak, (float) AudioMeasurement::Peak (string.data(), (int) string.size()));
        const std::vector<float> silence (recording.mono.size(), 0.0f);
        std::vector<const float*> channels;
        for (auto& string : recording.strings)
        {
            for (auto& x : string)
                x *= 0.5f / peak;
            channels.push_back (string.data());
        }
        channels.push_back (silence.data());
        channels.push_back (silence.data());
        if (! WriteFixtureRecording (folder, "six-strings", channels, (int) recording.mono.size(), exampleRate,
                                     recording.truth))
        {
            std::cerr << "hex-example: cannot write into " << folder.getFullPathName() << std::endl;
            return 1;
        }
        std::cout << folder.getChildFile ("six-strings.wav").getFullPathName() << std::endl;
        return 0;
    }

    std::unique_ptr<juce::AudioBuffer<float>> Read (const juce::File& file, double& rate)
    {
        auto stream = file.createInputStream();
        if (stream == nullptr)
            return nullptr;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > 100 * 192000)
            return nullptr;
        auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (buffer.get(), 0, buffer->getNumSamples(), 0, true, true))
            return nullptr;
        rate = reader->sampleRate;
        return buffer;
    }

    // The fundamental near the open string's moved by shift semitones, in the window after the string's onset; 0 when
    // the file ends first.
    double Fundamental (const juce::AudioBuffer<float>& audio, int channel, double rate, int string, double shift)
    {
        const auto start = (int) std::lround ((firstOnset + spacing * string + windowDelay) * rate);
        if (channel >= audio.getNumChannels() || start + window > audio.getNumSamples())
            return 0.0;
        const double open = OpenStringHz (string) * std::exp2 (shift / 12.0);
        return AudioMeasurement::PeakFrequency (audio.getReadPointer (channel, start), window, rate, 0.7 * open,
                                                1.3 * open);
    }

    int Pitches (const juce::File& before, const juce::File& after, double shift)
    {
        double inRate = 0.0, outRate = 0.0;
        const auto in = Read (before, inRate);
        const auto out = Read (after, outRate);
        if (in == nullptr || out == nullptr)
        {
            std::cerr << "hex-example: cannot read " << (in == nullptr ? before : after).getFullPathName() << std::endl;
            return 1;
        }
        for (int string = 0; string < PluckedGuitar::kStrings; ++string)
        {
            const double f0 = Fundamental (*in, string, inRate, string, 0.0);
            const double f1 = Fundamental (*out, 0, outRate, string, shift);
            const double cents = f0 > 0.0 && f1 > 0.0 ? 1200.0 * std::log2 (f1 / f0) : 0.0;
            std::printf ("string %d: f0 before %7.2f Hz, after %7.2f Hz (%+6.1f cents)\n", string, f0, f1, cents);
        }
        return 0;
    }
}

int main (int argc, char** argv)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    if (argc == 3 && std::string (argv[1]) == "write")
        return Write (here.getChildFile (argv[2]));
    if ((argc == 4 || argc == 5) && std::string (argv[1]) == "pitches")
        return Pitches (here.getChildFile (argv[2]), here.getChildFile (argv[3]), argc == 5 ? std::atof (argv[4]) : 0.0);
    std::cerr << "usage: hex-example write FOLDER | hex-example pitches IN.wav OUT.wav [SEMITONES]" << std::endl;
    return 2;
}
