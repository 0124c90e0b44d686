/*
 * Turns one 256-sample hop of six string channels into a single merged frame. Each string's
 * tracker runs on its own channel, up to two of its voices become candidates, and these are tested
 * by score, against the other strings' spectra and, with blockLow set, against the string's other
 * voices. Merge then continues or starts output voices, EndVoices drops those nothing continued,
 * and PublishHop hands figures to the face. The merged frame, the id links and the string scores
 * persist from hop to hop; candidates and kept ids are rebuilt each time. A failed test stops a
 * candidate from starting a voice, not from continuing one.
 */
#include "trackers/hex/HexTrackerModule.h"

#include "trackers/highway/TrackerPitch.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t hopLength = 256;
    constexpr int32_t harmonicCount = SkelmorFrame::harmonicCount;
    // The hop of the string trackers at 44100 Hz, in ms: a started voice is taken to be this late per hop of age.
    constexpr float hopMilliseconds = 5.8f;

    float VoiceFrequency (const SkelmorFrame::Voice& voice)
    {
        return TrackerFrequency (voice.NewestPitch());
    }

    // Returns exactly 1 at 0 dB, which lets the hop copy samples instead of scaling them; 20 dB
    // gives 10, and -100 dB or less gives silence.
    float GainOf (double gainDb)
    {
        return gainDb > -100.0 ? (float) std::pow (10.0, 0.05 * gainDb) : 0.0f;
    }
}

// Negated so that ascending order puts the loudest first: pressure 50 gives -50. Pressures of 1 or
// less all share the key -1, so such voices collide in the map.
float HexTrackerModule::SortKey (const SkelmorFrame::Voice& voice)
{
    const float pressure = voice.NewestPressure();
    return pressure > 1.0f ? -pressure : -1.0f;
}

// Insertion into a sorted array: with keys -80 and -20 present, -50 goes to index 1 and -20 moves
// to 2. The key is the pressure alone, so equally loud voices of different strings compete for one
// entry. A new key is dropped when the map is full, which two candidates per string cannot cause.
void HexTrackerModule::CandidateMap::Put (const SkelmorFrame::Voice& voice, bool valid, bool replace)
{
    const float key = SortKey (voice);
    int32_t at = 0;
    while (at < count && entries[(size_t) at].sortKey < key)
        ++at;
    if (at < count && entries[(size_t) at].sortKey == key)
    {
        if (replace)
        {
            entries[(size_t) at].voice = voice;
            entries[(size_t) at].valid = valid;
        }
        return;
    }
    if (count == capacity)
        return;
    for (int32_t i = count; i > at; --i)
        entries[(size_t) i] = entries[(size_t) (i - 1)];
    entries[(size_t) at] = { key, voice, valid };
    ++count;
}

float HexTrackerModule::NormalisedLevel (MonoTrackingModule& tracker, float magnitude) const
{
    return tracker.NormalisedLevel (magnitude);
}

// Sums the normalised level at each harmonic and subtracts the level half a step below it. For f0
// = 110 and 9 harmonics it adds 110, 220 up to 990 Hz and subtracts 55, 165 up to 935 Hz. A guess
// an octave too high loses by this, since real partials then fall on the points between.
float HexTrackerModule::HarmonicContrast (MonoTrackingModule& tracker, float f0, int32_t harmonics) const
{
    float on = 0.0f;
    float between = 0.0f;
    for (int32_t h = 1; h <= harmonics; ++h)
    {
        on += NormalisedLevel (tracker, tracker.SpectrumMagnitudeAt ((float) h * f0));
        between += NormalisedLevel (tracker, tracker.SpectrumMagnitudeAt (((float) h - 0.5f) * f0));
    }
    return on - between;
}

// Sums raw magnitudes, unlike HarmonicContrast, so that the result can be set against
// peakMagnitudeSum.
float HexTrackerModule::HarmonicMagnitude (MonoTrackingModule& tracker, float f0) const
{
    float sum = 0.0f;
    for (int32_t h = 1; h <= harmonicCount; ++h)
        sum += tracker.SpectrumMagnitudeAt ((float) h * f0);
    return sum;
}

