/*
 * Composes five phrases in code and has SampledGuitar render them, so that each recording comes
 * with its notes as truth. A running time in seconds passes by reference through the phrase
 * builders; each section starts where the last one left off, and the value between sections
 * becomes chordsFrom. Four recordings are one phrase on one channel, while the hex one renders six
 * phrases separately and mixes them into eight channels. A failed render travels up as an empty
 * optional with its reason in error, and WriteAll stops at the first failure.
 */
#include "tests/support/pluck/TrackerExampleFixtures.h"

#include "tests/support/pluck/FixtureRecording.h"
#include "tests/support/pluck/SampledGuitar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

namespace TrackerExampleFixtures
{
    namespace
    {
        constexpr int bassProgram = 33;
        constexpr int celloProgram = 42;
        constexpr int altoSaxProgram = 65;
        // Keys of the open strings by string index, lowest first. Adding a fret gives the key
        // sounded: string 5 at fret 12 is 64 + 12 = 76.
        constexpr std::array<int, 6> openStrings { 40, 45, 50, 55, 59, 64 };

        using Phrase = std::vector<SampledGuitar::PhraseNote>;

        // From lowest to highest in steps, 0.5 s apart and 0.4 s long, loud and soft in turn; then the lowest, middle
        // and highest of them three times each, 0.25 s apart; then a legato run up the middle, each note held into
        // the next.
        Phrase SingleNotes (int lowest, int highest, int step, double& time)
        {
            Phrase phrase;
            int loud = 0;
            // The step must be above zero or the loop would not end. For keys 40 to 76 in steps of
            // 3 there are 13 notes, so a time of 0.25 becomes 6.75 after this loop, 9.0 after the
            // repeats and 11.25 on return.
            for (int key = lowest; key <= highest; key += step, ++loud)
            {
                phrase.push_back ({ time, 0.4, key, loud % 2 == 0 ? 110 : 60 });
                time += 0.5;
            }
            for (const int key : { lowest, (lowest + highest) / 2, highest })
                for (int repeat = 0; repeat < 3; ++repeat)
                {
                    // 0.2 s notes on a 0.25 s grid leave 0.05 s between repeats, so the same key
                    // is released before it is struck again.
                    phrase.push_back ({ time, 0.2, key, 100 });
                    time += 0.25;
                }
            time += 0.25;
            const int middle = (lowest + highest) / 2;
            for (const int key : { middle, middle + 2, middle + 4, middle + 5, middle + 7 })
            {
                phrase.push_back ({ time, 0.33, key, 90 });
                time += 0.3;
            }
            // The last legato note still has 0.03 s to run here, which leaves 0.47 s between its
            // end and whatever the caller adds next.
            time += 0.5;
            return phrase;
        }

        // Notes sounding together, 1.2 s apart.
        void AddChords (Phrase& phrase, const std::vector<std::vector<int>>& chords, double& time)
        {
            for (const auto& chord : chords)
            {
                for (const int key : chord)
                    phrase.push_back ({ time, 1.0, key, 95 });
                // One step for the whole chord, outside the key loop, so that its notes share an
                // onset; 0.2 s remains between their end and the next chord.
                time += 1.2;
            }
        }

        std::optional<Recording> RenderMono (const std::string& name, const Phrase& phrase, int program,
                                             double chordsFrom, std::string& error)
        {
            auto rendered = SampledGuitar::Render (phrase, program, sampleRate, error);
            if (! rendered)
                return std::nullopt;
            Recording recording { name, { std::move (rendered->mono) }, std::move (rendered->truth), chordsFrom };
            // Zero stands for a phrase without chords. Its end is known only once rendered: 480000
            // samples at 48000 Hz give 10.0.
            if (recording.chordsFrom <= 0.0)
                recording.chordsFrom = (double) recording.channels[0].size() / sampleRate;
            return recording;
        }

