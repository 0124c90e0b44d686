/*
 * Gives each upstream voice a counterpart in output and measures that counterpart afresh on the
 * short-window spectrum. A call to Process records the input's harmonic levels, drops output
 * voices whose upstream voice has gone, then adds, restarts or updates one output voice per
 * upstream voice, and last refreshes the loudness kept per note. The two id maps mirror each other
 * and must change together. Voices, maps, histories and loudness persist between calls, and
 * Prepare has to supply a positive rate before any of this runs.
 */
#include "trackers/highway/RetriggerTrackerModule2.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "trackers/highway/DFTModule.h"
#include "trackers/highway/TrackerPitch.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    // In hops. AttackTest applies the same distance to the level rings and to the pitch history,
    // so both compare the same two moments.
    constexpr int32_t attackLookback = 5;
    // The confirmation measures at the bins of 44.1 kHz at every rate.
    constexpr double confirmationBinsPerHz = 0.09287981859410431;
    constexpr double attackThreshold = 1.5750000000000002;
    constexpr double loudnessMargin = 1.1000000000000001;

    // Clamps the count so that loops over voices stay inside the array whatever a frame's count
    // says.
    int32_t StoredCount (const SkelmorFrame& frame) { return std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); }

    bool HasVoice (const SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < StoredCount (frame); ++i)
            if (frame.voices[i].nid == nid)
                return true;
        return false;
    }

    SkelmorFrame::Voice* FindVoice (SkelmorFrame& frame, int32_t nid)
    {
        for (int32_t i = 0; i < StoredCount (frame); ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    // Closes the gap and keeps the order: removing 7 from 4, 7, 9 leaves 4, 9 with a count of 2. A
    // Voice pointer taken earlier may then refer to a different voice.
    void RemoveVoice (SkelmorFrame& frame, int32_t nid)
    {
        const int32_t count = StoredCount (frame);
        for (int32_t i = 0; i < count; ++i)
            if (frame.voices[i].nid == nid)
            {
                std::copy (frame.voices + i + 1, frame.voices + count, frame.voices + i);
                frame.count = count - 1;
                return;
            }
    }
}

// The pointer leads into links, so use or copy it before the map changes.
const int32_t* RetriggerTrackerModule2::IdMap::Find (int32_t key) const
{
    for (int32_t i = 0; i < links.size(); ++i)
        if (links[i].key == key)
            return &links[i].value;
    return nullptr;
}

// Overwriting an existing key keeps keys unique, which lets Find stop at its first match.
void RetriggerTrackerModule2::IdMap::Set (int32_t key, int32_t value)
{
    for (int32_t i = 0; i < links.size(); ++i)
        if (links[i].key == key)
        {
            links[i].value = value;
            return;
        }
    links.push_back ({ key, value });
}

void RetriggerTrackerModule2::IdMap::Erase (int32_t key)
{
    FixedList<Link, SkelmorFrame::voiceCapacity> kept;
    for (const auto& link : links)
        if (link.key != key)
            kept.push_back (link);
    links = kept;
}

RetriggerTrackerModule2::RetriggerTrackerModule2 (ModuleAPI& moduleApi, DFTModule* source)
    : SkelmorModule (moduleApi), spectrumSource (source)
{
    output.count = 0;
}

RetriggerTrackerModule2::~RetriggerTrackerModule2() = default;

void RetriggerTrackerModule2::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = static_cast<double> (rate);
}

// Also switches retriggerEnabled off, so no voice restarts until it is set again. The pending
// reset makes the next Process call empty the output and maps once more before reading any input.
void RetriggerTrackerModule2::ClearState()
{
    output.Reset();
    inputToOutputId.Clear();
    outputToInputId.Clear();
    std::fill (std::begin (noteLoudness), std::end (noteLoudness), 0.0f);
    resetPending = true;
    retriggerEnabled = false;
    for (auto& record : harmonicHistory)
    {
        record.used = false;
        record.id = 0;
    }
}

