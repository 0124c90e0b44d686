/*
 * Plays the notes of each frame as sampler voices and passes layers from the controlling thread to
 * the audio thread without a lock. SetLayer publishes a pointer and raises a generation count; the
 * next Process sees the new count, drops the voices and acknowledges it, after which the old layer
 * may be freed. Within a block, Process matches notes to voices, starts the unmatched ones,
 * renders, and retires voices that have faded. Voices stay in fixed pool slots, while order lists
 * the live ones by ascending note id. A region pointer in a player is valid only while its layer
 * is active.
 */
#include "modules/media/SamplerVoiceEngine.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/media/SamplerLayerBuilding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    constexpr int32_t firstDisplayed = 2;
    // A released voice falls below this after about 1724 frames at a decay of 0.996, or 170 at
    // 0.96.
    constexpr double retiredBelow = 0.001;

    bool Sounds (const SamplerLibraryEntry* region, double position)
    {
        if (region == nullptr || region->leftSamples.empty() || region->startFrame >= region->endFrame)
            return false;
        // Without a loop there must be a further frame to interpolate towards, hence the 1.0.
        if (region->loopEnd == 0)
            return region->endFrame > position + 1.0 || region->loopStart < 0;
        return region->loopStart < region->loopEnd;
    }
}

SamplerVoiceEngine::SamplerVoiceEngine() = default;
SamplerVoiceEngine::~SamplerVoiceEngine() = default;

// Must not run alongside Process, as both change the voices and active layers. The voices go even
// when no layer has changed, because their filters were built for the previous rate.
void SamplerVoiceEngine::Prepare (double sampleRate)
{
    rate = sampleRate;
    // Read before the layers: a layer set in between raises the count past seen, so the next block
    // takes it.
    seen = requested.load (std::memory_order_acquire);
    for (size_t l = 0; l < layerCount; ++l)
        active[l] = published[l].load (std::memory_order_acquire);
    DropVoices();
    acknowledged.store (seen, std::memory_order_release);
}

void SamplerVoiceEngine::SetLayer (int32_t layer, std::shared_ptr<const SamplerLibraryGroup> group)
{
    if (layer < 0 || layer >= layerCount)
        return;
    auto old = std::exchange (installed[(size_t) layer], group != nullptr ? std::make_unique<const InstalledLayer> (std::move (group)) : nullptr);
    // The pointer goes out before the count rises, so an audio thread that sees the new count also
    // sees the new layer. In the other order it could acknowledge the change while still holding
    // the old one.
    published[(size_t) layer].store (installed[(size_t) layer].get(), std::memory_order_release);
    const uint64_t generation = requested.fetch_add (1, std::memory_order_acq_rel) + 1;
    // If the count rises from 4 to 5, the old layer waits under 5 until the audio thread has
    // acknowledged 5. A null group empties the layer in the same way.
    if (old != nullptr)
        retired.emplace_back (generation, std::move (old));
    ReleaseRetiredGroups();
}

const std::shared_ptr<const SamplerLibraryGroup>& SamplerVoiceEngine::Layer (int32_t layer) const
{
    // Gives the returned reference something lasting to refer to when there is no layer.
    static const std::shared_ptr<const SamplerLibraryGroup> none;
    return layer >= 0 && layer < layerCount && installed[(size_t) layer] != nullptr ? installed[(size_t) layer]->group : none;
}

void SamplerVoiceEngine::RequestDropVoices()
{
    // Raising the count alone is enough: the next block loads the same layers again and drops its
    // voices.
    requested.fetch_add (1, std::memory_order_acq_rel);
}

// Frees layers on the caller's thread, so the audio thread never does. The retired list has no
// lock: call this from the thread that calls SetLayer.
void SamplerVoiceEngine::ReleaseRetiredGroups()
{
    const uint64_t done = acknowledged.load (std::memory_order_acquire);
    std::erase_if (retired, [done] (const auto& entry) { return entry.first <= done; });
}