        // Each string plays its open note and frets 2, 5, 7 and 12 in turn while the others rest, then all six strum
        // the open E chord and an A shape together.
        std::optional<Recording> RenderHex (std::string& error)
        {
            const std::array<std::array<int, 6>, 2> chordFrets { { { 0, 2, 2, 1, 0, 0 }, { 0, 0, 2, 2, 2, 0 } } };
            std::array<std::vector<float>, 6> strings;
            Recording recording { "tracker-hex", {}, {}, 0.0 };
            size_t frames = 0;
            for (int s = 0; s < 6; ++s)
            {
                Phrase phrase;
                double time = 0.25;
                for (int string = 0; string < 6; ++string)
                    for (const int fret : { 0, 2, 5, 7, 12 })
                    {
                        // Frets 0 and 5 are played loud, and 2, 7 and 12 soft.
                        if (string == s)
                            phrase.push_back ({ time, 0.45, openStrings[(size_t) s] + fret, fret % 5 == 0 ? 105 : 70 });
                        // Time also advances through the other strings' turns, which keeps the six
                        // phrases on one clock. String s starts its own notes at 0.25 + 2.5 * s,
                        // and the chords start at 15.25 in each phrase.
                        time += 0.5;
                    }
                recording.chordsFrom = time;
                for (const auto& frets : chordFrets)
                {
                    // The strum reaches each string 15 ms after the one below it, so string 5
                    // sounds 75 ms after string 0. The stagger is not added to time, which stays
                    // equal across strings.
                    phrase.push_back ({ time + 0.015 * s, 1.0, openStrings[(size_t) s] + frets[(size_t) s], 95 });
                    time += 1.2;
                }
                auto rendered = SampledGuitar::Render (phrase, SampledGuitar::kSteelGuitar, sampleRate, error);
                if (! rendered)
                    return std::nullopt;
                for (auto note : rendered->truth)
                {
                    // Each render holds one string's phrase, so the string index is stamped here,
                    // before the six lists are merged and the origin of a note is lost.
                    note.string = s;
                    recording.truth.push_back (note);
                }
                strings[(size_t) s] = std::move (rendered->mono);
                // The renders may differ in length. The longest sets the length of the channels,
                // so the mix below stays in range and shorter strings end in silence.
                frames = std::max (frames, strings[(size_t) s].size());
            }
            // The notes were appended string by string, which would put the chords of string 0
            // ahead of the single notes of string 1.
            std::sort (recording.truth.begin(), recording.truth.end(),
                       [] (const TruthNote& a, const TruthNote& b) { return a.onset < b.onset; });

            // A pickup hears its own string and, 20 dB down, the strings beside it.
            recording.channels.assign (8, std::vector<float> (frames, 0.0f));
            float peak = 0.0f;
            for (int s = 0; s < 6; ++s)
            {
                // String 0 lands on channel 7 and string 5 on channel 2; channels 0 and 1 stay
                // silent.
                auto& channel = recording.channels[(size_t) (7 - s)];
                for (int other = std::max (0, s - 1); other <= std::min (5, s + 1); ++other)
                {
                    const float gain = other == s ? 1.0f : 0.1f;
                    const auto& source = strings[(size_t) other];
                    for (size_t i = 0; i < source.size(); ++i)
                        channel[i] += gain * source[i];
                }
                for (const float x : channel)
                    peak = std::max (peak, std::abs (x));
            }
            // One factor for all channels, taken from the peak across them, keeps the bleed in
            // proportion and puts the loudest sample at 0.5. The floor avoids a division by zero
            // when everything is silent.
            for (auto& channel : recording.channels)
                for (auto& x : channel)
                    x *= 0.5f / std::max (peak, 1e-6f);
            return recording;
        }
    }

    const std::vector<std::string>& Names()
    {
        // Each name needs its branch in Render; WriteAll goes through this list and fails on a
        // name Render does not know.
        static const std::vector<std::string> names { "tracker-guitar", "tracker-bass", "tracker-cello", "tracker-wind",
                                                      "tracker-hex" };
        return names;
    }

    std::optional<Recording> Render (const std::string& name, std::string& error)
    {
        double time = 0.25;
        if (name == "tracker-guitar")
        {
            auto guitar = SingleNotes (40, 76, 3, time);
            // Read between the two sections: SingleNotes has just moved time to the first chord,
            // and AddChords moves it past the last.
            const double chordsFrom = time;
            AddChords (guitar, { { 40, 47, 52, 56, 59, 64 }, { 45, 52, 57, 60, 64 }, { 50, 57, 62, 66 }, { 43, 50, 55 } },
                       time);
            return RenderMono (name, guitar, SampledGuitar::kSteelGuitar, chordsFrom, error);
        }
        if (name == "tracker-bass")
            return RenderMono (name, SingleNotes (28, 55, 3, time), bassProgram, 0.0, error);
        if (name == "tracker-cello")
        {
            auto cello = SingleNotes (36, 72, 3, time);
            const double chordsFrom = time;
            AddChords (cello, { { 36, 43 }, { 43, 50 }, { 50, 57 }, { 55, 62 } }, time);
            return RenderMono (name, cello, celloProgram, chordsFrom, error);
        }
        if (name == "tracker-wind")
            return RenderMono (name, SingleNotes (49, 79, 3, time), altoSaxProgram, 0.0, error);
        if (name == "tracker-hex")
            return RenderHex (error);
        error = "no tracker example recording " + name;
        return std::nullopt;
    }

    bool WriteAll (const juce::File& folder)
    {
        for (const auto& name : Names())
        {
            std::string error;
            const auto recording = Render (name, error);
            std::vector<const float*> channels;
            if (recording)
                for (const auto& channel : recording->channels)
                    channels.push_back (channel.data());
            // The length of channel 0 is passed for the whole recording, so its channels must be
            // equally long. The pointers refer to the recording's own buffers, which live until
            // the end of this iteration.
            if (! recording
                || ! WriteFixtureRecording (folder, name, channels, (int) recording->channels[0].size(), sampleRate,
                                            recording->truth))
            {
                std::cerr << "guitar-fixtures: " << name << " not written" << (error.empty() ? "" : ": ") << error
                          << std::endl;
                return false;
            }
            std::cout << name << "\n";
        }
        return true;
    }
}
