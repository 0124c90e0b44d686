/*
 * Turns a list of notes into audio and matching ground truth. Adding and strumming only collect
 * notes; Play is const and renders each string separately through one PluckedString, then sums the
 * channels into mono. On each string a single running sample index passes through the lead-in, the
 * notes and the tail, so the voice is never restarted and keeps ringing between notes. Truth is
 * gathered string by string and put in time order at the end.
 */
#include "tests/support/pluck/PluckedGuitar.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    // Pitch changes are applied this often while a note bends or wavers.
    constexpr int64_t kRetuneInterval = 16;

    // A moving note is retuned while it rings, and its truth carries no exact pitch, as no single
    // value would fit.
    bool Moves (const PluckedNote& note)
    {
        return note.bendSemitones != 0.0 || note.vibratoCents != 0.0;
    }
}

PluckedGuitar::PluckedGuitar (int rate, uint32_t randomSeed) : sampleRate (rate), seed (randomSeed)
{
}

double PluckedGuitar::PitchAt (const PluckedNote& note, double secondsIntoNote)
{
    double pitch = note.pitch;
    // With a bend of 2 semitones, a delay of 0.15 s and a bend time of 0.15 s, the pitch is 1
    // semitone up at 0.225 s and stays 2 up from 0.3 s on.
    if (note.bendSemitones != 0.0 && secondsIntoNote > note.bendDelay)
        pitch += note.bendSemitones * std::min (1.0, (secondsIntoNote - note.bendDelay) / note.bendSeconds);
    // The depth counts to each side: 30 cents swings the pitch between 0.3 semitones below and
    // above.
    if (note.vibratoCents != 0.0)
        pitch += note.vibratoCents / 100.0 * std::sin (2.0 * std::numbers::pi * note.vibratoHz * secondsIntoNote);
    return pitch;
}

void PluckedGuitar::Add (const PluckedNote& note)
{
    notes.push_back (note);
}

void PluckedGuitar::Strum (double onset, const std::array<int, kStrings>& frets, double perStringDelay, double duration,
                           float velocity, bool upward)
{
    double time = onset;
    for (int i = 0; i < kStrings; ++i)
    {
        const int string = upward ? kStrings - 1 - i : i;
        // A skipped string does not advance the time, so the strings that sound stay evenly
        // spaced.
        if (frets[static_cast<size_t> (string)] < 0)
            continue;
        PluckedNote note;
        note.onset = time;
        // Later strings get shorter notes so that the whole chord ends at onset + duration: at 1.2
        // s with 0.02 s between strings, the third one played lasts 1.16 s.
        note.duration = duration - (time - onset);
        note.string = string;
        note.pitch = kStandardTuning[static_cast<size_t> (string)] + frets[static_cast<size_t> (string)];
        note.velocity = velocity;
        Add (note);
        time += perStringDelay;
    }
}

PluckedRecording PluckedGuitar::Play (double seconds) const
{
    PluckedRecording recording;
    recording.sampleRate = sampleRate;
    const auto length = static_cast<int64_t> (std::ceil (seconds * sampleRate));
    recording.mono.assign (static_cast<size_t> (length), 0.0f);

    for (int string = 0; string < kStrings; ++string)
    {
        auto& channel = recording.strings[static_cast<size_t> (string)];
        channel.assign (static_cast<size_t> (length), 0.0f);

        // Holds indices rather than notes because the index also seeds the pluck's noise; adding
        // the same notes in another order therefore changes the samples.
        std::vector<size_t> order;
        for (size_t i = 0; i < notes.size(); ++i)
            if (notes[i].string == string)
                order.push_back (i);
        std::sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return notes[a].onset < notes[b].onset; });

        PluckedString voice (sampleRate);
        int64_t sample = 0;
        for (size_t n = 0; n < order.size(); ++n)
        {
            const auto& note = notes[order[n]];
            const auto start = static_cast<int64_t> (std::llround (note.onset * sampleRate));
            double end = note.onset + note.duration;
            if (n + 1 < order.size())
                end = std::min (end, notes[order[n + 1]].onset);
            const auto stop = static_cast<int64_t> (std::llround (end * sampleRate));
            const auto next = n + 1 < order.size()
                                  ? static_cast<int64_t> (std::llround (notes[order[n + 1]].onset * sampleRate))
                                  : length;

            // Only the lead-in before the string's first note is rendered here; after that, the
            // loop below has already run up to the next start.
            for (; sample < std::min (start, length); ++sample)
                channel[static_cast<size_t> (sample)] = voice.Next();
            // A legato first note is plucked after all, since nothing rings yet. Otherwise only
            // the pitch changes, and the string keeps its settings, including the short decay if
            // it has already been damped; a legato note must therefore start no later than the one
            // before it ends.
            if (note.legato && n > 0)
                voice.SetPitch (note.pitch);
            else
                voice.Pluck (note.pitch, note.velocity, note.sound, seed * 7919u + static_cast<uint32_t> (order[n]) + 1u);
            // Runs on to the next note, not just to stop, so that the damped string is heard dying
            // away.
            for (; sample < std::min (next, length); ++sample)
            {
                const int64_t into = sample - start;
                // When the next note cuts this one short, stop equals next and the loop ends
                // before damping. A note at 1.0 s lasting 0.5 s with another at 1.3 s is not
                // damped.
                if (sample == stop)
                    voice.Damp (kDampedDecaySeconds);
                else if (Moves (note) && into % kRetuneInterval == 0 && sample < stop)
                    voice.SetPitch (PitchAt (note, static_cast<double> (into) / sampleRate));
                channel[static_cast<size_t> (sample)] = voice.Next();
            }

            // The times come from the rounded sample positions, so they match the audio exactly.
            // The key is the nearest semitone to the starting pitch: 40.4 gives 40.
            recording.truth.push_back ({ static_cast<double> (start) / sampleRate,
                                         static_cast<double> (stop) / sampleRate,
                                         static_cast<int> (std::lround (note.pitch)),
                                         Moves (note) ? std::nullopt : std::optional<double> (note.pitch), std::nullopt,
                                         string });
        }
        for (; sample < length; ++sample)
            channel[static_cast<size_t> (sample)] = voice.Next();

        for (int64_t i = 0; i < length; ++i)
            recording.mono[static_cast<size_t> (i)] += channel[static_cast<size_t> (i)];
    }

    // Notes struck at the same moment are ordered by key, so the result does not depend on which
    // string was rendered first.
    std::sort (recording.truth.begin(), recording.truth.end(),
               [] (const TruthNote& a, const TruthNote& b) { return a.onset < b.onset || (a.onset == b.onset && a.key < b.key); });
    return recording;
}

PluckedRecording PluckedGuitar::PlayScaledTo (double seconds, double peak) const
{
    PluckedRecording recording = Play (seconds);
    double loudest = 0.0;
    for (const float x : recording.mono)
        loudest = std::max (loudest, (double) std::abs (x));
    // Only mono is scaled; the separate string channels keep the level Play gave them.
    for (float& x : recording.mono)
        x = (float) (peak * x / loudest);
    return recording;
}