// Finds the voice's history or claims a free record for it. Call ForgetAbsentHistories for the
// current input first, since free is dereferenced without a check.
RetriggerTrackerModule2::HarmonicHistory& RetriggerTrackerModule2::HistoryOf (int32_t upstreamId)
{
    HistoryRecord* free = nullptr;
    for (auto& record : harmonicHistory)
    {
        if (record.used && record.id == upstreamId)
            return record.history;
        // The scan continues past a free record because the matching one may come after it.
        if (! record.used && free == nullptr)
            free = &record;
    }
    // There is always room: histories of voices absent from the input were forgotten first, and the input holds
    // at most as many voices as there are records.
    free->used = true;
    free->id = upstreamId;
    // A reused record still holds its former voice's levels. Zeroing them keeps AttackTest from
    // comparing the new voice with the old one.
    free->history = {};
    return free->history;
}

void RetriggerTrackerModule2::EraseHistory (int32_t upstreamId)
{
    for (auto& record : harmonicHistory)
        if (record.used && record.id == upstreamId)
            record.used = false;
}

// Goes by the input frame alone, whether or not an output voice exists, so that enough records are
// free for every voice of that frame.
void RetriggerTrackerModule2::ForgetAbsentHistories (const SkelmorFrame& input)
{
    for (auto& record : harmonicHistory)
        if (record.used && ! HasVoice (input, record.id))
            record.used = false;
}

void RetriggerTrackerModule2::RemoveStaleVoices (const SkelmorFrame& input)
{
    // Ids are gathered first and removed afterwards, because RemoveVoice shifts the entries the
    // first loop is walking over.
    int32_t stale[SkelmorFrame::voiceCapacity];
    int32_t staleCount = 0;
    for (int32_t i = 0; i < StoredCount (output); ++i)
    {
        const int32_t id = output.voices[i].nid;
        const int32_t* upstream = outputToInputId.Find (id);
        if (upstream == nullptr || ! HasVoice (input, *upstream))
            stale[staleCount++] = id;
    }
    for (int32_t i = 0; i < staleCount; ++i)
    {
        if (const int32_t* upstream = outputToInputId.Find (stale[i]))
        {
            const int32_t m = *upstream;
            EraseHistory (m);
            inputToOutputId.Erase (m);
        }
        outputToInputId.Erase (stale[i]);
        RemoveVoice (output, stale[i]);
    }
}

// Compares the newest harmonic levels with those five hops earlier. The geometric mean of the
// ratios, times the pitch movement, must exceed attackThreshold, and the level-weighted mean ratio
// must exceed 1.01. A growth of 1.5 alone fails, but with a move of one semitone it gives 1.5 *
// 1.059 = 1.589 and passes the first condition.
bool RetriggerTrackerModule2::AttackTest (const HarmonicHistory& history, const SkelmorFrame::Voice& voice,
                                          double gate) const
{
    const int32_t h = history.head;
    // Adding historyLength keeps the index from going negative: head 2 gives (2 + 200 - 5) % 200 =
    // 197.
    const int32_t older = (h + historyLength - attackLookback) % historyLength;
    int32_t n = 0;
    double weight = 0.0;
    double rise = 0.0;
    double product = 1.0;
    for (int32_t k = 0; k < historyHarmonics; ++k)
    {
        const float c = history.rings[k][h];
        const float o = history.rings[k][older];
        // A zero would break the ratio or wipe out the product. It also covers young histories:
        // until six hops are recorded the older entry is still zero, so n stays 0 and the test
        // fails.
        if (c == 0.0f || o == 0.0f)
            continue;
        ++n;
        // A harmonic at or below the gate gets weight 0 in rise, yet still counts in product and
        // n.
        const double level = NormalisedLevel (c, gate);
        weight += level;
        rise += level * (c / o);
        product *= c / o;
    }
    if (n == 0)
        return false;

    const double growth = std::pow (product, 1.0 / n);
    const float now = TrackerFrequency (voice.NewestPitch());
    const float before = TrackerFrequency (HistoryValue (voice.pitch, voice.pitchHead, attackLookback));
    // At least 1 whichever way the pitch went, so a fall supports an attack as much as a rise.
    const float moved = std::max (now / before, before / now);
    // The weight test stands before the division, which would otherwise be 0 / 0 when every
    // harmonic lies at or below the gate.
    return growth * moved > attackThreshold && weight > 0.0 && rise / weight > 1.01;
}

