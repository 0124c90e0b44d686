/*
 * Follows notes hop by hop: mode 0 forwards input to the scorer, mode 1 delivers a monophonic
 * decision, and mode 2 merges both. In mode 2 the monophonic note is decided before the scorer
 * gets the hop's last piece; the scorer's callback then matches its notes to the previous hop's
 * voices, drops released ones, may add the monophonic note and publishes. That order matters: the
 * merge reads monoFrame, while the decision reads voices and scores left by the hop before. Times
 * count input samples, and a zero key means none.
 */
#include "tracker_engine/core_tracker/GuitarTracker.h"

#include "tracker_engine/core_tracker/AdmissionNetwork.h"
#include "tracker_engine/core_tracker/HarmonicMeasurement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
    // Half away from zero; anything that is no MIDI note at all (NaN, huge) comes out as -1.
    int32_t NoteOf (float pitch) noexcept
    {
        const float rounded = std::round (pitch);
        return rounded >= -1.0e6f && rounded <= 1.0e6f ? static_cast<int32_t> (rounded) : -1;
    }

    bool IsTableNote (int32_t note) noexcept
    {
        // The unsigned cast turns negative notes into huge values, so one comparison also rejects
        // the -1 that NoteOf gives for an unusable pitch.
        return static_cast<uint32_t> (note) < static_cast<uint32_t> (LearnedAdmissionScorer::kTableNotes);
    }

    // The subtraction is unsigned, so since must not lie after now or the result wraps to a huge
    // age. Callers compare it with seconds times the sample rate: 0.05 s at 48000 Hz is 2400
    // samples.
    double Elapsed (uint64_t now, uint64_t since) noexcept { return static_cast<double> (now - since); }

    // Handed to the harmonic probe as the pitch to avoid when there is none.
    constexpr float kNoPitch = std::numeric_limits<float>::quiet_NaN();
}

GuitarTracker::GuitarTracker (const GuitarTrackerConfig& configuration, int32_t mode, float fastFloor, float learnedFloor,
                              const ScorerWeights& scorerWeights)
    : scorer (configuration, mode == 2, scorerWeights), trackingMode (mode), fastAdmissionFloor (fastFloor),
      learnedAdmissionScoreFloor (learnedFloor)
{
    // The cast lets one test reject negative modes along with those above 2.
    if (static_cast<uint32_t> (mode) >= 3u)
        throw std::invalid_argument ("Invalid tracking mode");
    if (! std::isfinite (fastFloor) || fastFloor < 0.0f || fastFloor > 1.0f)
        throw std::invalid_argument ("Invalid fast admission floor");
    if (! std::isfinite (learnedFloor) || learnedFloor < 0.0f || learnedFloor > 1.1f)
        throw std::invalid_argument ("Invalid learned admission score floor");

    const auto& c = scorer.configuration;
    if (mode != 0)
        monoAnalysis.emplace (c);
    // The learned score is a logistic output and cannot exceed 1, so a floor above 1 switches the
    // learned path off. Without a history, AddMonoCandidate falls back on its hand-set rules.
    if (mode == 2 && learnedFloor <= 1.0f)
        history.emplace (c);

    // The expected window is 64 ms rounded to whole blocks of 128: 48000 Hz gives 24 blocks or
    // 3072 samples, and 44100 Hz gives 22.05, rounded to 22, or 2816 samples.
    const int32_t stockWindow = static_cast<int32_t> (std::round (c.sampleRate * 0.064 / 128.0)) * 128;
    // The comparisons are exact on purpose of the rule: one changed setting turns off the extra
    // shortcuts that depend on this flag, among them the repick voices, the scorer hints and the
    // relaxed monophonic start.
    stockConfiguration = mode == 2 && fastFloor == 0.9f && learnedFloor == 1.1f
                         && (c.sampleRate == 44100.0 || c.sampleRate == 48000.0) && c.hopSize == 128
                         && c.windowSize == stockWindow && c.lowestNote == 40 && c.highestNote == 88 && c.maxNotes == 6
                         && c.levelFloorDb == -60.0f && c.scoreThreshold == 0.9f && c.releaseMilliseconds == 24.0f
                         && c.confirmHops == 4;
    scorer.trackerStockConfiguration = stockConfiguration;
    // The scorer's own flag can be cleared here but not raised.
    scorer.stockConfiguration = scorer.stockConfiguration && stockConfiguration;

    // Decibels to linear amplitude: -60 dB gives 0.001. The level tests below are multiples of
    // this floor.
    levelFloor = std::pow (10.0f, c.levelFloorDb / 20.0f);
    // Decay per hop with a time constant of 70 ms: 128 samples at 48000 Hz give exp(-128 / 3360),
    // about 0.963.
    levelDecay = static_cast<float> (std::exp (-c.hopSize / (c.sampleRate * 0.07)));
    Reset();
}

void GuitarTracker::ClearDecisionState() noexcept
{
    monoQuickStart = false;
    previousMonoPitch = 0.0f;
    previousHopConfident = false;
    examinedMonoNoteId = 0;
    monoSupportHops = 0;
    steadyMonoHops = 0;
    lastMonoPitch = 0.0f;
    monoOnsetTime = 0;
    lastPolyphonicTime = 0;
    refusedMonoNoteId = 0;
    samplesInHop = 0;
    stablePitchHops = 0;
    weakHops = 0;
    releaseHops = 0;
    stablePitchReference = 0.0f;
    peakLevel = 0.0f;
    previousLevel = 0.0f;
    decayedSinceOnset = false;
    reattackSeen = false;
}

// Voices, shadows and released keys have to be cleared together with the id counters. Ids start
// again at 1, so a record left from before could otherwise match a new note with the same number.
void GuitarTracker::Reset() noexcept
{
    scorer.Reset();
    if (monoAnalysis)
        monoAnalysis->Reset();
    if (history)
        history->Clear();
    output = {};
    monoFrame = {};
    voices.fill ({});
    partialShadows.fill ({});
    releasedKeys = {};
    nextMonoNoteId = 1;
    nextVoiceId = 1;
    ClearDecisionState();
    callback = nullptr;
    context = nullptr;
}

