#pragma once

#include <array>
#include <cstdint>

namespace repick
{
    // How much new, phase-coherent energy entered at one note's harmonics at one hop. Window A is the 8 ms and window
    // B the 18 ms spectrum; "coherent" energy is present in both newer frames with the same phase, beyond what the
    // older frames predict.
    struct RepickMeasurement
    {
        // Phase-coherence scores of the harmonics: window B with the current hop newest, window A two hops older.
        float coherenceB = 0.0f;
        float coherenceA = 0.0f;
        // sqrt of the new coherent energy at the harmonics over that between them (window B).
        float harmonicContrast = 0.0f;
        // The largest novelty around coherenceDelay.
        float coherenceNovelty = 0.0f;
        // Energy growth of the harmonics (window B).
        float growth = 0.0f;
        // Samples from the attack to the hop whose coherence peaks: 1.5 frame steps of hops plus half window B.
        int32_t coherenceDelay = 0;
        // Residual coherence of the harmonics, and its ratio to that of the inter-harmonic probes.
        float residual = 0.0f;
        float residualContrast = 0.0f;
        // The largest novelty around residualDelay.
        float residualNovelty = 0.0f;
        // Samples from the attack to the hop whose residual coherence peaks: three hops plus half window B.
        int32_t residualDelay = 0;
        // The broadband onset score of the hop residualDelay back.
        float broadband = 0.0f;
        // max(0.75 residual, sqrt(coherenceB coherenceA)).
        float combined = 0.0f;
    };

    // A possible fresh attack of a note whose key continues.
    struct RepickCandidate
    {
        enum Kind : int32_t { coherence = 0, residual = 1, broadband = 2 };

        uint64_t key = 0;
        // Input sample time of the attack.
        uint64_t time = 0;
        int32_t note = 0;
        // The note's key took the place of exactly one note of the same pitch.
        bool unique = false;
        // The measurement of the hop of the peak.
        RepickMeasurement measurement;
        // The peak over the smallest of the detector's values 2 to 6 hops before it (+ 0.08).
        float strength = 0.0f;
        int32_t kind = coherence;
    };

    // At most one candidate per frame entry and detector, in entry order, then detector order.
    struct RepickCandidateList
    {
        static constexpr int32_t kCapacity = 18;

        std::array<RepickCandidate, kCapacity> candidates {};
        int32_t count = 0;
    };
}