// Returns output, or the input frame itself when the spectrum, frame or rate is not there to work
// with.
SkelmorFrame* RetriggerTrackerModule2::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const int32_t hop = audio != nullptr ? audio->count : 0;
    // For example, 128 samples at 48000 Hz give 2.67 ms.
    output.msPerStep = sampleRate > 0.0 ? static_cast<float> (hop / sampleRate * 1000.0) : 0.0f;
    output.flags = 2;

    if (resetPending)
    {
        resetPending = false;
        output.count = 0;
        inputToOutputId.Clear();
        outputToInputId.Clear();
        for (auto& record : harmonicHistory)
            record.used = false;
    }

    // Leaving here records no levels and updates no voice; a pending reset has already been
    // carried out.
    if (frame == nullptr || spectrumSource == nullptr || spectrumSource->spectra == nullptr
        || spectrumSource->spectra->shortWindow == nullptr || sampleRate <= 0.0)
        return frame;

    const float* S = spectrumSource->spectra->shortWindow;
    const double b = DFTModule::transformLength / sampleRate;
    const double g = spectrumSource->gateLevelDb;
    const SkelmorFrame& input = *frame;
    const int32_t inputCount = StoredCount (input);

    // Must precede HistoryOf, which needs the records freed here.
    ForgetAbsentHistories (input);
    for (int32_t i = 0; i < inputCount; ++i)
    {
        const auto& voice = input.voices[i];
        auto& history = HistoryOf (voice.nid);
        // Advancing before writing makes head the newest entry, as AttackTest expects.
        history.head = (history.head + 1) % historyLength;
        for (int32_t k = 0; k < historyHarmonics; ++k)
            history.rings[k][history.head] = voice.harmonics[k].level;
    }

    // Runs before new voices are added, so that places freed in this hop count towards
    // outputCapacity.
    RemoveStaleVoices (input);

    for (int32_t i = 0; i < inputCount; ++i)
    {
        const auto& v = input.voices[i];
        const bool attack = AttackTest (HistoryOf (v.nid), v, g);

        SkelmorFrame::Harmonic struck[SkelmorFrame::harmonicCount];
        const float s = MeasureVoiceHarmonics (v, S, struck, b);
        const float p0 = v.NewestPitch();

        if (inputToOutputId.Find (v.nid) == nullptr)
        {
            // The id is drawn before the checks, so a refused voice uses one up too. Ids are
            // distinct but not consecutive, and a refused voice is tried again on the next call.
            const int32_t id = NextNoteId.fetch_add (1);
            if (StoredCount (output) < outputCapacity && v.key >= 2 && v.key <= 127 && s > 0.0f && s <= 10000.0f
                && v.string >= -1 && v.string <= 5)
            {
                auto& added = output.voices[StoredCount (output)];
                InitVoice (added, id, v.key, false, v.string, static_cast<float> (v.key), s, 0.5f);
                added.age = 0;
                output.count = StoredCount (output) + 1;
                outputToInputId.Set (id, v.nid);
                inputToOutputId.Set (v.nid, id);
            }
        }

        // A voice added just above is found here as well and goes through the rest of the loop in
        // the same hop.
        const int32_t* followed = inputToOutputId.Find (v.nid);
        SkelmorFrame::Voice* u = followed != nullptr ? FindVoice (output, *followed) : nullptr;
        if (u == nullptr)
            continue;

        // Holds only for a young output voice whose pitch now rounds to another key, such as key
        // 52 with a pitch of 53.6. Such a voice is excused from the minimum age below.
        const bool keyChange = u->age <= 9 && u->key != static_cast<int32_t> (std::lround (p0));
        const bool candidate = attack || v.age == 1 || keyChange;
        const float f0 = TrackerFrequency (p0);

        if (retriggerEnabled && candidate)
        {
            SkelmorFrame::Harmonic confirmation[SkelmorFrame::harmonicCount];
            const float t = MeasureHarmonics (S, confirmation, f0, confirmationBinsPerHz, 1.0);
            const float e = static_cast<float> (g + 6.0);
            // The bar is 6 dB above the gate: a gate of -60 dB gives 10^(-54 / 20), about 0.002.
            // One of the first three harmonics reaching it is enough.
            const double threshold = e > -100.0f ? std::pow (10.0, 0.05 * e) : 0.0;
            const bool audible = confirmation[0].level >= threshold || confirmation[1].level >= threshold
                              || confirmation[2].level >= threshold;
            const int32_t note = f0 < 1.0f ? 0 : static_cast<int32_t> (std::floor (TrackerPitch (f0) + 0.5));
            // A note outside the table compares against 0, so any positive loudness passes.
            // Otherwise a reference of 2.0 asks for more than 2.2.
            const float reference = note >= 0 && note < 128 ? noteLoudness[note] : 0.0f;
            const bool louder = t > loudnessMargin * reference;
            const bool oldEnough = keyChange || u->age >= 11;
            if (audible && louder && oldEnough)
            {
                // The old id is erased before RestartVoice and both links are set after it, so the
                // maps stay matched if the restart changes u->nid.
                outputToInputId.Erase (u->nid);
                RestartVoice (*u, struck, p0, s);
                outputToInputId.Set (u->nid, v.nid);
                inputToOutputId.Set (v.nid, u->nid);
                continue;
            }
        }

        SkelmorFrame::Harmonic measured[SkelmorFrame::harmonicCount];
        const float t = MeasureHarmonics (S, measured, f0, static_cast<float> (b), 1.0);
        UpdateVoiceWithHarmonics (*u, measured, p0, t);
        // An out-of-range string leaves the voice's last accepted one in place.
        if (v.string >= -1 && v.string <= 5)
            u->string = v.string;
    }

    // Comes after the voice loop, so the louder test above compares with the loudness left by
    // earlier hops.
    UpdateNoteLoudness (S, b);
    return &output;
}