// Takes input of any length and splits it at hop ends, so a piece never spans two hops. With a hop
// of 128 and 100 samples already pending, a call with 200 is handled as 28, 128 and 44. What is
// left over stays counted in samplesInHop for the next call.
void GuitarTracker::Process (const float* samples, uint64_t count, CoreFrameCallback frameCallback,
                             void* frameContext) noexcept
{
    if (trackingMode == 0)
    {
        scorer.Process (samples, count, frameCallback, frameContext);
        return;
    }

    callback = frameCallback;
    context = frameContext;
    const auto hop = static_cast<uint64_t> (scorer.configuration.hopSize);
    for (uint64_t done = 0; done < count;)
    {
        const uint64_t n = std::min (count - done, hop - static_cast<uint64_t> (samplesInHop));
        // A null input stays null for each piece, since adding an offset to it would be invalid.
        const float* piece = samples != nullptr ? samples + done : nullptr;
        monoAnalysis->Process (piece, n);
        samplesInHop += static_cast<int32_t> (n);
        if (samplesInHop == static_cast<int32_t> (hop))
        {
            samplesInHop = 0;
            DecideMonophonicNote();
        }

        if (trackingMode == 2)
        {
            if (stockConfiguration)
            {
                // The hints describe the last published frame, because output is not replaced
                // until the scorer's callback runs. With no note or several there is no single one
                // to point at, so neutral values are sent.
                const bool single = output.count == 1;
                scorer.hintKey = single ? output.notes[0].key : 0;
                scorer.hintNote = single ? output.notes[0].note : -1;
                scorer.hintPitch = single ? output.notes[0].pitch : 0.0f;
            }
            const auto& estimate = monoAnalysis->estimate;
            // The estimate is copied before the scorer runs, so the scorer works with a monophonic
            // reading that already covers this piece.
            scorer.monoTime = estimate.time;
            scorer.monoPitch = estimate.pitch;
            scorer.monoClarity = estimate.clarity;
            scorer.monoVoiced = estimate.voiced;
            scorer.monoHarmonicity = estimate.harmonicity;
            scorer.monoContinuesVoice = false;
            // Tells the scorer that the decided note already sounds as a voice that no scorer note
            // carries. monoVoicePitch is written only together with the flag.
            if (stockConfiguration && monoFrame.count != 0)
                for (const auto& voice : voices)
                    if (voice.key != 0 && voice.sourceKey == 0 && voice.monoNoteId == monoFrame.notes[0].key)
                    {
                        scorer.monoContinuesVoice = true;
                        scorer.monoVoicePitch = voice.pitch;
                    }
            scorer.Process (piece, n, &GuitarTracker::OnScorerFrame, this);
        }
        else if (samplesInHop == 0)
        {
            // Each piece holds at least one sample, so a zero count here means that a hop has just
            // been completed and its decision is new.
            output = monoFrame;
            if (callback != nullptr)
                callback (context, &output);
        }
        done += n;
    }
    // The caller's context need not outlive the call, so neither pointer is kept.
    callback = nullptr;
    context = nullptr;
}

// The caller gets the merged output, not the scorer's frame, which serves as input to the merge.
void GuitarTracker::OnScorerFrame (void* trackerPointer, const CoreFrame* frame)
{
    auto& tracker = *static_cast<GuitarTracker*> (trackerPointer);
    tracker.AnalyseFrame (*frame);
    if (tracker.callback != nullptr)
        tracker.callback (tracker.context, &tracker.output);
}

// Gives each scorer note a voice, looking first for the voice that followed the same scorer key,
// then for one linked to the same monophonic note, then for an armed repick voice. A note that
// finds none starts a new voice. Voices not carried into the list end when it is published.
void GuitarTracker::AnalyseFrame (const CoreFrame& frame) noexcept
{
    float learnedScore = 0.0f;
    if (history)
    {
        // The history takes in every hop, including those where the score goes unused, because the
        // features are built from it.
        history->Append (monoAnalysis->estimate, scorer.noteScores, frame);
        AdmissionFeatures features;
        learnedScore = EvaluateAdmissionNetwork (AdmissionNetwork::Trained(), history->BuildFeatures (features));
    }
    releasedKeys.Prune (frame);

    CandidateList list;
    const uint64_t now = frame.time;
    const bool decision = monoFrame.count != 0;
    const int32_t incoming = std::min (frame.count, CoreFrame::kMaximumNotes);
    // True while the voice's own scorer note is still in this frame and not released. Such a voice
    // must not be handed to another note.
    const auto heldByOwnNote = [&] (const VoiceRecord& voice) {
        if (voice.sourceKey == 0 || releasedKeys.Contains (voice.sourceKey))
            return false;
        for (int32_t j = 0; j < incoming; ++j)
            if (frame.notes[j].key == voice.sourceKey)
                return true;
        return false;
    };
    // Guards against two notes continuing one voice in the same hop, which would publish the same
    // key twice.
    const auto continuedInList = [&] (uint64_t voiceKey) {
        for (int32_t c = 0; c < list.count; ++c)
            if (list.records[static_cast<size_t> (c)].key == voiceKey)
                return true;
        return false;
    };

    for (int32_t i = 0; i < incoming; ++i)
    {
        const auto& note = frame.notes[i];
        const auto linked = std::find_if (voices.begin(), voices.end(), [&] (const VoiceRecord& voice) {
            return voice.key != 0 && voice.sourceKey == note.key;
        });
        // A scorer note whose voice was judged released stays silent while its key is listed;
        // otherwise it would come back at once as a new voice.
        if (releasedKeys.Contains (note.key))
            continue;

        const VoiceRecord* chosen = linked != voices.end() ? &*linked : nullptr;
        // The scorer may give a sounding note a new key. Being within 0.55 semitones of the
        // monophonic decision lets the linked voice go on, provided no scorer note carried it or
        // it is younger than 50 ms. An older voice is left alone, so that a real second strike
        // gets its own key.
        if (chosen == nullptr && decision && std::abs (monoFrame.notes[0].pitch - note.pitch) < 0.55f)
        {
            const uint64_t monoId = monoFrame.notes[0].key;
            for (const auto& voice : voices)
                if (voice.key != 0 && voice.monoNoteId == monoId && std::abs (voice.pitch - note.pitch) < 0.55f
                    && ! continuedInList (voice.key) && ! heldByOwnNote (voice)
                    && (voice.sourceKey == 0 || Elapsed (now, voice.startTime) < 0.05 * scorer.configuration.sampleRate))
                {
                    chosen = &voice;
                    break;
                }
        }
        if (chosen == nullptr && stockConfiguration)
        {
            const int32_t slot = FindRepickVoice (note, now, list);
            if (slot >= 0)
                chosen = &voices[static_cast<size_t> (slot)];
        }

        if (chosen == nullptr)
        {
            AddCandidate (list, note, nullptr, now);
            continue;
        }
        // The release test changes counters and rival marks. It works on a copy, which carries
        // those changes into the list, while voices stays as the last hop left it for the
        // remaining notes.
        VoiceRecord working = *chosen;
        if (IsVoiceReleased (working, frame))
            releasedKeys.Insert (note.key);
        else
            AddCandidate (list, note, &working, now);
    }
    FinishCandidates (frame, list, learnedScore);
}