bool HexTrackerModule::HarmonicPeakTest (MonoTrackingModule& tracker, float f) const
{
    // The hop sets the tolerance to half the square of the knob value, so this shortcut applies
    // from a knob value of about 0.99; a value of 0.5 gives 0.125.
    if (tracker.peakTolerance > 0.49f)
        return true;
    float strongest = 0.0f;
    for (int32_t h = 1; h <= harmonicCount; ++h)
        strongest = std::max (strongest, tracker.SpectrumMagnitudeAt ((float) h * f));
    // Levels below zero count as zero on both sides, so on a string with nothing above that level
    // any positive tolerance passes.
    const float a = std::max (0.0f, NormalisedLevel (tracker, strongest));
    const float r = std::max (0.0f, NormalisedLevel (tracker, tracker.strongestPeak.magnitude));
    return a > r - tracker.peakTolerance;
}

// Replaces a string's tracker once the builder has one for the new tuning. Until then the old one
// keeps working and the request is repeated each hop.
void HexTrackerModule::SwapRetunedTrackers()
{
    const int32_t rate = sampleRate.load (std::memory_order_relaxed);
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const int32_t tuning = TuningOf (s);
        // Room for the old tracker is checked before a new one is taken, because the old one is
        // handed to the builder rather than destroyed within the hop.
        if (tuning == openNotes[(size_t) s].load (std::memory_order_relaxed) || ! builder.CanRetire())
            continue;
        if (MonoTrackingModule* retuned = builder.Take (s, tuning, rate))
        {
            builder.Retire (stringTrackers[(size_t) s].release());
            stringTrackers[(size_t) s].reset (retuned);
            openNotes[(size_t) s].store (tuning);
        }
    }
}

SkelmorFrame* HexTrackerModule::AnalyseHop256 (AudioBlock& block)
{
    const int32_t rate = sampleRate.load (std::memory_order_relaxed);
    // A rejected hop returns before mergedFrame is touched, so its voices wait unchanged for the
    // next accepted hop.
    if (rate == 0 || block.count != hopLength)
        return nullptr;
    hexInputPresent.store (false);
    // The base widens every input to the eight channels asked for; only eight channels in are a hexaphonic input. A
    // hop handed in whole, not gathered from input frames, is taken as it is.
    const bool gathered = hopInputKind >= 0;
    if (block.layout != AudioBlock::eightChannels || block.eightChannelPlane == nullptr
        || (gathered && hopInputKind != TrackerInputFrame::maxChannels))
        return nullptr;
    hexInputPresent.store (true);

    // Must come before the strings are tracked: the later stages read spectra from stringTrackers
    // and voices from stringFrames, and both have to stem from the same tracker.
    SwapRetunedTrackers();

    // With every knob at 0.5 the noise floor is -78 dB, the gate 2, and both gains are 1.
    const float noiseFloorDb = 20.0f * GetParameterValue (noiseFloorParameter, true) - 88.0f;
    const float gate = 4.0f * GetParameterValue (gateParameter, true);
    const float inputGain = GainOf (40.0 * GetParameterValue (gainParameter, true) - 20.0);
    const float tolerance = GetParameterValue (toleranceParameter, true);
    const float dynamicsGain = GainOf (20.0 * GetParameterValue (dynamicsParameter, true) - 10.0);
    const int32_t v = std::clamp (version.load (std::memory_order_relaxed), 0, 2);
    const bool low = blockLow.load (std::memory_order_relaxed);

    // At 44100 Hz a step lasts 256000 / 44100, about 5.8 ms.
    mergedFrame.msPerStep = 1000.0f * hopLength / (float) rate;
    timingFrame.msPerStep = mergedFrame.msPerStep;

    const MultiChannelBuffer& input = *block.eightChannelPlane;
    MonoBuffer& mono = *stringBlock.monoPlane;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        // Cleared first, so a string without a tracker cannot leave last hop's frame to the later
        // stages.
        stringFrames[(size_t) s] = nullptr;
        MonoTrackingModule* tracker = stringTrackers[(size_t) s].get();
        if (tracker == nullptr)
            continue;

        // Channels lie in stereo pairs: channel 5 is the right side of pair 2.
        const int32_t channel = HexInputRouting::ChannelOf (stringChannels, s);
        const auto& pair = input.pairs[channel / 2];
        const float* samples = channel % 2 == 0 ? pair.left : pair.right;
        mono.count = hopLength;
        if (inputGain == 1.0f)
            std::copy (samples, samples + hopLength, mono.samples);
        else
            for (int32_t i = 0; i < hopLength; ++i)
                mono.samples[i] = inputGain * samples[i];

        tracker->noiseFloorDb = noiseFloorDb;
        // Versions 0, 1 and 2 give a slack of 3, 4 and 5 with a window factor of 0.97, 0.96 and
        // 0.95.
        tracker->harmonicSlackHz = v + 3;
        tracker->harmonicWindowFactor = 0.97f - 0.01f * (float) v;
        tracker->hypothesisDecay = 0.5f;
        tracker->peakTolerance = tolerance * tolerance / 2.0f;
        tracker->octaveCheck = low;
        tracker->pairRatioRule = low ? 0 : 1;
        tracker->dynamicsGain = dynamicsGain;
        tracker->jitterRemoval = jitterRemoval.load (std::memory_order_relaxed);

        // stringBlock is refilled for the next string, so a tracker must be done with it on
        // return. The returned frame, in contrast, is read until PublishHop and has to stay intact
        // for the rest of the hop.
        stringFrames[(size_t) s] = tracker->Process (&stringBlock, &timingFrame, nullptr);
        stringInputLevel[(size_t) s].store (tracker->inputLevel.load (std::memory_order_relaxed));
    }

    // The order matters. All six spectra must be current before strings are compared, Merge has to
    // fill keptIds before EndVoices removes whatever is missing there, and PublishHop relies on
    // the links EndVoices has pruned.
    GatherCandidates();
    ScoreCandidates (gate);
    CheckAcrossStrings();
    if (low)
        CheckWithinStrings();
    Merge();
    EndVoices();
    PublishHop();
    return &mergedFrame;
}

