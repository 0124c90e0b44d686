/*
 * Gathers the evidence for repeated plucks, hop by hop. One odd-partial analysis feeds three
 * refiners with different settings, and a key that is new in the full or attack refinement but not
 * in the merge frame becomes a hint. A hint opens a time window by note number in which the string
 * timing filter is asked for onsets. The frames of the last hop are kept, since newness is judged
 * against them.
 */
#include "tracker_engine/stages/stringtime/StringTimeState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"

namespace stringtime
{
    namespace
    {
        constexpr int32_t kMergeProfile = 5;
        constexpr int32_t kAttackProfile = 3;
        // Quarter-rate samples at the window's end that test the fit: 48 of them span 192 input
        // samples, about 4.4 ms at 44100 Hz.
        constexpr int32_t kTail = 48;

        const oddpartial::OddPartialSettings& MergeSettings()
        {
            // Built on the first call and shared by all instances from then on.
            static const auto settings = oddpartial::SettingsForProfile (kMergeProfile);
            return settings;
        }

        const oddpartial::OddPartialSettings& AttackSettings()
        {
            static const auto settings = oddpartial::SettingsForProfile (kAttackProfile);
            return settings;
        }

        bool IsNewKey (const TrackerFrame& previous, uint64_t key) noexcept
        {
            // After a reset the previous frame is empty, so any key counts as new.
            return previous.count <= 0 || ! stages::HasKey (previous, key);
        }
    }

    StringTimeState::StringTimeState (int32_t sampleRate)
        : oddPartial (sampleRate),
          mergeRefiner (sampleRate),
          fullRefiner (sampleRate),
          attackRefiner (sampleRate),
          filter (sampleRate, kTail),
          hintSpan (static_cast<uint64_t> (sampleRate * 0.022)),
          rate (sampleRate)
    {
    }

    void StringTimeState::Reset() noexcept
    {
        oddPartial.Reset();
        mergeRefiner.Reset();
        fullRefiner.Reset();
        attackRefiner.Reset();
        filter.Reset();
        previousMerge = {};
        previousFull = {};
        previousAttack = {};
        deadline.fill (0);
    }

    void StringTimeState::AnalyseHop (StringTimeHop& out, const TrackerFrame& inner) noexcept
    {
        const uint64_t now = inner.header;
        oddPartial.AnalyseHop (oddHop, inner);
        out = {};
        // The refiners read oddHop, so it must be filled first. Their frames are later read at the
        // inner frame's index, which relies on each entry keeping its place.
        mergeRefiner.Refine (out.mergeFrame, inner, oddHop, MergeSettings());
        fullRefiner.Refine (out.fullFrame, inner, oddHop, oddpartial::OddPartialSettings {});
        attackRefiner.Refine (out.attackFrame, inner, oddHop, AttackSettings());

        const int32_t count = stages::ValidCount (inner);
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t m = stages::NoteNumber (inner.notes[i].pitch);
            if (m < StringTimingModel::kLowestKey || m > StringTimingModel::kHighestKey)
                continue;
            auto& until = deadline[static_cast<size_t> (m)];
            // A note that is new in the merge frame already has a fresh key, and one that shares
            // its number can't be followed by number. Either case also cancels a window left open.
            if (oddHop.notes[static_cast<size_t> (i)].examined == 0 || stages::SoleEntryWithNumber (previousMerge, m) < 0
                || stages::SoleEntryWithNumber (inner, m) < 0
                || IsNewKey (previousMerge, out.mergeFrame.notes[i].key))
            {
                until = 0;
                continue;
            }

            auto& record = out.notes[static_cast<size_t> (i)];
            if (IsNewKey (previousFull, out.fullFrame.notes[i].key))
                record.hints |= hint::kFullRefinement;
            if (IsNewKey (previousAttack, out.attackFrame.notes[i].key))
                record.hints |= hint::kAttackRefinement;
            // With m = 45, a new note 57 is a hint: its partials coincide with the even partials
            // of 45, so a repeated pluck of 45 can look like the octave.
            for (int32_t k = 0; k < count; ++k)
                if (stages::NoteNumber (inner.notes[k].pitch) == m + 12
                    && IsNewKey (previousMerge, out.mergeFrame.notes[k].key))
                    record.hints |= hint::kUpperOctave;

            // Each new hint extends the window, and hops without a hint are still analysed until
            // it ends. At 44100 Hz a hint at 100000 keeps it open up to and including 100970.
            if (record.hints != 0)
                until = now + hintSpan;
            if (until != 0 && now <= until)
            {
                record.result = filter.Analyse (m, inner);
                record.valid = true;
            }
        }

        // Stored after the loop, because the comparisons above need the frames of the hop before.
        previousMerge = out.mergeFrame;
        previousFull = out.fullFrame;
        previousAttack = out.attackFrame;
    }
}