// A continued voice keeps its key, start time and harmonic peaks, and takes its note, pitch and
// levels from the scorer. A new one draws the next id, so ids are used up in the order of the
// scorer's notes.
void GuitarTracker::AddCandidate (CandidateList& list, const CoreNote& incoming, const VoiceRecord* continued,
                                  uint64_t now) noexcept
{
    if (list.count >= CoreFrame::kMaximumNotes)
        return;
    VoiceRecord candidate;
    if (continued != nullptr)
    {
        candidate = *continued;
        // A strike time taken over from an earlier voice lapses once a scorer note carries the
        // voice; a strike in this very hop is entered again below.
        if (candidate.strikeInherited != 0)
            candidate.strikeTime = 0;
    }
    else
    {
        candidate.key = nextVoiceId++;
        candidate.startTime = now;
    }
    candidate.note = incoming.note;
    candidate.pitch = incoming.pitch;
    candidate.frequency = incoming.frequency;
    candidate.level = incoming.level;
    candidate.confidence = incoming.confidence;
    candidate.sourceKey = incoming.key;
    candidate.strikeInherited = 0;
    candidate.repickArmed = 0;

    if (IsTableNote (incoming.note) && scorer.noteStrikeTimes[static_cast<size_t> (incoming.note)] == now)
        candidate.strikeTime = now;
    // Outside 0.55 semitones the earlier link is left in place, not cleared, since the release
    // test needs to know which monophonic note the voice last belonged to.
    if (monoFrame.count != 0 && std::abs (monoFrame.notes[0].pitch - incoming.pitch) < 0.55f)
        candidate.monoNoteId = monoFrame.notes[0].key;

    list.records[static_cast<size_t> (list.count++)] = candidate;
}

// Answers the slot of a voice that the monophonic decision started provisionally and no scorer
// note has picked up, or -1. It must be under 50 ms old, within 0.2 semitones and not yet in the
// list. Unlike the search by monophonic note, this needs no current decision.
int32_t GuitarTracker::FindRepickVoice (const CoreNote& incoming, uint64_t now, const CandidateList& list) const noexcept
{
    for (int32_t i = 0; i < CoreFrame::kMaximumNotes; ++i)
    {
        const auto& voice = voices[static_cast<size_t> (i)];
        bool taken = false;
        for (int32_t c = 0; c < list.count; ++c)
            taken = taken || list.records[static_cast<size_t> (c)].key == voice.key;
        if (voice.key == 0 || voice.repickArmed != 1 || voice.sourceKey != 0 || taken)
            continue;
        // Written as a negated test so that a comparison that fails, as with a NaN pitch in the
        // next one, rejects the voice.
        if (! (Elapsed (now, voice.startTime) < 0.05 * scorer.configuration.sampleRate))
            continue;
        if (! (std::abs (voice.pitch - incoming.pitch) < 0.2f))
            continue;
        return i;
    }
    return -1;
}