// Offers the first two voices of each string's frame. If the first fails the peak test, the second
// is not considered either.
void HexTrackerModule::GatherCandidates()
{
    candidates.clear();
    const bool low = blockLow.load (std::memory_order_relaxed);
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const SkelmorFrame* frame = stringFrames[(size_t) s];
        MonoTrackingModule* tracker = stringTrackers[(size_t) s].get();
        if (frame == nullptr || tracker == nullptr || frame->count < 1)
            continue;

        SkelmorFrame::Voice first = frame->voices[0];
        first.string = s;
        const float f0 = VoiceFrequency (first);
        if (! HarmonicPeakTest (*tracker, f0))
            continue;

        // Limited before rounding so that an extreme pitch still fits the integer.
        const auto n = (int32_t) std::lround (std::clamp (first.NewestPitch(), -1000.0f, 1000.0f));
        const int32_t open = std::clamp (openNotes[(size_t) s].load (std::memory_order_relaxed), 23, 64);
        // The range test comes first because n indexes the chain counts; with open held to 23 to
        // 64, n stays within 23 to 88. Open note 40 admits 40 to 64. A chain count of 3 now and 2
        // in the previous hop passes, 3 and 1 does not.
        bool valid = n >= open && n <= open + 24 && tracker->chainCount[n] >= 3
                     && tracker->chainCount[n] + tracker->previousChainCount[n] >= 5
                     && HarmonicContrast (*tracker, f0, 9) > 0.1f;
        // Without blockLow a second voice on the string rules out a new start.
        if (valid && ! low)
            valid = frame->count == 1;
        candidates.Put (first, valid, true);

        if (frame->count >= 2)
        {
            SkelmorFrame::Voice second = frame->voices[1];
            second.string = s;
            // Entered as invalid, so a second voice can continue an output voice but never start
            // one, and without replacement, so it cannot displace an equally loud entry.
            if (HarmonicPeakTest (*tracker, VoiceFrequency (second)))
                candidates.Put (second, false, false);
        }
    }
}

