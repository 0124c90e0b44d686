#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <cstdint>

namespace confirmupper
{
    class UpperGateAnalyser;

    struct UpperGateSettings
    {
        // Hops a candidate waits before it is judged.
        int32_t hops = 2;
        // Confirmed when its score is at least this; at 0 or below every candidate is confirmed and above 1 every one
        // rejected, without scoring.
        float threshold = 0.0f;
    };

    UpperGateSettings GateSettingsForProfile (int32_t profile, int32_t rate) noexcept;

    struct UpperGateState
    {
        enum Status : int32_t
        {
            pending = 0,
            confirmed = 1,
            rejected = 2,
            broken = 3
        };

        // Indexed by the note's position in the proposed frame of the hop that wrote it.
        struct Candidate
        {
            uint64_t key = 0;
            uint64_t firstStamp = 0;
            // The inner note the candidate stands on, 0 for none.
            uint64_t innerKey = 0;
            int32_t note = 0;
            int32_t status = pending;
        };

        // Indexed by the note's position in the inner frame.
        struct InnerEntry
        {
            uint64_t innerKey = 0;
            uint64_t outKey = 0;
            int32_t note = 0;
        };

        std::array<Candidate, TrackerFrame::kMaximumNotes> candidates {};
        std::array<InnerEntry, TrackerFrame::kMaximumNotes> innerMap {};
        // By MIDI note: an added upper note was let through there while the note an octave below kept sounding.
        std::array<bool, 128> addedOverLow {};
    };

    // What one gate run did, for stages that examine the candidates it confirmed.
    struct GateReport
    {
        enum Kind : int32_t
        {
            appeared = 0,
            confirmed = 1,
            rejected = 2,
            broken = 3,
            vanished = 4
        };

        struct Event
        {
            int32_t kind = appeared;
            int32_t note = 0;
            uint64_t firstStamp = 0;
            uint64_t key = 0;
            uint8_t linked = 0;
            // -1 when no score was taken.
            float score = -1.0f;
        };

        // Two events per proposed note and one per vanished candidate.
        static constexpr int32_t kCapacity = 18;

        std::array<Event, kCapacity> events {};
        int32_t count = 0;
    };

    // Lets through only the proposed upper notes (keys tagged 0xF9) that prove themselves: each waits settings.hops
    // hops from its first appearance and is then confirmed or rejected once, for good, by the analyser's score. An
    // added note is let through once while the note an octave below it sounds: proposed again over the same ringing
    // note, it is the low note's own partials coming back, and it is rejected unscored.
    // Until then the inner note keeps its own key and an added note stays out. Returns the inner frame with the
    // confirmed keys and added notes; report, when given, receives what happened.
    TrackerFrame GateUpperNotes (UpperGateState& state, const TrackerFrame& inner, const TrackerFrame& proposed,
                                 const UpperGateSettings& settings, UpperGateAnalyser& analyser,
                                 GateReport* report) noexcept;
}