// Decides whether a voice has died although the scorer still reports its note, by comparing its
// harmonics now with their decaying peaks. A measurement is made in two situations: a different
// monophonic note has just taken over, or a lone voice has sunk into near silence. Two hops in a
// row must agree before the answer is true.
bool GuitarTracker::IsVoiceReleased (VoiceRecord& record, const CoreFrame& incoming) noexcept
{
    const uint64_t now = incoming.time;
    const double rate = scorer.configuration.sampleRate;
    const auto& m = monoAnalysis->estimate;
    const bool decision = monoFrame.count != 0;
    const uint64_t monoId = decision ? monoFrame.notes[0].key : 0;
    const float monoPitch = decision ? monoFrame.notes[0].pitch : 0.0f;
    const uint64_t monoStart = decision ? monoFrame.notes[0].startTime : 0;
    const auto occupied = std::count_if (voices.begin(), voices.end(), [] (const VoiceRecord& v) { return v.key != 0; });

    // Peaks are usable for comparison when refreshed within the last 80 ms, and the voice must be
    // past its first 20 ms.
    const bool recent = record.monoNoteId != 0 && record.peaksTime != 0
                        && Elapsed (now, record.peaksTime) < 0.08 * rate && Elapsed (now, record.startTime) > 0.02 * rate;

    float avoided = kNoPitch;
    bool measure = false;
    if (decision)
    {
        // Another voice older than 25 ms at the decided pitch means the decision may simply be
        // following that voice, which says nothing about this one ending.
        const bool crowded = std::any_of (voices.begin(), voices.end(), [&] (const VoiceRecord& v) {
            return v.key != 0 && v.key != record.key && std::abs (v.pitch - monoPitch) < 0.65f
                   && Elapsed (now, v.startTime) > 0.025 * rate;
        });
        const bool alone = ! crowded && Elapsed (now, monoStart) < 0.032 * rate;

        const float own = IsTableNote (record.note) ? scorer.noteScores[static_cast<size_t> (record.note)].score : 0.0f;
        const int32_t monoNote = NoteOf (monoPitch);
        const NoteScore monoScore = IsTableNote (monoNote) ? scorer.noteScores[static_cast<size_t> (monoNote)] : NoteScore {};
        const bool monoReleased = (monoScore.released & 1) != 0;
        const bool fast = monoScore.score >= fastAdmissionFloor;
        const bool consistent = monoScore.score >= 0.5f && m.voiced && m.clarity >= 0.98f && m.harmonicity > 0.1f
                                && std::abs (m.pitch - monoPitch) < 0.2f;
        const bool apart = std::abs (monoPitch - record.pitch) > 0.75f;

        // Marks a new, well-supported monophonic note as rival while this is still the only voice.
        // The last condition keeps the same note from renewing the mark, so its time limit cannot
        // be stretched.
        if (occupied == 1 && alone && record.peaksTime != 0 && Elapsed (now, record.peaksTime) < 0.04 * rate
            && record.monoNoteId != monoId && (fast || consistent) && ! monoReleased && apart
            && record.rivalMonoNoteId != monoId)
        {
            record.rivalMonoNoteId = monoId;
            record.rivalMonoTime = now;
        }
        // The mark lasts 16 ms, or 768 samples at 48000 Hz. Two occupied slots are allowed because
        // the rival may have gained a voice of its own in the meantime.
        const bool rivalFresh = record.rivalMonoNoteId == monoId && Elapsed (now, record.rivalMonoTime) < 0.016 * rate
                                && occupied <= 2 && incoming.count < 3;

        // Without a fresh rival the voice's own score must be under 0.8 and the new note must
        // reach the fast floor. In both cases the two pitches must be more than 0.75 semitones
        // apart, so vibrato or a small bend does not count as a takeover.
        measure = alone && (rivalFresh || own < 0.8f) && ! monoReleased && (fast || (rivalFresh && consistent))
                  && record.monoNoteId != monoId && apart && m.voiced && m.clarity > 0.92f
                  && std::abs (m.pitch - monoPitch) < 0.4f && recent;
        avoided = monoPitch;
    }
    else
        measure = occupied == 1 && m.windowLevel < 0.5f * levelFloor && m.hopLevel < 0.75f * levelFloor
                  && 0.45f * record.windowLevelPeak > m.windowLevel && recent;

    // A hop that does not qualify clears the count, so the two positive tests must be consecutive.
    if (! measure)
    {
        record.releaseCount = 0;
        return false;
    }

    HarmonicMeasurement current;
    ProbeHarmonicAmplitudes (current, *monoAnalysis, true, record.pitch, avoided, 0.0f);
    if (current.count < 1)
    {
        record.releaseCount = 0;
        return false;
    }
    float largest = 0.0f;
    for (const float peak : record.harmonicPeaks)
        largest = std::max (largest, peak);
    // Peaks under 5 % of the strongest, or under 5 % of the level floor, are too small to judge
    // by. With a strongest peak of 0.2, harmonics below 0.01 are left out.
    const float reference = std::max (0.05f * largest, 0.05f * levelFloor);
    int32_t used = 0;
    int32_t faded = 0;
    double peakEnergy = 0.0;
    double currentEnergy = 0.0;
    for (int32_t j = 0; j < VoiceRecord::kHarmonics; ++j)
    {
        const auto h = static_cast<size_t> (j);
        if (! (current.weight[h] >= 0.08f) || ! (record.harmonicPeaks[h] >= reference))
            continue;
        ++used;
        // A harmonic has faded when it is below 35 % of its peak.
        if (0.35f * record.harmonicPeaks[h] > current.amplitude[h])
            ++faded;
        peakEnergy += static_cast<double> (record.harmonicPeaks[h]) * record.harmonicPeaks[h];
        currentEnergy += static_cast<double> (current.amplitude[h]) * current.amplitude[h];
    }
    // At least three harmonics must have faded, and at least half of those used: all 3 of 3, or 4
    // of 7. The energy left must also be under a fifth of the peak energy, so one strong surviving
    // harmonic keeps the voice alive.
    const bool hit = used > 2 && faded >= std::max (3, (used + 1) / 2) && 0.2 * peakEnergy > currentEnergy;
    // The count goes 0, 1, 2 and stays at 2 on further hits; a miss sets it back to 0.
    record.releaseCount = hit ? std::min (record.releaseCount, 1) + 1 : 0;
    return record.releaseCount >= 2;
}

// Updates the levels that the release test compares against, and only while the decided note and
// the raw estimate both agree with the voice's pitch. Once they disagree, the peaks keep their old
// values and peaksTime ages until the test no longer uses them.
void GuitarTracker::RefreshVoicePeaks (VoiceRecord& candidate, uint64_t now) noexcept
{
    const auto& m = monoAnalysis->estimate;
    const auto& monoNote = monoFrame.notes[0];
    if (monoFrame.count == 0 || candidate.monoNoteId != monoNote.key || std::abs (candidate.pitch - monoNote.pitch) > 0.65f
        || ! m.voiced || m.clarity < 0.9f || std::abs (m.pitch - candidate.pitch) > 0.65f)
        return;

    HarmonicMeasurement measured;
    ProbeHarmonicAmplitudes (measured, *monoAnalysis, true, candidate.pitch, kNoPitch, 0.0f);
    // A peak follows a rise at once and otherwise falls by levelDecay: 0.1 becomes about 0.096
    // after a hop at 48000 Hz.
    for (size_t h = 0; h < static_cast<size_t> (VoiceRecord::kHarmonics); ++h)
        candidate.harmonicPeaks[h] = std::max (candidate.harmonicPeaks[h] * levelDecay, measured.amplitude[h]);
    candidate.peaksTime = now;
    candidate.windowLevelPeak = std::max (candidate.windowLevelPeak * levelDecay, m.windowLevel);
    candidate.releaseCount = 0;
}