// The score is the harmonics' share of the string's peak sum, times the contrast, times 1.2: a
// share of 0.5 and a contrast of 2 give 1.2.
void HexTrackerModule::ScoreCandidates (float gate)
{
    stringScored.fill (false);
    for (auto& entry : candidates)
    {
        const int32_t s = entry.voice.string;
        MonoTrackingModule& tracker = *stringTrackers[(size_t) s];
        const float f0 = VoiceFrequency (entry.voice);
        float score = HarmonicMagnitude (tracker, f0) / tracker.peakMagnitudeSum * HarmonicContrast (tracker, f0, 11) * 1.2f;

        // A hop with no peaks has no score; it must neither pass the gate nor stay in the string's memory.
        if (! std::isfinite (score))
        {
            // Marks the string as done, so its quieter candidate does not write the memory in
            // place of this one.
            stringScored[(size_t) s] = true;
            entry.valid = false;
            continue;
        }

        // Candidates come loudest first, so each string's memory follows its loudest one. While
        // the key stays the same, half the old score is added: a steady raw score of 1 grows to
        // 1.5, then 1.75, towards 2. With a gate of 1.5 such a note passes on its second hop.
        if (! stringScored[(size_t) s])
        {
            stringScored[(size_t) s] = true;
            auto& remembered = stringScores[(size_t) s];
            if (remembered.key == entry.voice.key)
                score += 0.5f * remembered.score;
            else
                remembered.key = entry.voice.key;
            remembered.score = score;
        }
        if (gate > score)
            entry.valid = false;
    }
}

void HexTrackerModule::CheckAcrossStrings()
{
    for (auto& entry : candidates)
    {
        if (! entry.valid)
            continue;
        const float f0 = VoiceFrequency (entry.voice);
        float best = -1.0f;
        float second = -1.0f;
        int32_t bestString = -1;
        for (int32_t k = 0; k < stringCount; ++k)
        {
            if (stringTrackers[(size_t) k] == nullptr)
                continue;
            const float c = HarmonicContrast (*stringTrackers[(size_t) k], f0, 11);
            if (c > best)
            {
                second = best;
                best = c;
                bestString = k;
            }
            else if (c > second)
            {
                second = c;
            }
        }
        if (bestString != entry.voice.string || second + 0.1f > best)
            entry.valid = false;
    }
}

// Rejects a start if another voice of the same string gathers more harmonic magnitude. The
// candidate's own voice is in the frame as well; the strict comparison keeps it from rejecting
// itself. The square roots do not change the order.
void HexTrackerModule::CheckWithinStrings()
{
    for (auto& entry : candidates)
    {
        if (! entry.valid)
            continue;
        const int32_t s = entry.voice.string;
        MonoTrackingModule& tracker = *stringTrackers[(size_t) s];
        const float r = std::sqrt (HarmonicMagnitude (tracker, VoiceFrequency (entry.voice)));
        const SkelmorFrame& frame = *stringFrames[(size_t) s];
        for (int32_t i = 0; i < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++i)
            if (std::sqrt (HarmonicMagnitude (tracker, VoiceFrequency (frame.voices[i]))) > r)
                entry.valid = false;
    }
}

// Returns 0 when there is no link, so 0 must never serve as an output id.
int32_t HexTrackerModule::OutputIdOf (int32_t trackerId) const
{
    for (int32_t i = 0; i < linkCount; ++i)
        if (links[(size_t) i].trackerId == trackerId)
            return links[(size_t) i].outputId;
    return 0;
}

// Keeps one entry per tracker id; a restarted voice overwrites its old target instead of adding a
// second entry.
void HexTrackerModule::Link (int32_t trackerId, int32_t outputId)
{
    for (int32_t i = 0; i < linkCount; ++i)
        if (links[(size_t) i].trackerId == trackerId)
        {
            links[(size_t) i].outputId = outputId;
            return;
        }
    if (linkCount < (int32_t) links.size())
        links[(size_t) linkCount++] = { trackerId, outputId };
}

