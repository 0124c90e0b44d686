/*
 * Builds a seeded guitar performance with background noise, together with the notes and voices
 * that say what sounds when. The seed alone picks the sound source, the rate and whether the audio
 * is played at double rate and halved. A phrase of random playing events is written first, then
 * rendered by the sound font or the plucked-string model, and noise and hum are mixed in last.
 * Times are kept in seconds throughout, so the truth still fits after the rate is halved.
 */
#include "tools/network_trainer/ScorerCorpus.h"

#include "shell/bridge/HalfBandFilter.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/SampledGuitar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace
{
    constexpr int kHighestFret = 12;

    // Writes the notes of one performance, event by event, from its own generator. It knows
    // whether the sound font will play them, because that cannot take every gesture: sampled
    // phrases get no vibrato, slides or hammer-ons, and their bent notes are kept apart from the
    // others.
    class PhraseMaker
    {
    public:
        // The seed is scrambled by an odd multiplier, wrapping at 32 bits, so neighbouring seeds
        // start far apart and no two seeds share a starting value.
        PhraseMaker (uint32_t seed, bool sampledGuitar) : random (seed * 2654435761u + 17u), sampled (sampledGuitar)
        {
            // One instrument per performance, its strings and hands varying from note to note around it.
            inharmonicity = Uniform (0.0, 0.6);
            pickup = Integer (0, 2) == 0 ? 0.0 : Uniform (0.03, 0.25);
        }

        std::vector<PluckedNote> Play (double seconds)
        {
            double t = Uniform (0.05, 0.4);
            while (t < seconds - 1.0)
            {
                // Events begin before seconds - 1.0, while a run may go on adding notes until
                // seconds - 0.3: for 12 s, up to 11.0 and 11.7.
                const double end = Event (t, seconds - 0.3);
                // The gap is counted from about the last onset, not from the last release, so
                // notes of one event may ring into the next.
                t = end + Uniform (0.05, 0.6);
                if (Integer (0, 7) == 0)
                    t += Uniform (0.3, 1.0); // a rest: noise and hum alone
            }
            return notes;
        }

    private:
        double Uniform (double a, double b) { return std::uniform_real_distribution<double> (a, b) (random); }
        int Integer (int a, int b) { return std::uniform_int_distribution<int> (a, b) (random); }

        PluckedNote Note (int string, int fret, double onset, double duration)
        {
            PluckedNote note;
            note.onset = onset;
            note.duration = duration;
            note.string = string;
            // The clamp turns a fret of -1 into an open string, so callers must drop the left-out
            // strings of a shape before they get here.
            note.pitch = PluckedGuitar::kStandardTuning[static_cast<size_t> (string)] + std::clamp (fret, 0, kHighestFret);
            note.velocity = static_cast<float> (Uniform (0.25, 1.0));
            note.sound.decaySeconds = Uniform (1.0, 5.0);
            note.sound.pickPosition = Uniform (0.05, 0.3);
            note.sound.pickupPosition = pickup;
            // Each note strays by up to 0.1 from the instrument's value and is held in 0 to 1:
            // 0.05 less 0.1 becomes 0.
            note.sound.inharmonicity = std::clamp (inharmonicity + Uniform (-0.1, 0.1), 0.0, 1.0);
            note.sound.brightness = Uniform (0.1, 1.0);
            return note;
        }

        // Frets of a chord shape around a position; a string left out is -1.
        std::array<int, PluckedGuitar::kStrings> Shape()
        {
            std::array<int, PluckedGuitar::kStrings> frets {};
            const int position = Integer (0, 9);
            int played = 0;
            for (auto& fret : frets)
            {
                // A string is left out one time in five. The highest position plus the widest
                // stretch, 9 + 3, just reaches fret 12.
                fret = Integer (0, 4) == 0 ? -1 : std::min (kHighestFret, position + Integer (0, 3));
                played += fret >= 0 ? 1 : 0;
            }
            // With fewer than two strings, both this and the next test pass, since played is not
            // updated in between. They fill one string of 0 and 1 and one of 2 to 5, so a shape
            // has at least two.
            if (played < 2)
                frets[static_cast<size_t> (Integer (0, 1))] = position;
            if (played < 2)
                frets[static_cast<size_t> (Integer (2, 5))] = position;
            return frets;
        }

        // Appends one event starting at t and returns the onset of its last note.
        double Event (double t, double latest)
        {
            // Nine kinds are equally likely, and bends share two of them. A sampled phrase that
            // draws kind 6 draws again, which leaves it eight.
            const int kind = Integer (0, 8);
            switch (kind)
            {
                case 0: // strum, down or up
                {
                    const auto frets = Shape();
                    const double delay = Uniform (0.005, 0.04);
                    const double ring = Uniform (0.2, 1.6);
                    const bool upward = Integer (0, 2) == 0;
                    double onset = t;
                    for (int k = 0; k < PluckedGuitar::kStrings; ++k)
                    {
                        const int s = upward ? PluckedGuitar::kStrings - 1 - k : k;
                        if (frets[static_cast<size_t> (s)] < 0)
                            continue;
                        notes.push_back (Note (s, frets[static_cast<size_t> (s)], onset, ring));
                        // Moves on for played strings alone, so a left-out string makes no gap in
                        // the strum. The value returned is one delay past the last note: six
                        // strings at 0.02 s end at t + 0.10 and return t + 0.12.
                        onset += delay;
                    }
                    return onset;
                }
                case 1: // arpeggio, each string left ringing
                {
                    const auto frets = Shape();
                    const double step = Uniform (0.08, 0.35);
                    const int direction = Integer (0, 2);
                    std::vector<int> order;
                    for (int s = 0; s < PluckedGuitar::kStrings; ++s)
                        if (frets[static_cast<size_t> (s)] >= 0)
                            order.push_back (s);
                    if (direction == 1)
                        std::reverse (order.begin(), order.end());
                    else if (direction == 2)
                        std::shuffle (order.begin(), order.end(), random);
                    // All strings stop together here. With four strings, a step of 0.2 and a tail
                    // of 0.5, end is t + 1.3: the first rings 1.3 s and the last, from t + 0.6,
                    // 0.7 s.
                    const double end = t + step * static_cast<double> (order.size()) + Uniform (0.2, 0.8);
                    double onset = t;
                    for (const int s : order)
                    {
                        notes.push_back (Note (s, frets[static_cast<size_t> (s)], onset, end - onset));
                        onset += step;
                    }
                    return onset - step;
                }
                case 2: // a run of single notes
                {
                    const int count = Integer (3, 8);
                    // Lengths of 0.6 to 2.0 steps leave some notes detached and let others overlap
                    // the next. The first note is always played, as t lies before latest.
                    const double step = Uniform (0.07, 0.4);
                    double onset = t;
                    for (int n = 0; n < count && onset < latest; ++n, onset += step * Uniform (0.8, 1.2))
                        notes.push_back (Note (Integer (0, 5), Integer (0, kHighestFret), onset, step * Uniform (0.6, 2.0)));
                    return onset;
                }
                case 3: // a ringing string plucked again
                {
                    const int s = Integer (0, 5);
                    const int fret = Integer (0, kHighestFret);
                    double onset = t;
                    const int plucks = Integer (2, 4);
                    // Plucks follow at most 0.5 s apart and last 1.2 s, so each one lands on a
                    // string that is still sounding.
                    for (int n = 0; n < plucks; ++n, onset += Uniform (0.12, 0.5))
                        notes.push_back (Note (s, fret, onset, 1.2));
                    // An offset of 1 to 5 modulo 6 cannot give s itself: from string 4, an offset
                    // of 3 gives string 1.
                    if (Integer (0, 1) == 0) // over another string's note
                        notes.push_back (Note ((s + Integer (1, 5)) % 6, Integer (0, kHighestFret), t + Uniform (0.0, 0.2), onset - t + 0.3));
                    return onset;
                }
                case 4: // bend, pre-bent release, or (plucked) vibrato
                case 5:
                {
                    const int s = Integer (0, 5);
                    auto note = Note (s, Integer (2, kHighestFret), t, Uniform (0.5, 1.5));
                    // Kind 5 is vibrato for the plucked guitar alone; a sampled one falls through
                    // to the bend. One bend in three goes down, by 2 semitones at most, and with
                    // frets from 2 up it does not pass below the open string.
                    if (kind == 5 && ! sampled)
                    {
                        note.vibratoCents = Uniform (10.0, 50.0);
                        note.vibratoHz = Uniform (4.0, 7.0);
                    }
                    else
                    {
                        note.bendSemitones = (Integer (0, 2) == 0 ? -1.0 : 1.0) * Uniform (0.5, 2.0);
                        note.bendDelay = Uniform (0.05, 0.3);
                        note.bendSeconds = Uniform (0.05, 0.3);
                    }
                    // Must come before the push: Isolate goes over all stored notes and would cut
                    // the bent note itself to 0.05 s.
                    if (sampled)
                        Isolate (note);
                    notes.push_back (note);
                    // A sampled bend hands back a time past its own end, so the next event starts
                    // at least 0.25 s after it. A plucked one returns its onset and may be played
                    // over.
                    return sampled ? t + note.duration + 0.2 : t;
                }
                case 6: // slide (plucked) over three to five semitones, or a hammer-on or pull-off
                {
                    if (sampled)
                        return Event (t, latest);
                    const int s = Integer (0, 5);
                    const int fret = Integer (5, 9);
                    auto note = Note (s, fret, t, Uniform (0.6, 1.4));
                    if (Integer (0, 1) == 0)
                    {
                        // From frets 5 to 9 a slide of up to 5 semitones down stops at the open
                        // string at the lowest.
                        note.bendSemitones = (Integer (0, 1) == 0 ? -1.0 : 1.0) * Integer (3, 5);
                        note.bendDelay = Uniform (0.1, 0.3);
                        note.bendSeconds = Uniform (0.1, 0.3);
                        notes.push_back (note);
                        return t;
                    }
                    note.duration = Uniform (0.15, 0.4);
                    notes.push_back (note);
                    // Starts exactly where the first note ends, on the same string. Frets 5 to 9
                    // moved by up to 3 stay within 2 to 12, so the clamp in Note cannot make the
                    // two pitches equal.
                    auto legato = Note (s, fret + (Integer (0, 1) == 0 ? -1 : 1) * Integer (1, 3), t + note.duration, Uniform (0.3, 0.9));
                    legato.legato = true;
                    notes.push_back (legato);
                    return legato.onset;
                }
                case 7: // palm mutes: short damped notes
                {
                    const int count = Integer (1, 4);
                    const int s = Integer (0, 3);
                    const int fret = Integer (0, 7);
                    double onset = t;
                    for (int n = 0; n < count; ++n, onset += Uniform (0.1, 0.25))
                        notes.push_back (Note (s + Integer (0, 1), fret, onset, Uniform (0.04, 0.12)));
                    return onset;
                }
                default: // a lone note, or a double stop
                {
                    const int s = Integer (0, 5);
                    notes.push_back (Note (s, Integer (0, kHighestFret), t, Uniform (0.3, 1.5)));
                    // The modulo wraps past the top string: from string 5 the partner is string 0
                    // or 1.
                    if (Integer (0, 1) == 0)
                        notes.push_back (Note ((s + Integer (1, 2)) % 6, Integer (0, kHighestFret), t + Uniform (0.0, 0.02), Uniform (0.3, 1.5)));
                    return t;
                }
            }
        }

        // The sound font bends the whole channel, so a bent note sounds alone: the notes before it end first.
        void Isolate (const PluckedNote& bent)
        {
            // With a bend at 5.0 s, a note from 4.0 s lasting 1.2 s is cut to 0.7 s, ending at 4.7
            // s. One begun at 4.9 s would come out negative and keeps 0.05 s instead.
            for (auto& note : notes)
                if (note.onset + note.duration > bent.onset - 0.3)
                    note.duration = std::max (0.05, bent.onset - 0.3 - note.onset);
        }

        std::mt19937 random;
        bool sampled;
        double inharmonicity = 0.0;
        double pickup = 0.0;
        std::vector<PluckedNote> notes;
    };

    // What the plug-in's host bridge does to 88.2 and 96 kHz before tracking: one half-band decimation (its delay,
    // about 0.05 ms, is left in the truth).
    std::vector<float> HalveRate (const std::vector<float>& mono)
    {
        std::array<float, HalfBandFilter::numCoefficients> coefficients {};
        const auto designed = HalfBandFilter::DesignCoefficients();
        std::transform (designed.begin(), designed.end(), coefficients.begin(), [] (double c) { return static_cast<float> (c); });
        HalfBandFilter filter;
        filter.SetCoefficients (coefficients);
        filter.Reset();
        // Two input samples make one output sample; an odd last one is dropped.
        std::vector<float> halved (mono.size() / 2);
        filter.Decimate (mono.data(), halved.data(), static_cast<int> (halved.size()));
        return halved;
    }

    void AddBackground (ScorerCorpus::Performance& performance, uint32_t seed, double seconds)
    {
        // A generator apart from the phrase's, so changing the background draws leaves the notes
        // as they were.
        std::mt19937 random (seed * 40503u + 5u);
        const auto uniform = [&] (double a, double b) { return std::uniform_real_distribution<double> (a, b) (random); };
        // The peak is set before anything is mixed in. Done afterwards, it would scale the noise
        // along with the guitar and the drawn noise levels would no longer hold.
        NoiseBeds::NormalisePeak (performance.mono, uniform (-40.0, -6.0));
        const double noiseDb = uniform (-80.0, -50.0);
        const double humDb = uniform (-80.0, -50.0);
        const double mains = uniform (0.0, 1.0) < 0.5 ? 50.0 : 60.0;
        NoiseBeds::Mix (performance.mono, NoiseBeds::PinkNoise (performance.rate, seconds, noiseDb, seed));
        if (uniform (0.0, 1.0) < 0.6)
            NoiseBeds::Mix (performance.mono, NoiseBeds::MainsHum (performance.rate, seconds, humDb, mains));
    }
}