// Notes where the partials of sounding notes would show up, so that AddMonoCandidate does not take
// one for a new note. Scorer notes come first, so their pitch wins over a voice with the same
// rounded note. The voices are still those of the previous hop, which also covers a note that has
// just dropped out.
void GuitarTracker::RecordPartialShadows (const CoreFrame& incoming) noexcept
{
    std::array<bool, LearnedAdmissionScorer::kTableNotes> measured {};
    for (int32_t i = 0; i < std::min (incoming.count, CoreFrame::kMaximumNotes); ++i)
        if (! releasedKeys.Contains (incoming.notes[i].key))
            RecordNoteShadows (measured, incoming.time, incoming.notes[i].key, incoming.notes[i].pitch);
    for (const auto& voice : voices)
        if (voice.sourceKey == 0 || ! releasedKeys.Contains (voice.sourceKey))
            RecordNoteShadows (measured, incoming.time, voice.key, voice.pitch);
}

// Measures a note's harmonics and stores what they would contribute to notes at its 2nd, 3rd and
// 4th harmonic. Note 40 leaves marks on 52, 59 and 64. A note less than an octave below the
// highest one has no place for a mark and is skipped before measuring.
void GuitarTracker::RecordNoteShadows (std::array<bool, LearnedAdmissionScorer::kTableNotes>& measured, uint64_t now,
                                       uint64_t key, float pitch) noexcept
{
    const int32_t n = NoteOf (pitch);
    const auto& c = scorer.configuration;
    if (key == 0 || ! IsTableNote (n) || measured[static_cast<size_t> (n)] || n + 12 > c.highestNote)
        return;
    measured[static_cast<size_t> (n)] = true;

    HarmonicMeasurement a;
    ProbeHarmonicAmplitudes (a, *monoAnalysis, false, pitch, kNoPitch, 12.0f);
    struct Interval
    {
        float offset;
        int32_t ratio;
    };
    for (const auto [offset, ratio] : { Interval { 12.0f, 2 }, Interval { 19.01955f, 3 }, Interval { 24.0f, 4 } })
    {
        const float partial = pitch + offset;
        const int32_t k = NoteOf (partial);
        if (k < c.lowestNote || k > c.highestNote)
            continue;
        auto& shadow = partialShadows[static_cast<size_t> (k)];
        shadow.time = now;
        shadow.pitch = partial;
        for (int32_t j = 0; j < 3; ++j)
        {
            // The first three partials of a note at harmonic ratio are harmonics ratio, 2 x ratio
            // and 3 x ratio of the source: for ratio 3 these are 3, 6 and 9. Those that were not
            // measured count as zero.
            const int32_t harmonic = (j + 1) * ratio;
            shadow.partialLevel[j] = harmonic <= a.count ? a.amplitude[static_cast<size_t> (harmonic - 1)] : 0.0f;
        }
    }
}

// Answers whether what sounds at a pitch can be explained as partials of a lower note. A pitch
// outside the table answers true, which keeps it from being admitted. A mark older than 300 ms or
// more than 0.6 semitones away explains nothing.
bool GuitarTracker::IsPartialShadow (uint64_t now, float pitch) noexcept
{
    const int32_t n = NoteOf (pitch);
    if (! IsTableNote (n))
        return true;
    auto& shadow = partialShadows[static_cast<size_t> (n)];
    if (shadow.time == 0 || Elapsed (now, shadow.time) > 0.3 * scorer.configuration.sampleRate
        || std::abs (shadow.pitch - pitch) > 0.6f)
        return false;

    HarmonicMeasurement b;
    ProbeHarmonicAmplitudes (b, *monoAnalysis, false, pitch, kNoPitch, 12.0f);
    const double least = 0.02 * levelFloor;
    double excess = 0.0;
    double energy = 0.0;
    for (size_t j = 0; j < 3; ++j)
    {
        const double measured = b.amplitude[j];
        const double expected = std::max (least, static_cast<double> (shadow.partialLevel[j]));
        // The factor 2.25 is 1.5 squared, so a partial counts from 1.5 times its expected level.
        // If all three expect 0.01, a measured 0.016 leaves an excess of 12 % of the energy and is
        // still a shadow, while 0.02 leaves 44 % and is a note.
        excess += std::max (0.0, measured * measured - 2.25 * expected * expected);
        energy += measured * measured;
        // The expectation follows a decaying partial downwards, so a later strike at that pitch
        // stands out against the lower level.
        shadow.partialLevel[j] = std::min (shadow.partialLevel[j], b.amplitude[j]);
    }
    if (excess <= 0.2 * energy)
        return true;
    // Once a pitch has proved to be a note of its own, the mark is dropped; it returns only when a
    // sounding note records it again.
    shadow.time = 0;
    return false;
}

