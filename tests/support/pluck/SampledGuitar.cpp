/*
 * Has the external fluidsynth program play a phrase from a sound font and returns it in mono with
 * its ground truth. Each rendering goes through a temporary MIDI file and a temporary WAV file.
 * Render does this twice, once for the phrase and once for its distinct keys played alone, because
 * overlapping notes would hide how long each attack takes to be heard. If either pass fails, the
 * result is empty and error says why; Installed tells beforehand whether the program and the sound
 * font are there.
 */
#include "tests/support/pluck/SampledGuitar.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int kTicksPerQuarter = 960;
    // At 120 beats a minute.
    constexpr double kTicksPerSecond = kTicksPerQuarter * 2.0;
    // Applies to each run of the program, so one call to Render may wait for two such periods.
    constexpr int kRenderTimeoutMs = 60000;
    // Pitch-wheel steps while a note bends, and the wheel's range in the General MIDI default.
    constexpr double kBendStepSeconds = 0.005;
    constexpr double kWheelSemitones = 2.0;
    // Lone notes rendered to time their attacks.
    constexpr double kSoloSpacingSeconds = 1.0;

    // Converts a bend to the 14-bit wheel value, with 8192 as the centre: 1 semitone up gives
    // 12288, 2 up give 16383 and 2 down give 1. Wider bends are held at the ends of the range.
    int WheelPosition (double semitones)
    {
        return juce::jlimit (0, 16383, static_cast<int> (std::lround (8192.0 + semitones / kWheelSemitones * 8191.0)));
    }

    juce::String FindFluidsynth()
    {
        // The first folder that has the program wins; an empty string means that neither does.
        for (const auto* folder : { "/usr/bin", "/usr/local/bin" })
        {
            const juce::File program (juce::String (folder) + "/fluidsynth");
            if (program.existsAsFile())
                return program.getFullPathName();
        }
        return {};
    }

    bool WriteMidi (const std::vector<SampledGuitar::PhraseNote>& phrase, int program, const juce::File& file)
    {
        // No tempo event is written, and a MIDI file without one plays at 120 beats a minute,
        // which is what kTicksPerSecond assumes. An onset of 0.25 s becomes tick 480.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::programChange (1, program));
        for (const auto& note : phrase)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, note.key, static_cast<juce::uint8> (note.velocity)),
                            note.onset * kTicksPerSecond);
            track.addEvent (juce::MidiMessage::noteOff (1, note.key), (note.onset + note.duration) * kTicksPerSecond);
            if (note.bendSemitones == 0.0)
                continue;
            // Runs one step past the end of the bend, so that rounding in the repeated addition
            // cannot drop the final position; PitchAt holds the full bend there.
            for (double t = note.bendDelay; t <= note.bendDelay + note.bendSeconds + kBendStepSeconds; t += kBendStepSeconds)
                track.addEvent (juce::MidiMessage::pitchWheel (1, WheelPosition (SampledGuitar::PitchAt (note, t) - note.key)),
                                (note.onset + t) * kTicksPerSecond);
            // The wheel acts on the whole channel and keeps its position, so without this return
            // to the centre the next note would start out of tune. A note sounding together with a
            // bent one is bent along with it.
            track.addEvent (juce::MidiMessage::pitchWheel (1, WheelPosition (0.0)), (note.onset + note.duration) * kTicksPerSecond);
        }
        track.sort();
        track.updateMatchedPairs();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (kTicksPerQuarter);
        midi.addTrack (track);
        // The stream would otherwise continue at the end of an existing file, leaving old bytes in
        // front of the MIDI header.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        return stream.openedOk() && midi.writeTo (stream);
    }

    std::optional<std::vector<float>> RenderMono (const std::vector<SampledGuitar::PhraseNote>& phrase, int program,
                                                  int sampleRate, std::string& error)
    {
        const auto fluidsynth = FindFluidsynth();
        const juce::File soundFont (SampledGuitar::SoundFontPath());
        if (! SampledGuitar::Installed())
        {
            error = "fluidsynth or the sound font " + std::string (SampledGuitar::SoundFontPath()) + " is not installed";
            return std::nullopt;
        }

        // Both files are deleted when these objects go out of scope, on each return path, so they
        // have to outlive the program's run and the reader below.
        const juce::TemporaryFile midiFile (".mid");
        const juce::TemporaryFile wavFile (".wav");
        if (! WriteMidi (phrase, program, midiFile.getFile()))
        {
            error = "cannot write " + midiFile.getFile().getFullPathName().toStdString();
            return std::nullopt;
        }

        // Arguments go straight to the program, no shell in between.
        juce::StringArray command { fluidsynth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "1.0", "-r",
                                    juce::String (sampleRate), "-T", "wav", "-F",
                                    wavFile.getFile().getFullPathName(), soundFont.getFullPathName(),
                                    midiFile.getFile().getFullPathName() };
        juce::ChildProcess process;
        // The 0 asks for none of the program's output, so there is no pipe to be read while
        // waiting. Failing to start, running out of time and a non-zero exit code are all treated
        // alike.
        if (! process.start (command, 0) || ! process.waitForProcessToFinish (kRenderTimeoutMs)
            || process.getExitCode() != 0)
        {
            // After a timeout the program is still running and has to be stopped.
            process.kill();
            error = "fluidsynth failed to render the phrase";
            return std::nullopt;
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wavFile.getFile()));
        // Onsets are turned into sample positions with sampleRate, so a recording at another rate
        // would put every measured time off.
        if (reader == nullptr || reader->numChannels < 1 || static_cast<int> (reader->sampleRate) != sampleRate)
        {
            error = "fluidsynth wrote no readable recording";
            return std::nullopt;
        }
        const auto length = static_cast<int> (reader->lengthInSamples);
        const auto channels = static_cast<int> (reader->numChannels);
        juce::AudioBuffer<float> buffer (channels, length);
        reader->read (&buffer, 0, length, 0, true, true);

        std::vector<float> mono (static_cast<size_t> (length), 0.0f);
        // Averages the channels instead of adding them, so the sum cannot exceed the loudest
        // channel: 0.4 and 0.2 give 0.3.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                mono[static_cast<size_t> (i)] += buffer.getSample (c, i) / static_cast<float> (channels);
        return mono;
    }

    // Seconds from a lone note's onset until its level, in millisecond frames, first reaches a tenth (-20 dB) of the
    // peak it reaches within its first 300 ms.
    double AttackLag (const std::vector<float>& samples, double onset, int sampleRate)
    {
        // Rounded down to whole samples: 44 at 44.1 kHz, a little under a millisecond. The lag is
        // therefore worked out from the frame's real length at the end.
        const auto frame = static_cast<size_t> (sampleRate / 1000);
        const auto first = static_cast<size_t> (std::llround (onset * sampleRate));
        std::vector<float> levels;
        for (size_t start = first; start + frame <= samples.size() && levels.size() < 300; start += frame)
        {
            float level = 0.0f;
            for (size_t i = start; i < start + frame; ++i)
                level = std::max (level, std::abs (samples[i]));
            levels.push_back (level);
        }
        // No whole frame fits after the onset, so there is nothing to measure and the note counts
        // as heard at once.
        if (levels.empty())
            return 0.0;
        const float peak = *std::max_element (levels.begin(), levels.end());
        // The peak frame itself passes the test, so a frame is found whenever there are levels.
        // With a peak of 0.5 the threshold is 0.05; if frame 12 is the first to reach it at 48
        // kHz, the lag is 12 ms. Pure silence gives 0.
        const auto heard = std::find_if (levels.begin(), levels.end(), [peak] (float level) { return level >= 0.1f * peak; });
        return static_cast<double> (heard - levels.begin()) * static_cast<double> (frame) / sampleRate;
    }
}