int ScorerCorpus::Program (uint32_t seed)
{
    // Every fourth seed is sampled and steps through six programs: seed 3 takes the first, 7 the
    // second, 23 the sixth and 27 the first again. -1 stands for the plucked guitar.
    return seed % 4 == 3 ? SampledGuitar::kNylonGuitar + static_cast<int> ((seed / 4) % 6) : -1;
}

bool ScorerCorpus::DoubleRate (uint32_t seed)
{
    // Five shares no factor with the four of Program, so both sources get double-rate seeds: 2 is
    // plucked, 7 sampled.
    return seed % 5 == 2;
}

bool ScorerCorpus::HeldOut (uint32_t seed)
{
    // Decided by program and not by seed, so all seeds of a held-out program fall on the same
    // side.
    return std::find (kHeldOutPrograms.begin(), kHeldOutPrograms.end(), Program (seed)) != kHeldOutPrograms.end();
}

ScorerCorpus::Performance ScorerCorpus::Make (uint32_t seed, double seconds, std::string& error)
{
    Performance performance;
    const int program = Program (seed);
    const bool sampled = program >= 0;
    // Sampled seeds are all odd: their rate alternates with each round of the six programs.
    performance.rate = (sampled ? (seed / 24) % 2 : seed % 2) == 0 ? 44100 : 48000;
    // Every fifth seed plays at twice the rate and reaches the tracker as the plug-in brings it down.
    const int factor = ScorerCorpus::DoubleRate (seed) ? 2 : 1;
    // Rendering happens at this rate, while performance.rate already names the rate after halving.
    const int playedRate = performance.rate * factor;
    PhraseMaker maker (seed, sampled);
    const auto notes = maker.Play (seconds);

    if (sampled)
    {
        performance.name = "scorer-" + std::to_string (seed) + "-gm" + std::to_string (program);
        std::vector<SampledGuitar::PhraseNote> phrase;
        for (const auto& note : notes)
            phrase.push_back ({ note.onset, note.duration, static_cast<int> (note.pitch),
                                static_cast<int> (std::lround (40 + 87 * note.velocity)), note.bendSemitones,
                                note.bendDelay, note.bendSeconds });
        auto rendered = SampledGuitar::Render (phrase, program, playedRate, error);
        // On failure the name and rate are set, mono stays empty and error is left to the
        // renderer.
        if (! rendered)
            return performance;
        performance.mono = std::move (rendered->mono);
        // Cut or padded with silence to the asked length, whatever the renderer returned.
        performance.mono.resize (static_cast<size_t> (seconds * playedRate), 0.0f);
        performance.truth = std::move (rendered->truth);
        // Pairs notes and truth by index, so the rendered truth must hold an entry for each note,
        // in the order of the phrase.
        for (size_t i = 0; i < notes.size(); ++i)
            performance.voices.push_back ({ notes[i], performance.truth[i].attack.value_or (notes[i].onset),
                                            notes[i].onset + notes[i].duration, 0.3 });
    }
    else
    {
        performance.name = "scorer-" + std::to_string (seed) + "-pluck";
        PluckedGuitar guitar (playedRate, seed);
        for (const auto& note : notes)
            guitar.Add (note);
        auto recording = guitar.Play (seconds);
        performance.mono = std::move (recording.mono);
        performance.truth = std::move (recording.truth);
        // As the guitar plays them: a note ends where the next on its string begins.
        for (const auto& note : notes)
        {
            // Two plucks of one string at 2.0 and 2.3 s, each 1.2 s long, give the first an end of
            // 2.3 s and not 3.2 s. The strict comparison keeps a note from cutting itself.
            double end = note.onset + note.duration;
            for (const auto& other : notes)
                if (other.string == note.string && other.onset > note.onset)
                    end = std::min (end, other.onset);
            performance.voices.push_back ({ note, note.onset, end, 4.0 * PluckedGuitar::kDampedDecaySeconds / 3.0 });
        }
    }
    if (factor == 2)
    {
        performance.mono = HalveRate (performance.mono);
        performance.name += "-x2";
    }
    // Comes after the halving, so noise and hum are made at the final rate and do not pass the
    // filter. Their length is taken from the audio as it now stands.
    AddBackground (performance, seed, static_cast<double> (performance.mono.size()) / performance.rate);
    return performance;
}