// The order of steps counts: shadows are recorded before the monophonic candidate is tested
// against them, peaks are refreshed after it has joined the list, and the pitch pull comes last
// because it touches output alone.
void GuitarTracker::FinishCandidates (const CoreFrame& incoming, CandidateList& list, float learnedScore) noexcept
{
    const uint64_t now = incoming.time;
    const int32_t n = list.count;
    const bool several = n >= 2;
    if (several)
        lastPolyphonicTime = now;

    RecordPartialShadows (incoming);

    const auto& m = monoAnalysis->estimate;
    const int32_t d = NoteOf (m.pitch);
    const NoteScore N = IsTableNote (d) ? scorer.noteScores[static_cast<size_t> (d)] : NoteScore {};
    const bool ok = n == 0 && stockConfiguration && m.voiced && m.clarity >= 0.98f && m.harmonicity > 0.1f
                    && (N.released & 1) == 0 && N.secondScore > 0.8f && m.hopLevel > 1.5f * levelFloor && N.score > 0.5f;
    // Counts up to three hops of clear, steady pitch in which the scorer has no note to continue.
    // A jump of 0.2 semitones or more starts again at 1, and a hop that fails the conditions at 0.
    steadyMonoHops = ! ok ? 0 : std::abs (m.pitch - lastMonoPitch) < 0.2f ? std::min (steadyMonoHops, 2) + 1 : 1;
    lastMonoPitch = m.pitch;
    const bool quiet = n == 0 && stockConfiguration;

    if (monoFrame.count != 0)
        AddMonoCandidate (list, now, learnedScore, several, quiet);
    for (int32_t i = 0; i < list.count; ++i)
        RefreshVoicePeaks (list.records[static_cast<size_t> (i)], now);
    PublishOutput (incoming, list);
    PullSingleNotePitch (incoming, now);
}

// Adds the decided monophonic note where the scorer's candidates do not cover it. It either
// continues an existing voice, the carrier, or starts a new one, which has to pass the admission
// rules, the shadow test and the hook.
void GuitarTracker::AddMonoCandidate (CandidateList& list, uint64_t now, float learnedScore, bool several,
                                      bool quiet) noexcept
{
    const auto& m = monoAnalysis->estimate;
    const auto& decided = monoFrame.notes[0];
    const uint64_t k = decided.key;
    const float Pd = decided.pitch;
    const float Pm = m.pitch;
    const int32_t d = NoteOf (Pd);
    const NoteScore N = IsTableNote (d) ? scorer.noteScores[static_cast<size_t> (d)] : NoteScore {};
    const bool released = (N.released & 1) != 0;
    const double R = scorer.configuration.sampleRate;
    const float F = levelFloor;
    const int32_t n = list.count;

    const VoiceRecord* carrier = nullptr;
    for (const auto& voice : voices)
        if (voice.key != 0 && voice.monoNoteId == k)
        {
            carrier = &voice;
            break;
        }
    const auto occupied = std::count_if (voices.begin(), voices.end(), [] (const VoiceRecord& v) { return v.key != 0; });

    const VoiceRecord* struck = nullptr;
    // With no candidate left and a single voice, a clear decision near a note struck under 45 ms
    // ago takes over that voice. Otherwise a note that the scorer drops right after the strike
    // would be cut and started again under another key.
    if (n == 0 && occupied == 1 && m.voiced && m.clarity >= 0.97f && m.hopLevel > 1.5f * F && std::abs (Pm - Pd) < 0.2f)
    {
        const auto& voice = *std::find_if (voices.begin(), voices.end(), [] (const VoiceRecord& v) { return v.key != 0; });
        if (voice.strikeTime != 0 && Elapsed (now, voice.strikeTime) < 0.045 * R && std::abs (voice.pitch - Pd) < 0.2f
            && (! IsTableNote (d) || ! released))
            struck = &voice;
    }

    const double age = carrier != nullptr && carrier->strikeTime != 0 ? Elapsed (now, carrier->strikeTime) : 0.0;
    // An inherited strike carries the voice for 45 ms, or up to 60 ms while the scorer's score
    // stays at 0.9 or more. After that the monophonic note is refused and loses its carrier.
    const bool late = age >= 0.045 * R && (age >= 0.06 * R || N.score < 0.9f);
    if (carrier != nullptr && late && carrier->strikeInherited == 1)
    {
        refusedMonoNoteId = k;
        carrier = nullptr;
    }
    if (struck != nullptr)
        carrier = struck;

    bool atPitch = false;
    bool octave = false;
    for (int32_t i = 0; i < n; ++i)
    {
        const auto& candidate = list.records[static_cast<size_t> (i)];
        const float e = std::abs (Pd - candidate.pitch);
        atPitch = atPitch || e < 0.65f || candidate.monoNoteId == k;
        // The decision may be an octave error of a note already present: 52.1 against a candidate
        // at 40.0 differs by 12.1 and blocks a new voice.
        octave = octave || std::abs (e - 12.0f) < 0.7f || std::abs (e - 24.0f) < 0.7f;
    }
    // The voice followed a scorer note that has no counterpart in this list. Refusing the
    // monophonic id stops that note from living on through the decision after the scorer has ended
    // it.
    if (carrier != nullptr && struck == nullptr && carrier->sourceKey != 0 && ! atPitch)
        refusedMonoNoteId = k;

    const bool recentPoly = lastPolyphonicTime != 0 && Elapsed (now, lastPolyphonicTime) < 0.07 * R;
    const bool backed = quiet && Elapsed (now, decided.startTime) < 0.05 * R && m.voiced && m.clarity >= 0.98f
                        && m.harmonicity > 0.1f && m.hopLevel > 1.5f * F && std::abs (Pm - Pd) < 0.2f && N.score > 0.5f
                        && N.secondScore > 0.8f;
    if (examinedMonoNoteId != k)
    {
        examinedMonoNoteId = k;
        monoSupportHops = 0;
    }
    monoSupportHops = backed ? std::min (monoSupportHops, 2) + 1 : 0;
    // Without a history there are three ways in: a confident decision that reaches the fast floor,
    // three hops of support in a row, or a loud and very clear note that has been steady for two
    // hops.
    const bool sure = decided.confidence > 0.94f && N.score >= fastAdmissionFloor && m.voiced && std::abs (Pm - Pd) < 0.35f;
    const bool strong = backed && steadyMonoHops >= 2 && m.clarity >= 0.995f && m.harmonicity > 0.15f && N.score > 0.75f
                        && m.hopLevel > 3.0f * F && m.windowLevel > 3.0f * F;
    bool wanted = sure || monoSupportHops >= 3 || strong;
    // With a history the learned score replaces those three rules; the remaining tests only ensure
    // that the estimate is clear and agrees with the decision.
    if (history)
        wanted = learnedScore >= learnedAdmissionScoreFloor && m.clarity > 0.88f && std::abs (Pm - Pd) < 0.35f
                 && N.score > 0.02f;

    const bool blocked = k == refusedMonoNoteId || octave || several || recentPoly;
    const bool asked = ! blocked && wanted && m.harmonicity > 0.06f && ! released;
    // Evaluated last because the shadow test measures harmonics and changes the stored mark, which
    // should not happen for a note already turned down.
    const bool shadow = asked && IsPartialShadow (now, Pd);

    if (atPitch || (carrier == nullptr && ! (asked && ! shadow)) || k == refusedMonoNoteId
        || n >= scorer.configuration.maxNotes)
        return;
    // The hook is asked only about new voices that passed everything else; a true answer keeps the
    // note out.
    if (carrier == nullptr && scorer.hook.callback != nullptr && scorer.hook.callback (scorer.hook.context, d, 1, now, false))
        return;

    VoiceRecord c = carrier != nullptr ? *carrier : VoiceRecord {};
    c.note = decided.note;
    c.pitch = decided.pitch;
    c.frequency = decided.frequency;
    c.level = decided.level;
    c.confidence = decided.confidence;
    c.monoNoteId = k;
    // A zero source marks the voice as carried by the monophonic decision, which lets a scorer
    // note take it over in a later hop.
    c.sourceKey = 0;
    if (struck != nullptr)
    {
        c.strikeInherited = 1;
        c.strikeTime = struck->strikeTime;
    }
    if (carrier != nullptr)
    {
        c.key = carrier->key;
        c.startTime = carrier->startTime;
    }
    else
    {
        c.key = nextVoiceId++;
        c.startTime = now;
        // Arms a voice that was admitted on less than a confident decision. While armed, it can be
        // picked up by FindRepickVoice and can hold off the release of its monophonic note.
        c.repickArmed = stockConfiguration && ! history && ! sure && (strong || monoSupportHops >= 1) ? 1 : 0;
    }
    list.records[static_cast<size_t> (list.count++)] = c;
}