// Walks the candidates from loudest to quietest. One linked to a living output voice continues or
// restarts it whatever its valid flag says; an unlinked one needs the flag to start a voice.
void HexTrackerModule::Merge()
{
    keptIds.clear();
    stringTaken.fill (false);
    voiceStarted = false;
    const bool low = blockLow.load (std::memory_order_relaxed);

    for (const auto& entry : candidates)
    {
        const SkelmorFrame::Voice& c = entry.voice;
        if (c.string < 0 || c.string >= stringCount || stringTaken[(size_t) c.string])
            continue;

        const int32_t outputId = OutputIdOf (c.nid);
        SkelmorFrame::Voice* o = nullptr;
        for (int32_t i = 0; i < std::clamp (mergedFrame.count, 0, SkelmorFrame::voiceCapacity) && outputId != 0; ++i)
            if (mergedFrame.voices[i].nid == outputId)
                o = &mergedFrame.voices[i];
        const float p = std::max (1.0f, c.NewestPressure());

        if (o != nullptr)
        {
            float levels = 0.0f;
            for (const auto& harmonic : o->harmonics)
                levels += harmonic.level;
            // Puts the output voice's harmonic levels on the pressure scale: levels adding up to
            // 0.04 give 40, so a pressure above 60 counts as a new stroke.
            const float strength = 200.0f * std::sqrt (std::max (0.0f, levels));

            if (p > 1.5f * strength)
            {
                // The string was struck again: the voice stays in its place under a new id.
                RestartVoice (*o, c.harmonics, c.NewestPitch(), p);
                o->nid = NextNoteId.fetch_add (1);
                // Without the new link the next hop would not find the voice. As it is replaced in
                // place, a restart counts neither as an ended nor as a new voice.
                Link (c.nid, o->nid);
                voiceStarted = true;
            }
            else
            {
                const int32_t ageBefore = o->age;
                float brightness = 0.0f;
                float pressure = p;
                // Up to age 9 the harmonics are taken as they come, so an attack can still build
                // up. After that levels, brightness and pressure can only fall until a restart:
                // with a last pressure of 30, a new 40 is held at 30 and a new 25 is taken.
                if (o->age <= 9)
                {
                    std::copy (std::begin (c.harmonics), std::end (c.harmonics), std::begin (o->harmonics));
                    brightness = VoiceBrightness (*o);
                }
                else
                {
                    const double f1 = VoiceFrequency (c);
                    for (int32_t h = 0; h < harmonicCount; ++h)
                    {
                        auto& harmonic = o->harmonics[h];
                        harmonic.frequency = (h + 1) * f1;
                        harmonic.level = std::min (c.harmonics[h].level, harmonic.level);
                        harmonic.rawLevel = c.harmonics[h].rawLevel;
                    }
                    brightness = std::min (VoiceBrightness (*o), o->NewestBrightness());
                    pressure = std::min (std::max (o->NewestPressure(), 1.0f), p);
                }
                o->inputPitch = c.NewestPitch();
                PushHistory (o->pitch, o->pitchHead, std::clamp (c.NewestPitch(), 1.0f, 127.0f));
                PushHistory (o->pressure, o->pressureHead, std::min (pressure, 1000.0f));
                PushHistory (o->brightness, o->brightnessHead, brightness);
                ++o->age;
                if (ageBefore <= 2)
                    youngContinuationCount.fetch_add (1);
            }
            // EndVoices removes every voice whose id is not entered here.
            keptIds.push_back (o->nid);
            if (low)
                stringTaken[(size_t) c.string] = true;
        }
        else if (entry.valid && mergedFrame.count <= SkelmorFrame::admissionLimit && c.key >= 2 && c.key <= 127
                 && p <= 10000.0f)
        {
            // The admission test lets count equal admissionLimit, so the limit has to stay below
            // voiceCapacity for this write to fit.
            SkelmorFrame::Voice& added = mergedFrame.voices[mergedFrame.count++];
            added = c;
            added.nid = NextNoteId.fetch_add (1);
            Link (c.nid, added.nid);
            const float f = VoiceFrequency (c);
            // Age 4 counts as 3 hops, 17.4 ms, but no more than two periods of the note: at 110 Hz
            // the cap is 18.2 ms and 17.4 stands, at 220 Hz it is 9.1 ms.
            latencySumMs.store (latencySumMs.load() + std::min ((float) (c.age - 1) * hopMilliseconds, 2000.0f / f));
            newVoiceCount.fetch_add (1);
            voiceStarted = true;
            if (low)
                stringTaken[(size_t) c.string] = true;
            keptIds.push_back (added.nid);
        }

        // Without blockLow the loudest candidate claims the string even if it came to nothing.
        // With blockLow only a continued or started voice does, so a quieter candidate may still
        // continue its own voice.
        if (! low)
            stringTaken[(size_t) c.string] = true;
    }
}