float SamplerVoiceEngine::DisplayValue (int32_t parameter) const
{
    const int32_t i = parameter - firstDisplayed;
    return i >= 0 && i < displayCount ? displayValues[(size_t) i].load (std::memory_order_relaxed) : 0.0f;
}

void SamplerVoiceEngine::TakePublishedLayers()
{
    const uint64_t wanted = requested.load (std::memory_order_acquire);
    if (wanted == seen)
        return;
    seen = wanted;
    for (size_t l = 0; l < layerCount; ++l)
        active[l] = published[l].load (std::memory_order_acquire);
    // The players point into the regions of the old layers, so they are cleared before the
    // acknowledgement lets those layers be freed. What is acknowledged is the count read at the
    // top; a later change has a higher one and waits for the next block.
    DropVoices();
    acknowledged.store (wanted, std::memory_order_release);
}

void SamplerVoiceEngine::DropVoices()
{
    for (int32_t i = 0; i < count; ++i)
        for (Player& player : pool[(size_t) order[(size_t) i]].players)
            player.region = nullptr;
    count = 0;
    voiceCount.store (0, std::memory_order_relaxed);
}

bool SamplerVoiceEngine::Evaluate (const ModulationSource* sources, int32_t index, const SkelmorFrame::Voice* note,
                                   int32_t offset, float time, float& value) const
{
    return EvaluateModulationSourceForNote (&sources[index], note, &value, 1, offset, (float) rate, time);
}

void SamplerVoiceEngine::FollowNote (Voice& voice, const SkelmorFrame::Voice& note, const ModulationSource* sources,
                                     float time)
{
    // The last block's values are kept as the previous ones, from which Render ramps the pressure
    // and takes the brightness. A source without a value leaves pressure and brightness at 0 and
    // detune at -1; a value of 0.5 gives a detune of 0 semitones.
    voice.pitch = note.NewestPitch();
    voice.previousPressure = voice.pressure;
    voice.previousBrightness = voice.brightness;
    voice.previousDetune = voice.detune;
    const int32_t offset = note.age * 128;
    float value = 0.0f;
    voice.pressure = Evaluate (sources, pressureKnob, &note, offset, time, value) ? value : 0.0;
    voice.brightness = Evaluate (sources, brightnessKnob, &note, offset, time, value) ? std::clamp (value, 0.0f, 1.0f) : 0.0;
    voice.detune = Evaluate (sources, glideKnob, &note, offset, time, value) ? 2.0 * value - 1.0 : -1.0;
}