namespace SampledGuitar
{
    double PitchAt (const PhraseNote& note, double secondsIntoNote)
    {
        double pitch = note.key;
        // The bend rises in a straight line and then holds: key 64 bent by -2 semitones is at 63
        // halfway through. WriteMidi takes its wheel positions from here, so the audio follows the
        // same curve.
        if (note.bendSemitones != 0.0 && secondsIntoNote > note.bendDelay)
            pitch += note.bendSemitones * std::min (1.0, (secondsIntoNote - note.bendDelay) / note.bendSeconds);
        return pitch;
    }

    const char* SoundFontPath()
    {
        return "/usr/share/sounds/sf2/TimGM6mb.sf2";
    }

    bool Installed()
    {
        return FindFluidsynth().isNotEmpty() && juce::File (SoundFontPath()).existsAsFile();
    }

    std::optional<Recording> Render (const std::vector<PhraseNote>& phrase, int program, int sampleRate,
                                     std::string& error)
    {
        auto mono = RenderMono (phrase, program, sampleRate, error);
        if (! mono)
            return std::nullopt;

        // Each key alone, to find how long its sampled attack takes to be heard.
        std::vector<PhraseNote> solo;
        // Keeps the first note of each key, with its velocity, and starts the solos a second
        // apart: the third distinct key sounds from 2.0 to 2.5 s, leaving half a second to fade
        // before the next.
        for (const auto& note : phrase)
            if (std::none_of (solo.begin(), solo.end(), [&] (const PhraseNote& s) { return s.key == note.key; }))
                solo.push_back ({ kSoloSpacingSeconds * static_cast<double> (solo.size()), 0.5, note.key, note.velocity });
        const auto alone = RenderMono (solo, program, sampleRate, error);
        if (! alone)
            return std::nullopt;

        Recording recording;
        recording.sampleRate = sampleRate;
        recording.mono = std::move (*mono);
        for (const auto& note : phrase)
        {
            // The search always succeeds, since solo was built from the keys of this same phrase.
            // Repeats of a key share one measured lag, even if their velocities differ.
            const auto& heard = *std::find_if (solo.begin(), solo.end(), [&] (const PhraseNote& s) { return s.key == note.key; });
            // The scheduled onset and the moment the note is heard are stored separately: an onset
            // of 1.2 s with a lag of 12 ms is heard at 1.212 s. Bent notes carry no exact pitch.
            recording.truth.push_back ({ note.onset, note.onset + note.duration, note.key,
                                         note.bendSemitones != 0.0 ? std::nullopt : std::optional<double> (note.key),
                                         note.onset + AttackLag (*alone, heard.onset, sampleRate) });
        }
        return recording;
    }
}