void HexTrackerModule::EndVoices()
{
    bool shortThisHop = false;
    const bool shortBefore = shortVoiceLastHop.load (std::memory_order_relaxed);
    int32_t kept = 0;
    const int32_t n = std::clamp (mergedFrame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < n; ++i)
    {
        const SkelmorFrame::Voice& voice = mergedFrame.voices[i];
        if (std::find (keptIds.begin(), keptIds.end(), voice.nid) == keptIds.end())
        {
            // A voice that ends at age 3 or less is short. Its age is added to the sum only if no
            // voice started in this hop and none ended short in the last, which leaves out quick
            // replacements and runs of short voices.
            if (voice.age <= 3)
            {
                shortThisHop = true;
                if (! voiceStarted && ! shortBefore)
                    shortVoiceAgeSum.fetch_add (voice.age);
            }
            endedVoiceCount.fetch_add (1);
            continue;
        }
        // Closes the gaps in place and keeps the order; kept never exceeds i, so no unread voice
        // is overwritten.
        if (kept != i)
            mergedFrame.voices[kept] = voice;
        ++kept;
    }
    mergedFrame.count = kept;
    shortVoiceLastHop.store (shortThisHop);

    // Drops links to ended voices, which frees their slots and makes a tracker voice that returns
    // later start anew.
    int32_t linked = 0;
    for (int32_t i = 0; i < linkCount; ++i)
        if (std::find (keptIds.begin(), keptIds.end(), links[(size_t) i].outputId) != keptIds.end())
            links[(size_t) linked++] = links[(size_t) i];
    linkCount = linked;
}

// Runs last, so the figures describe the voices that survived the hop.
void HexTrackerModule::PublishHop()
{
    if (sumsCleared.exchange (false))
    {
        trackedMagnitudeSum = 0.0;
        peakMagnitudeTotal = 0.0;
    }
    for (int32_t i = 0; i < mergedFrame.count; ++i)
    {
        const auto& voice = mergedFrame.voices[i];
        if (voice.string >= 0 && voice.string < stringCount && stringTrackers[(size_t) voice.string] != nullptr)
            trackedMagnitudeSum += HarmonicMagnitude (*stringTrackers[(size_t) voice.string], VoiceFrequency (voice));
    }
    float highestScore = 0.0f;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        if (const auto* tracker = stringTrackers[(size_t) s].get())
            peakMagnitudeTotal += tracker->peakMagnitudeSum;
        // A string without candidates in this hop still contributes the score it remembers.
        highestScore = std::max (highestScore, stringScores[(size_t) s].score);

        bool active = false;
        // A string counts as active if any voice in its tracker's frame is linked to an output
        // voice, not merely because it has input.
        if (const SkelmorFrame* frame = stringFrames[(size_t) s])
            for (int32_t i = 0; i < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) && ! active; ++i)
                active = OutputIdOf (frame->voices[i].nid) != 0;
        stringActive[(size_t) s].store (active ? 1.0f : 0.0f);
    }
    // The share runs over all hops since the sums were last cleared. The lower bound avoids
    // dividing by zero before any peak has been seen.
    trackedShare.store ((float) (trackedMagnitudeSum / std::max (peakMagnitudeTotal, 0.0001)));
    gateMeter.store (0.25f * highestScore);

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, &mergedFrame);
    noteSummary.Store (summary);
    mergedFrame.flags = 130;
}