void SamplerVoiceEngine::StartVoice (const SkelmorFrame::Voice& note, bool justReleased,
                                     const ModulationSource* sources, float time)
{
    // Finds the place that keeps order sorted by note id. A note that already has a voice is left
    // alone, so starting it twice does nothing.
    int32_t position = 0;
    while (position < count && pool[(size_t) order[(size_t) position]].noteId < note.nid)
        ++position;
    if (position < count && pool[(size_t) order[(size_t) position]].noteId == note.nid)
        return;

    if (count == voiceCapacity)
    {
        // A full pool gives way to the new note: the quietest released voice goes, else the note is not played.
        int32_t quietest = -1;
        for (int32_t i = 0; i < count; ++i)
        {
            const Voice& candidate = pool[(size_t) order[(size_t) i]];
            if (candidate.released
                && (quietest < 0 || candidate.envelope < pool[(size_t) order[(size_t) quietest]].envelope))
                quietest = i;
        }
        if (quietest < 0)
            return;
        Retire (quietest);
        // Retire closes the gap, so an insertion place behind the removed voice moves down by one.
        if (quietest < position)
            --position;
    }

    // The free slot is the one no entry of the order names.
    std::array<bool, voiceCapacity> taken {};
    for (int32_t i = 0; i < count; ++i)
        taken[(size_t) order[(size_t) i]] = true;
    const int32_t slot = (int32_t) (std::find (taken.begin(), taken.end(), false) - taken.begin());

    Voice& voice = pool[(size_t) slot];
    voice.noteId = note.nid;
    voice.layer = -1;
    voice.key = note.key;
    voice.pressure = voice.brightness = 0.0;
    voice.detune = -1.0;
    FollowNote (voice, note, sources, time);
    // A new voice has no earlier block: equal previous and current values start it at its own
    // pressure, without a ramp from what the slot held before.
    voice.previousPressure = voice.pressure;
    voice.previousBrightness = voice.brightness;
    voice.previousDetune = voice.detune;
    float value = 0.0f;
    voice.strike = Evaluate (sources, strikeKnob, &note, note.age * 128, time, value) ? value : 0.0;
    voice.legato = note.legato || justReleased;
    voice.released = false;
    // Exactly 1.0 means that no decay has been applied yet; Process relies on this to recognise a
    // voice released in the current block.
    voice.envelope = 1.0;
    voice.joinable = note.nid == 0;
    for (Player& player : voice.players)
    {
        player.region = nullptr;
        player.position = 0.0;
        // Fresh filters, so that no sound of the slot's last voice rings on.
        for (SamplerLadderFilter& filter : player.filters)
            filter = SamplerLadderFilter ((float) rate);
    }

    // Rounds to the velocities a region choice is worked out for: a strike of 0.5 gives 64, and 0
    // gives 1.
    const int32_t velocity = std::clamp ((int32_t) std::floor (voice.strike * 127.0 + 0.5), 1, 127);
    if (voice.legato && active[2] != nullptr && ! active[2]->group->regions.empty())
        voice.players[1].region = active[2]->choice.Choose (voice.key, velocity);
    // The strike layers step in when the note is not legato or the legato layer offers no audio. A
    // strike of 0.5 or more takes layer 0, less takes layer 1, and an empty layer gives way to the
    // other. With neither, the voice still takes its place but is silent.
    if (! voice.legato || voice.players[1].region == nullptr || voice.players[1].region->leftSamples.empty())
    {
        int32_t layer = voice.strike >= 0.5 ? 0 : 1;
        if (active[(size_t) layer] == nullptr)
            layer = 1 - layer;
        if (active[(size_t) layer] != nullptr)
        {
            voice.players[0].region = active[(size_t) layer]->choice.Choose (voice.key, velocity);
            voice.layer = voice.players[0].region != nullptr ? layer : -1;
        }
    }

    std::copy_backward (order.begin() + position, order.begin() + count, order.begin() + count + 1);
    order[(size_t) position] = slot;
    ++count;
}

// Removing the entry from order is what frees the slot. The rest keep their sequence, so order
// stays sorted.
void SamplerVoiceEngine::Retire (int32_t orderIndex)
{
    for (Player& player : pool[(size_t) order[(size_t) orderIndex]].players)
        player.region = nullptr;
    std::copy (order.begin() + orderIndex + 1, order.begin() + count, order.begin() + orderIndex);
    --count;
}