void GuitarTracker::PublishOutput (const CoreFrame& incoming, const CandidateList& list) noexcept
{
    // The list replaces all voices at once: a voice missing from it ends here, and unused slots
    // carry key 0.
    voices = list.records;
    output = {};
    output.time = incoming.time;
    output.hopLevel = incoming.hopLevel;
    output.count = list.count;
    for (int32_t i = 0; i < list.count; ++i)
        output.notes[i] = voices[static_cast<size_t> (i)].Note();
}

// Moves the pitch of a lone scorer note towards the monophonic reading. Only the delivered note
// changes; the voice keeps the scorer's pitch, so matching in the next hop is unaffected. For 70
// ms after polyphony the pull stays off.
void GuitarTracker::PullSingleNotePitch (const CoreFrame& incoming, uint64_t now) noexcept
{
    if (output.count != 1 || monoFrame.count == 0)
        return;
    const auto& m = monoAnalysis->estimate;
    const float Pd = monoFrame.notes[0].pitch;
    const float Pm = m.pitch;
    auto& delivered = output.notes[0];
    const float Po = delivered.pitch;
    const bool close = m.voiced && m.clarity >= 0.98f && m.harmonicity > 0.35f && std::abs (Pm - Pd) < 0.1f
                       && std::abs (Pd - Po) < 0.65f;
    const bool polyphonyOver = lastPolyphonicTime == 0
                               || Elapsed (now, lastPolyphonicTime) >= 0.07 * scorer.configuration.sampleRate;
    if (! (incoming.count == 1 && voices[0].sourceKey != 0 && (close || voices[0].monoNoteId == monoFrame.notes[0].key)
           && polyphonyOver && m.voiced && std::abs (Pd - Po) < 0.75f && std::abs (Pm - Pd) < 0.35f))
        return;

    const auto clamp = [] (float x) { return x < 0.0f ? 0.0f : std::min (1.0f, x); };
    const float g = Pd - Po;
    // The three weights multiply, so one poor reading is enough to cancel the pull. With clarity
    // 0.94, harmonicity 0.2 and a gap of 0.3 they are 0.5, 1 and 1, and 60.0 becomes 60.15. The
    // gap weight reaches zero at 0.75 semitones, where the pull is switched off, so the pitch does
    // not jump there.
    const float wc = clamp ((m.clarity - 0.9f) / 0.08f);
    const float wh = clamp ((m.harmonicity - 0.06f) / 0.14f);
    const float wg = clamp ((0.75f - std::abs (g)) / 0.2f);
    const float w = wg * (wc * wh);
    delivered.pitch = Po + w * g;
    delivered.note = NoteOf (delivered.pitch);
    delivered.frequency = 440.0f * std::exp2 ((delivered.pitch - 69.0f) / 12.0f);
}

