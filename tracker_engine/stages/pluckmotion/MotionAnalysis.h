#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/QuarterRateRing.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pluckmotion
{
    // How much better a change of a note's harmonic motion explains the newest hops than the note going on.
    struct MotionEstimate
    {
        // The contrast of the steady and the change model's residuals on the newest hop (positive: change wins).
        float advantageNewest = 0.0f;
        // The same of their selection scores, on the hop before and the segment after the change.
        float advantagePrevious = 0.0f;
        // Level of the change model's new odd partials.
        float partialLevel = 0.0f;
        // The relative share of the newest hop's fit that the change model owes to its added part.
        float addedPartGain = 0.0f;
        // The winning split's boundaries, in input samples before the hop's end.
        int32_t firstBoundary = 0;
        int32_t secondBoundary = 0;
    };

    // One estimate per hypothesis kind 0..3; a kind not asked for, or every kind when no analysis ran, is all zero.
    using MotionReport = std::array<MotionEstimate, 4>;

    // The last 4096 input samples, low-passed and decimated by 4, and per MIDI note 40..66 a bank of least-squares
    // harmonic models (ten harmonics' cosine and sine) over fixed segments of that history, counted in hops back from
    // the newest. Once per hop it answers for one note whether the two newest hops are better explained by the note
    // going on or by a change of its harmonic content 3 to 22 hops ago. Allocates at construction only.
    class MotionAnalysis
    {
    public:
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 66;
        static constexpr int32_t kNotes = kHighestNote - kLowestNote + 1;
        static constexpr int32_t kBlocks = 32;
        static constexpr int32_t kBlockSamples = 32;
        static constexpr int32_t kRows = 20;
        static constexpr int32_t kRingLength = 1024;

        using Matrix = std::array<float, kRows * kRows>;

        // The least-squares solvers of the hops [firstBlock, endBlock) back from the newest.
        struct Segment
        {
            int32_t firstBlock = 0;
            int32_t endBlock = 0;
            // Mean per-sample Gram matrix of the templates over the segment, row-major.
            Matrix gram {};
            // (gram + ridge)^-1 over all rows, over the even-harmonic rows and over the odd-harmonic rows (zero
            // elsewhere).
            Matrix inverse {};
            Matrix evenInverse {};
            Matrix oddInverse {};
        };

        // A hypothesis of a change: the harmonic content of [midEnd, midEnd + 9) went on, changed in
        // [midStart, midEnd), and the change is tested on [2, midStart). The segments are indices into the model's.
        struct Split
        {
            uint32_t midEnd = 0;
            uint32_t midStart = 0;
            int32_t beforeSegment = 0;
            int32_t midSegment = 0;
            int32_t afterSegment = 0;
        };

        struct NoteModel
        {
            // [block][row][sample]: row 2(h - 1) cos(h w t), row 2(h - 1) + 1 sin(h w t), oldest sample first.
            std::vector<float> templates;
            std::vector<Segment> segments;
            std::vector<Split> splits;
            int32_t block1Segment = 0;
            int32_t block0Segment = 0;
            int32_t longSegment = 0;

            const float* Template (int32_t block, int32_t row) const noexcept
            {
                return templates.data() + (block * kRows + row) * kBlockSamples;
            }
        };

        // Throws std::invalid_argument unless sampleRate is 44100 or 48000.
        explicit MotionAnalysis (int32_t sampleRate);

        void Reset() noexcept { decimated.Reset(); }
        // Every input sample, 0 for silence.
        void PushSample (float x) noexcept { decimated.PushSample (x); }
        // After the hop's last sample: the estimates of the kinds whose bit is set in kindMask for note, with the other
        // notes of frame (the hop's inner frame) masking the odd partials they overlap. All zero unless note is
        // 40..66, 4096 samples are in and frame's header is the count of samples pushed.
        MotionReport AnalyseHop (int32_t note, const TrackerFrame& frame, uint32_t kindMask) const noexcept;

        const NoteModel& Model (int32_t note) const noexcept { return noteModels[static_cast<size_t> (note - kLowestNote)]; }
        const stages::QuarterRateRing& Decimated() const noexcept { return decimated; }
        // Whether row r belongs to an even harmonic.
        static constexpr bool IsEvenRow (int32_t r) noexcept { return (r / 2) % 2 == 1; }

    private:
        std::vector<NoteModel> noteModels;
        stages::QuarterRateRing decimated;
    };
}
