#include "tracker_engine/core_tracker/GuitarTracker.h"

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
        return static_cast<uint32_t> (note) < static_cast<uint32_t> (LearnedAdmissionScorer::kTableNotes);
    }

    double Elapsed (uint64_t now, uint64_t since) noexcept { return static_cast<double> (now - since); }
}

GuitarTracker::GuitarTracker (const GuitarTrackerConfig& configuration, int32_t mode, float fastFloor, float learnedFloor)
    : scorer (configuration, mode == 2), trackingMode (mode), fastAdmissionFloor (fastFloor),
      learnedAdmissionScoreFloor (learnedFloor)
{
    if (static_cast<uint32_t> (mode) >= 3u)
        throw std::invalid_argument ("Invalid tracking mode");
    if (! std::isfinite (fastFloor) || fastFloor < 0.0f || fastFloor > 1.0f)
        throw std::invalid_argument ("Invalid fast admission floor");
    if (! std::isfinite (learnedFloor) || learnedFloor < 0.0f || learnedFloor > 1.1f)
        throw std::invalid_argument ("Invalid learned admission score floor");

    const auto& c = scorer.configuration;
    if (mode != 0)
        monoAnalysis.emplace (c);
    if (mode == 2 && learnedFloor <= 1.0f)
        history.emplace (c);

    const int32_t stockWindow = static_cast<int32_t> (std::round (c.sampleRate * 0.064 / 128.0)) * 128;
    stockConfiguration = mode == 2 && fastFloor == 0.9f && learnedFloor == 1.1f
                         && (c.sampleRate == 44100.0 || c.sampleRate == 48000.0) && c.hopSize == 128
                         && c.windowSize == stockWindow && c.lowestNote == 40 && c.highestNote == 88 && c.maxNotes == 6
                         && c.levelFloorDb == -60.0f && c.scoreThreshold == 0.9f && c.releaseMilliseconds == 24.0f
                         && c.confirmHops == 4;
    scorer.trackerStockConfiguration = stockConfiguration;
    scorer.stockConfiguration = scorer.stockConfiguration && stockConfiguration;

    levelFloor = std::pow (10.0f, c.levelFloorDb / 20.0f);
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
                const bool single = output.count == 1;
                scorer.hintKey = single ? output.notes[0].key : 0;
                scorer.hintNote = single ? output.notes[0].note : -1;
                scorer.hintPitch = single ? output.notes[0].pitch : 0.0f;
            }
            const auto& estimate = monoAnalysis->estimate;
            scorer.monoTime = estimate.time;
            scorer.monoPitch = estimate.pitch;
            scorer.monoClarity = estimate.clarity;
            scorer.monoVoiced = estimate.voiced;
            scorer.monoHarmonicity = estimate.harmonicity;
            scorer.monoContinuesVoice = false;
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
            output = monoFrame;
            if (callback != nullptr)
                callback (context, &output);
        }
        done += n;
    }
    callback = nullptr;
    context = nullptr;
}

void GuitarTracker::OnScorerFrame (void* trackerPointer, const CoreFrame* frame)
{
    auto& tracker = *static_cast<GuitarTracker*> (trackerPointer);
    tracker.AnalyseFrame (*frame);
    if (tracker.callback != nullptr)
        tracker.callback (tracker.context, &tracker.output);
}

void GuitarTracker::AnalyseFrame (const CoreFrame& frame) noexcept
{
    CandidateList list;
    const int32_t incoming = std::clamp (frame.count, 0, CoreFrame::kMaximumNotes);
    for (int32_t i = 0; i < incoming; ++i)
    {
        const auto& note = frame.notes[i];
        const auto followed = std::find_if (voices.begin(), voices.end(), [&] (const VoiceRecord& voice) {
            return voice.key != 0 && voice.sourceKey == note.key;
        });
        AddCandidate (list, note, followed != voices.end() ? &*followed : nullptr, frame.time);
    }
    PublishOutput (frame, list);
}

void GuitarTracker::AddCandidate (CandidateList& list, const CoreNote& incoming, const VoiceRecord* continued,
                                  uint64_t now) noexcept
{
    if (list.count >= CoreFrame::kMaximumNotes)
        return;
    VoiceRecord candidate;
    if (continued != nullptr)
    {
        candidate = *continued;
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
    if (monoFrame.count != 0 && std::abs (monoFrame.notes[0].pitch - incoming.pitch) < 0.55f)
        candidate.monoNoteId = monoFrame.notes[0].key;

    list.records[static_cast<size_t> (list.count++)] = candidate;
}

void GuitarTracker::PublishOutput (const CoreFrame& incoming, const CandidateList& list) noexcept
{
    voices = list.records;
    output = {};
    output.time = incoming.time;
    output.hopLevel = incoming.hopLevel;
    output.count = list.count;
    for (int32_t i = 0; i < list.count; ++i)
        output.notes[i] = voices[static_cast<size_t> (i)].Note();
}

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
        releasing = level < 0.22f * peakLevel && ! held && sinceOnset > 0.02 * rate;
        releaseHops = releasing ? releaseHops + 1 : 0;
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
            note.pitch = quick ? p : note.pitch + 0.7f * (p - note.pitch);
            refresh();
        }
        else
        {
            if (stablePitchHops != 0 && std::abs (p - stablePitchReference) < 0.5f)
                ++stablePitchHops;
            else
            {
                stablePitchHops = 1;
                stablePitchReference = p;
            }
            const int32_t stable = stablePitchHops;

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
            const bool relaxed = stockConfiguration && previousHopConfident && support >= 0.5f && ! released
                                 && std::abs (previousMonoPitch - p) < 0.2f && c >= 0.99f;
            const bool clear = c >= 0.99f && (relaxed ? fundamental > 0.15f : fundamental > 0.35f);
            const bool attack = clear && hopLevel > 3.0f * floor && ! sustainedNearby && ! reattackSeen;

            if (stable >= 2 || attack)
            {
                monoQuickStart = stable < 2;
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

    peakLevel = std::max (peakLevel * levelDecay, level);
    previousLevel = level;
    previousMonoPitch = p;
    previousHopConfident = voiced && c >= 0.78f && hopLevel > floor;
    monoFrame.count = exists ? 1 : 0;
    return exists;
}