// Adds one player's sound to out and returns for how many frames it faded the envelope; Process
// makes up the remainder.
int32_t SamplerVoiceEngine::Render (Voice& voice, Player& player, double gain, StereoBuffer& out, int32_t n,
                                    bool& sounded)
{
    const SamplerLibraryEntry* region = player.region;
    if (! Sounds (region, player.position))
    {
        // The position counts on in silence because Process compares it with 1000 when matching
        // notes: in blocks of 128 frames it passes that after eight.
        player.position += n;
        return 0;
    }

    // Brightness moves the cutoff from key 67, about 392 Hz, to key 147, about 39.8 kHz. The upper
    // limit keeps it in the range SetCutoff accepts: 23520 Hz at 48 kHz.
    const double fc = std::min (0.49 * rate, SamplerKeyFrequency (80.0 * voice.previousBrightness + 67.0));
    for (SamplerLadderFilter& filter : player.filters)
        filter.SetCutoff ((float) fc);
    // A root key far outside the keyboard still gives a finite step: the voice runs past its region in a block.
    const double semitones = std::clamp ((double) voice.pitch - (double) region->rootKey + voice.detune, -240.0, 240.0);
    // Region frames per output frame: a note 12 semitones above the root key, with no detune and
    // equal rates, gives 2.
    const double step = std::pow (2.0, semitones / 12.0) * region->sampleRate / rate;
    // The level is divided out before the filter, so quiet and loud samples drive its saturation
    // alike.
    const double inputGain = gain / region->level;
    double g = voice.previousPressure;
    const double increment = (voice.pressure - voice.previousPressure) / n;
    const double decay = voice.joinable ? 0.96 : 0.996;
    const int64_t end = std::max (region->endFrame, region->loopEnd);
    const float* left = region->leftSamples.data();
    const float* right = region->rightSamples.empty() ? nullptr : region->rightSamples.data();
    int32_t decayed = 0;

    for (int32_t m = 0; m < n; ++m)
    {
        int64_t i = (int64_t) player.position;
        // The wrap goes to loopStart itself; the overshoot past loopEnd is not carried over.
        if (region->loopEnd >= 1 && i >= region->loopEnd)
        {
            player.position = region->loopStart;
            i = region->loopStart;
        }
        // Interpolation reads frames i and i + 1. Beyond the last pair nothing is added and
        // neither the ramp nor the envelope moves.
        if (i >= 0 && i + 1 < end)
        {
            const float t = (float) (player.position - (double) i);
            const float inLeft = left[i] * (1.0f - t) + left[i + 1] * t;
            const float inRight = right != nullptr ? right[i] * (1.0f - t) + right[i + 1] * t : inLeft;
            float yLeft = player.filters[0].Process ((float) (inLeft * inputGain));
            float yRight = player.filters[1].Process ((float) (inRight * inputGain));
            // Turns NaN, infinity and denormal numbers into silence.
            if (! std::isnormal (yLeft))
                yLeft = 0.0f;
            if (! std::isnormal (yRight))
                yRight = 0.0f;
            // Pressure acts squared: half the pressure gives a quarter of the amplitude.
            const double level = g * g * voice.envelope;
            out.left[m] += (float) (2.0 * yLeft * level);
            out.right[m] += (float) (2.0 * yRight * level);
            g += increment;
            if (voice.released)
            {
                voice.envelope *= decay;
                ++decayed;
            }
        }
        player.position += step;
    }
    sounded = true;
    return decayed;
}

