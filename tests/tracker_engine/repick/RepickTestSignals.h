#pragma once

#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/repick/RepickAnalysis.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace repick_test
{
    constexpr int64_t kHop = live::kHopLength;

    // One string plucked at pitch at first seconds and, when again is above 0, plucked again at again seconds.
    inline std::vector<float> Repluck (int32_t rate, double pitch, double first, double again, double seconds,
                                       uint32_t seed = 11)
    {
        PluckedGuitar guitar (rate, seed);
        PluckedNote note;
        note.onset = first;
        note.duration = seconds;
        note.pitch = pitch;
        note.string = pitch < 45 ? 0 : pitch < 50 ? 1 : pitch < 55 ? 2 : pitch < 59 ? 3 : pitch < 64 ? 4 : 5;
        note.sound.decaySeconds = 2.0;
        guitar.Add (note);
        if (again > 0.0)
        {
            note.onset = again;
            guitar.Add (note);
        }
        return guitar.Play (seconds).mono;
    }

    struct Found
    {
        uint64_t header;
        repick::RepickCandidate candidate;
    };

    // Runs the analysis over whole hops of samples with the frame notes (key, pitch) that notesAt gives each hop
    // (counted from 0), and collects the candidates with the frame time they came with.
    inline std::vector<Found> RunCandidates (repick::RepickAnalysis& analysis, const std::vector<float>& samples,
                                             const std::function<std::vector<std::pair<uint64_t, float>> (int64_t)>& notesAt)
    {
        std::vector<Found> found;
        const auto hops = static_cast<int64_t> (samples.size()) / kHop;
        for (int64_t hop = 0; hop < hops; ++hop)
        {
            for (int64_t i = hop * kHop; i < (hop + 1) * kHop; ++i)
                analysis.PushSample (samples[static_cast<size_t> (i)]);
            const auto frame = octave_test::Frame (static_cast<uint64_t> ((hop + 1) * kHop), notesAt (hop));
            const auto list = analysis.FindCandidates (frame);
            for (int32_t c = 0; c < list.count; ++c)
                found.push_back ({ frame.header, list.candidates[static_cast<size_t> (c)] });
        }
        return found;
    }

    // The hop whose end first passes seconds.
    inline int64_t HopAt (int32_t rate, double seconds) { return static_cast<int64_t> (std::ceil (seconds * rate / kHop)); }
}