// Keeps, ends or replaces the single monophonic note from one hop's estimate. In mode 2 it runs
// before the scorer completes the hop, so voices and noteScores are those of the previous one. The
// note lives in monoFrame.notes[0], where key 0 means there is none.
bool GuitarTracker::DecideMonophonicNote() noexcept
{
    const auto& e = monoAnalysis->estimate;
    const uint64_t now = e.time;
    const float p = e.pitch;
    const float c = e.clarity;
    const float level = e.windowLevel;
    const float hopLevel = e.hopLevel;
    const float fundamental = e.harmonicity;
    const bool voiced = e.voiced;
    const float floor = levelFloor;
    const double rate = scorer.configuration.sampleRate;

    const bool quick = monoQuickStart;
    monoQuickStart = false;
    monoFrame.time = now;
    monoFrame.hopLevel = hopLevel;
    auto& note = monoFrame.notes[0];
    const uint64_t id = note.key;
    bool exists = id != 0;

    const bool near = exists && voiced && std::abs (p - note.pitch) < 0.7f;
    // Holding a note is easier than starting one: near its pitch, clarity 0.80 and 0.4 times the
    // floor are enough, while elsewhere 0.92 and the full floor are needed. This keeps a fading
    // note from flickering.
    const bool strong = voiced && (near ? c >= 0.80f : c >= 0.92f)
                        && (near ? hopLevel > 0.4f * floor : hopLevel > 1.0f * floor);

    bool held = false;
    if (stockConfiguration && near && c >= 0.9f && fundamental > 0.15f && hopLevel > 0.4f * floor
        && level > 0.4f * floor)
        held = std::any_of (voices.begin(), voices.end(), [&] (const VoiceRecord& v) {
            return v.key != 0 && v.repickArmed == 1 && v.sourceKey == 0 && v.monoNoteId == id;
        });

    bool releasing = false;
    if (exists)
    {
        const double sinceOnset = Elapsed (now, monoOnsetTime);
        // The level must be under 22 % of the decaying peak, and the first 20 ms are exempt so
        // that an uneven attack does not end the note.
        releasing = level < 0.22f * peakLevel && ! held && sinceOnset > 0.02 * rate;
        releaseHops = releasing ? releaseHops + 1 : 0;
        // A second strike counts only after the level has dropped below 55 % of the peak, so the
        // rise of the first attack is not taken for one.
        if (level < 0.55f * peakLevel)
            decayedSinceOnset = true;
        if (near && decayedSinceOnset && level > 1.65f * previousLevel && level > 0.75f * peakLevel
            && sinceOnset > 0.04 * rate)
            reattackSeen = true;
    }
    else
        releaseHops = 0;

    const auto refresh = [&] {
        note.note = NoteOf (note.pitch);
        note.frequency = 440.0f * std::exp2 ((note.pitch - 69.0f) / 12.0f);
        note.level = level;
        note.confidence = std::clamp (c, 0.0f, 1.0f);
    };

    if (! strong || releasing)
    {
        stablePitchHops = 0;
        reattackSeen = false;
        const int32_t weak = weakHops;
        weakHops = std::min (weak, 2) + 1;
        // Ends the note on the third weak hop, on the second releasing hop in a row, or already on
        // the second weak hop when the input is below a fifth of the floor. weak holds the count
        // before this hop.
        if (exists && (weak >= 2 || releaseHops >= 2 || (weak == 1 && hopLevel < 0.2f * floor)))
        {
            note = {};
            decayedSinceOnset = false;
            exists = false;
        }
    }
    else
    {
        weakHops = 0;
        if (near && ! reattackSeen)
        {
            stablePitchHops = 0;
            // The pitch moves 70 % of the way per hop: from 60.0 towards 60.5 it goes to 60.35.
            // After a start on a single hop the next reading is taken whole, since the first came
            // from the attack.
            note.pitch = quick ? p : note.pitch + 0.7f * (p - note.pitch);
            refresh();
        }
        else
        {
            // The reference stays at the first hop's pitch, so a slow glide cannot pass as stable
            // by small steps.
            if (stablePitchHops != 0 && std::abs (p - stablePitchReference) < 0.5f)
                ++stablePitchHops;
            else
            {
                stablePitchHops = 1;
                stablePitchReference = p;
            }
            const int32_t stable = stablePitchHops;

            // A scorer voice that has rung here for over 50 ms rules out the one-hop start, since
            // a clear pitch is then no sign of a new attack.
            const bool sustainedNearby = std::any_of (voices.begin(), voices.end(), [&] (const VoiceRecord& v) {
                return v.key != 0 && v.sourceKey != 0 && Elapsed (now, v.startTime) > 0.05 * rate
                       && std::abs (p - v.pitch) < 0.65f;
            });
            const int32_t n = NoteOf (p);
            float support = 0.0f;
            bool released = false;
            if (IsTableNote (n))
            {
                support = scorer.noteScores[static_cast<size_t> (n)].score;
                released = (scorer.noteScores[static_cast<size_t> (n)].released & 1) != 0;
            }
            // When the previous hop already agreed on the pitch and the scorer supports it, a
            // harmonicity above 0.15 is enough in place of 0.35.
            const bool relaxed = stockConfiguration && previousHopConfident && support >= 0.5f && ! released
                                 && std::abs (previousMonoPitch - p) < 0.2f && c >= 0.99f;
            const bool clear = c >= 0.99f && (relaxed ? fundamental > 0.15f : fundamental > 0.35f);
            const bool attack = clear && hopLevel > 3.0f * floor && ! sustainedNearby && ! reattackSeen;

            if (stable >= 2 || attack)
            {
                monoQuickStart = stable < 2;
                // The new id overwrites the old note in place, so a change of pitch or a second
                // strike passes from one key to the next without an empty hop. Until then the old
                // note keeps its pitch while its level follows the input.
                note.key = nextMonoNoteId++;
                note.pitch = p;
                note.startTime = now;
                monoOnsetTime = now;
                stablePitchHops = 0;
                decayedSinceOnset = false;
                reattackSeen = false;
                peakLevel = level;
                exists = true;
            }
            if (exists)
                refresh();
        }
    }

    // These values are stored last because the tests above compare this hop with the one before.
    peakLevel = std::max (peakLevel * levelDecay, level);
    previousLevel = level;
    previousMonoPitch = p;
    previousHopConfident = voiced && c >= 0.78f && hopLevel > floor;
    monoFrame.count = exists ? 1 : 0;
    return exists;
}
