#pragma once

#include "tracker_engine/core_tracker/CoreFrame.h"
#include "tracker_engine/core_tracker/GuitarTrackerConfig.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/core_tracker/MonophonicPitchTracker.h"

#include <array>
#include <cstdint>

// The state of one hop as the learned admission path reads it back; all zero reads as a silent hop.
struct HopRecord
{
    // MIDI notes 40 to 88, whatever the configured range.
    static constexpr int32_t kNotes = 49;
    static constexpr int32_t kLowestNote = 40;

    MonophonicPitchEstimate monoResult;
    std::array<float, kNotes> noteScore {};
    std::array<float, kNotes> noteSecondScore {};
    std::array<uint8_t, kNotes> noteReleased {};
    std::array<float, 6> framePitch {};
    int32_t frameCount = 0;
};

// What the admission network reads of the history: the newest hop, the one before and four older ones.
using AdmissionFeatures = std::array<float, 64>;

// A ring of the newest 129 hop records, kept only by trackers that admit monophonic notes by the learned path.
struct HopHistory
{
    static constexpr int32_t kRecords = 129;

    explicit HopHistory (const GuitarTrackerConfig& completed);

    // Zeroes every record and restarts at slot 0; the configuration and floor stay.
    void Clear() noexcept;

    // Writes the hop's record into the next slot.
    void Append (const MonophonicPitchEstimate& mono, const std::array<NoteScore, LearnedAdmissionScorer::kTableNotes>& scores,
                 const CoreFrame& frame) noexcept;

    // Overwrites all 64 features from the newest record and those 1, 5, 10, 20 and 40 ms before it. Records never
    // written read as silence.
    AdmissionFeatures& BuildFeatures (AdmissionFeatures& x) const noexcept;

    // Hops back for the lags of 5, 10, 20 and 40 ms, within 1..128.
    std::array<int32_t, 4> LagHops() const noexcept;

    std::array<HopRecord, kRecords> records {};
    GuitarTrackerConfig configuration;
    // 10^(levelFloorDb / 20).
    float levelFloor = 0.0f;
    // The slot the next record goes to; the newest is at (index + 128) % 129.
    int32_t index = 0;
};