// Entries fade by 5 % a hop, halving in about 14. A voice of age 0 or 1 can then only raise its
// entries and an older one only lower them: from 1.9, a measurement of 3.0 gives 3.0 for a new
// voice but 1.9 for an old one.
void RetriggerTrackerModule2::UpdateNoteLoudness (const float* spectrum, double binsPerHz)
{
    for (auto& entry : noteLoudness)
        entry = static_cast<float> (entry * 0.95);
    for (int32_t i = 0; i < StoredCount (output); ++i)
    {
        const auto& voice = output.voices[i];
        const float pitch = voice.NewestPitch();
        const auto n = static_cast<int32_t> (std::lround (pitch));
        const float t = MeasureHarmonics (spectrum, nullptr, TrackerFrequency (pitch), binsPerHz, 1.0);
        // Keeps n - 1 to n + 1 within the 128 entries. The neighbours are written too, so a pitch
        // that rounds one key away still meets this loudness.
        if (n < 1 || n > 126)
            continue;
        for (int32_t m = n - 1; m <= n + 1; ++m)
            noteLoudness[m] = voice.age <= 1 ? std::max (noteLoudness[m], t) : std::min (noteLoudness[m], t);
    }
}

void RetriggerTrackerModule2::DrawGreyHeader (Texture& texture)
{
    texture.SetColour (0xff808080);
    texture.DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    texture.DrawPlaneRectangle (2, 0xff808080, 0.0f, 0.0f, 1.0f, 1.0f, 0.01f);
}

void RetriggerTrackerModule2::DrawHeader (const std::string&)
{
    if (headerTexture != nullptr)
        DrawGreyHeader (*headerTexture);
}

// Index 0 is left to the base class, indices from 10 up show a rounded percentage, and those
// between show only a knob position.
void RetriggerTrackerModule2::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= parameterCount)
        return;
    if (index == 0)
    {
        VeskModule::DrawParameter (index, texture, highlight);
        return;
    }
    const ModulationSource& source = sources[index];
    const float v = EvaluateModulationSource (&source, api->GetSongPosition());
    if (index >= 10)
    {
        const std::string text = std::to_string (static_cast<int> (std::floor (100.0f * v + 0.5f)));
        texture->DrawParameterKnob (highlight, api->GetStyle(), "...", text.c_str(), 0, v);
        return;
    }
    // The knob shows v as a share of this value. An envelope with value 0.5, x1 0.8 and floor 0.1
    // uses 0.8, so v = 0.4 stands at half. A full scale of 0 draws the knob at 0 instead of
    // dividing.
    float fullScale = source.value;
    if (source.kind == ModulationSource::ADSR || source.kind == ModulationSource::ExpEnvelope
        || source.kind == ModulationSource::AttackEnvelope)
        fullScale = std::max ({ source.value, source.x1, source.floor });
    else if (source.kind == ModulationSource::FloorKnob)
        fullScale = 1.0f;
    texture->DrawParameterKnob (highlight, api->GetStyle(), "...", "", 0, fullScale != 0.0f ? v / fullScale : 0.0f);
}

PanelSize RetriggerTrackerModule2::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff000000;
    return size;
}