void SamplerVoiceEngine::Process (StereoBuffer& out, int32_t n, const SkelmorFrame& frame,
                                  const ModulationSource* sources, float songPosition)
{
    // Comes first, so that nothing below touches a layer that has been replaced.
    TakePublishedLayers();
    n = std::clamp (n, 1, AudioBlock::maxSamples);
    std::fill (std::begin (out.left), std::end (out.left), 0.0f);
    std::fill (std::begin (out.right), std::end (out.right), 0.0f);

    const double p = EvaluateModulationSource (&sources[crossfadeSlider], songPosition);
    // An equal-power crossfade: at p = 0.5 both players get about 14.1, at p = 1 the first gets 20
    // and the legato player 0.
    const double gains[2] { 20.0 * std::sin (p * std::numbers::pi / 2.0), 20.0 * std::sin ((1.0 - p) * std::numbers::pi / 2.0) };

    // Every voice counts as released until a note of this frame claims it, so a note that
    // disappears needs no event of its own.
    for (int32_t i = 0; i < count; ++i)
        pool[(size_t) order[(size_t) i]].released = true;

    int32_t newCount = 0;
    const int32_t notes = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t v = 0; v < notes; ++v)
    {
        const SkelmorFrame::Voice& note = frame.voices[v];
        Voice* match = nullptr;
        for (int32_t i = 0; i < count && match == nullptr; ++i)
        {
            Voice& s = pool[(size_t) order[(size_t) i]];
            if (s.noteId == note.nid
                || (s.players[1].position < 1000.0 && s.envelope == 1.0 && s.joinable
                    && std::abs (s.pitch - note.NewestPitch()) < 1.1f))
                match = &s;
        }
        if (match != nullptr)
        {
            FollowNote (*match, note, sources, songPosition);
            match->released = false;
            match->joinable = false;
        }
        else
        {
            // Only noted here and started after the loop, when it is known which voices were
            // released; that decides whether the new notes are legato.
            newNotes[(size_t) newCount++] = note.nid;
        }
    }

    bool justReleased = false;
    for (int32_t i = 0; i < count; ++i)
    {
        const Voice& voice = pool[(size_t) order[(size_t) i]];
        // True for a voice let go in this very block, since any rendering after release would have
        // brought the envelope below 1.0.
        justReleased = justReleased || (voice.released && voice.envelope == 1.0);
    }

    for (int32_t k = 0; k < newCount; ++k)
    {
        // Negative note ids are never started.
        if (newNotes[(size_t) k] < 0)
            continue;
        for (int32_t v = 0; v < notes; ++v)
            if (frame.voices[v].nid == newNotes[(size_t) k])
            {
                StartVoice (frame.voices[v], justReleased, sources, songPosition);
                break;
            }
    }

    bool sounded[layerCount] {};
    for (int32_t i = 0; i < count; ++i)
    {
        Voice& voice = pool[(size_t) order[(size_t) i]];
        bool soundedA = false, soundedB = false;
        const int32_t decayed = Render (voice, voice.players[0], gains[0], out, n, soundedA)
                                + Render (voice, voice.players[1], gains[1], out, n, soundedB);
        if (soundedA && ! voice.released && voice.layer >= 0)
            sounded[voice.layer] = true;
        sounded[2] = sounded[2] || soundedB;
        // A released voice fades out even while neither player reads samples, so that every voice retires.
        if (voice.released && decayed < n)
            voice.envelope *= std::pow (voice.joinable ? 0.96 : 0.996, n - decayed);
    }
    for (size_t l = 0; l < layerCount; ++l)
        layerActive[l].store (sounded[l], std::memory_order_relaxed);

    // Written so that a NaN fails the test as well. One bad frame silences the whole block.
    for (int32_t m = 0; m < n; ++m)
        if (! (std::abs (out.left[m]) <= 10.0f && std::abs (out.right[m]) <= 10.0f))
        {
            std::fill (std::begin (out.left), std::end (out.left), 0.0f);
            std::fill (std::begin (out.right), std::end (out.right), 0.0f);
            break;
        }

    // Runs backwards because Retire moves the later entries down by one; going forwards would skip
    // the entry after each removal.
    for (int32_t i = count - 1; i >= 0; --i)
        if (pool[(size_t) order[(size_t) i]].envelope < retiredBelow)
            Retire (i);
    voiceCount.store (count, std::memory_order_relaxed);

    const SkelmorFrame::Voice* loudest = nullptr;
    float loudestPressure = 0.0f;
    for (int32_t v = 0; v < notes; ++v)
    {
        // Pressures up to 1 count as equal, and the first note wins a tie.
        const float pressure = std::max (frame.voices[v].NewestPressure(), 1.0f);
        if (loudest == nullptr || pressure > loudestPressure)
        {
            loudest = &frame.voices[v];
            loudestPressure = pressure;
        }
    }
    static const SkelmorFrame::Voice emptyNote {};
    // The displays are evaluated for the note chosen above or, when none is playing, for an empty
    // note one block back.
    const int32_t offset = loudest != nullptr ? (loudest->age - 1) * n : -n;
    for (int32_t d = 0; d < displayCount; ++d)
    {
        float value = 0.0f;
        if (! Evaluate (sources, firstDisplayed + d, loudest != nullptr ? loudest : &emptyNote, offset, songPosition, value))
            value = 0.0f;
        displayValues[(size_t) d].store (value, std::memory_order_relaxed);
    }
}
