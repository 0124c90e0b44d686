/*
 * Renders each string's note through a pool of voices, where a voice is one note's delay line with
 * its eight players. Process first builds a dry stereo form of the input, then reads the knobs,
 * pairs the block's string records with voices, and finally mixes sample by sample through Step.
 * Voices persist between blocks and are recognised by note id and expected age, so blocks must
 * arrive in sequence; a jump in position frees them all. Step calls Update every 64 samples to
 * move the random walks, and between updates delay and gain run along straight lines. All random
 * values derive from the note id, so a note repeats its ensemble under equal settings.
 */
#include "modules/effects/unison/UnisonVeskUnit.h"

#include "modules/amps/VeskUnitFrames.h"
#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint64_t golden = 0x9e3779b97f4a7c15ull;
    // Three different multipliers keep a player's delay walk, level walk and base delay on
    // separate random sequences for the same note.
    constexpr uint64_t delaySeed = 0xd1b54a32d192ed03ull;
    constexpr uint64_t levelSeed = 0x8cb92baa3f3d8dd7ull;
    constexpr uint64_t baseSeed = 0xdb4f0b9175ae2165ull;
    // Twice golden modulo 2^64. Each segment uses two outputs of the sequence, one for its end
    // point and one for its length, so the state moves on by two steps.
    constexpr uint64_t segmentStride = 0x3c6ef372fe94f82aull;
    // Players come in mirrored pairs, so the first four and all eight sum to zero. The squared
    // gains of PanGains therefore add up to 1 on each side at any width, and no entry exceeds 1 in
    // size, which keeps the square roots real for widths of 0 to 1.
    constexpr double panSpread[UnisonVeskUnit::playerCount] = { 0.33, -0.33, 1.0, -1.0, 0.72, -0.72, 0.12, -0.12 };
    constexpr double audibleGain = 1e-10;

    enum Knob
    {
        enable,
        players,
        pitchDrift,
        stagger,
        levelDrift,
        width,
        mix
    };

    float Limit (double x)
    {
        return std::isfinite (x) ? (float) std::clamp (x, -32.0, 32.0) : 0.0f;
    }

    // The slope is zero at both ends, so consecutive segments join without a jump in the delay's
    // speed, which would be heard as a jump in pitch.
    double Smoothstep (double from, double to, double t)
    {
        return from + (3.0 - 2.0 * t) * t * t * (to - from);
    }
}

uint64_t UnisonVeskUnit::Mix (uint64_t z)
{
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z;
}

double UnisonVeskUnit::Unit (uint64_t z)
{
    // Dropping 11 bits leaves 53, which a double holds exactly; the result can be 0 but stays
    // below 1.
    return (double) (z >> 11) * 0x1.0p-53;
}

void UnisonVeskUnit::PanGains (double w, int32_t n, double* left, double* right)
{
    for (int32_t k = 0; k < playerCount; ++k)
    {
        const double p = panSpread[k] * w;
        left[k] = k < n ? std::sqrt ((1.0 + p) / n) : 0.0;
        right[k] = k < n ? std::sqrt ((1.0 - p) / n) : 0.0;
    }
}

void UnisonVeskUnit::Drifter::Advance (double amplitude, int32_t sampleRate, double& from, double& to)
{
    // A new drifter has step and steps both 0, so its first call opens a segment here, starting
    // from the point StartVoice put in next. The amplitude is applied only when a point is drawn,
    // so a knob change reaches the walk with its next segment.
    if (step == steps)
    {
        previous = next;
        next = (2.0 * Unit (Mix (state + golden)) - 1.0) * amplitude;
        state += segmentStride;
        // At 48 kHz there are 750 updates per second, so a segment lasts from 487 to about 1350
        // steps. The lower limit of 1 keeps the divisions below from dividing by zero.
        steps = (uint32_t) std::trunc ((0.65 + 1.15 * Unit (Mix (state))) * sampleRate / updateInterval);
        if (steps < 2)
            steps = 1;
        step = 0;
    }
    from = Smoothstep (previous, next, (double) step / steps);
    to = Smoothstep (previous, next, (double) (step + 1) / steps);
    ++step;
}

UnisonVeskUnit::UnisonVeskUnit() : rings (std::make_unique<float[]> ((size_t) voiceCount * ringLength)) {}

void UnisonVeskUnit::SetRate (int32_t sampleRate)
{
    rate = std::max (sampleRate, 0);
    // Smoothing is a one-pole coefficient with a 5 ms time constant; rampStep crosses the full
    // range in 5 ms, 240 samples at 48 kHz. At rate 0 both are 1, an immediate jump.
    smoothing = rate > 0 ? -std::expm1 (-1.0 / (0.005 * rate)) : 1.0;
    rampStep = rate > 0 ? 1.0 / (0.005 * rate) : 1.0;
    ResetVoices();
    smoothersSet = false;
}

void UnisonVeskUnit::ResetVoices()
{
    // The rings need no clearing: a restarted voice counts written from 0, and Step reads nothing
    // from before that.
    for (auto& voice : voices)
        voice.id = 0;
    previousValid = false;
    fade[0] = fade[1] = 0.0;
    fadeCountdown = 0;
}

double UnisonVeskUnit::DriftAmplitude() const
{
    // The steepest slope of a smoothstep is 1.5 times its average, and two points lie at most
    // twice the amplitude apart. Over the shortest segment of 0.65 s the delay thus changes by at
    // most about 3 * amplitude / (0.65 * rate) per sample, and solving for a slowdown of 10 cents
    // times the knob gives this formula. At 0.3 and 48 kHz the amplitude is about 18 samples.
    return rate * 0.65 / 3.0 * (1.0 - std::exp2 (-10.0 * smoothed[pitchDrift] / 1200.0));
}

void UnisonVeskUnit::StartVoice (Voice& voice, uint64_t id)
{
    voice = Voice {};
    voice.id = id;
    voice.matched = true;
    // Stagger is read once, when the note starts; turning the knob affects later notes only.
    const double spread = 0.04 * target[stagger];
    const double amplitude = DriftAmplitude();
    for (uint64_t k = 0; k < playerCount; ++k)
    {
        const uint64_t K = k + 1;
        auto& player = voice.players[k];
        player.delayDrift.state = (id ^ (K * delaySeed)) + golden;
        player.delayDrift.next = (2.0 * Unit (Mix (player.delayDrift.state)) - 1.0) * amplitude;
        player.levelDrift.state = (id ^ (K * levelSeed)) + golden;
        player.levelDrift.next = 2.0 * Unit (Mix (player.levelDrift.state)) - 1.0;
        // The base delay lies between 2 ms plus a fifth of the spread and 2 ms plus all of it: 7
        // to 27 ms for a stagger of 0.625. The fixed 2 ms exceed the largest drift, about 60 of 96
        // samples at 48 kHz, so the delay stays positive.
        player.baseDelay = (0.002 + (0.2 + 0.8 * Unit (Mix ((id ^ (K * baseSeed)) + golden))) * spread) * rate;
    }
}

void UnisonVeskUnit::Update (Voice& voice)
{
    const double lambda = 2.0 * smoothed[levelDrift];
    const double amplitude = DriftAmplitude();
    for (int32_t k = 0; k < playerCount; ++k)
    {
        auto& player = voice.players[(size_t) k];
        double from = 0.0, to = 0.0;
        // Player 0 is the direct one and has no delay; only its level wanders.
        if (k > 0)
        {
            player.delayDrift.Advance (amplitude, rate, from, to);
            // Setting the delay afresh from the walk keeps rounding errors of the per-sample steps
            // from building up.
            player.delay = player.baseDelay + from;
            player.delayStep = (to - from) / updateInterval;
        }
        player.levelDrift.Advance (1.0, rate, from, to);
        // Only the very first update sets the gain outright. Later ones aim from the current gain
        // at the new end point, so a change of the level drift knob slides in rather than clicks.
        if (voice.written == 0)
            player.gain = std::pow (10.0, from * lambda / 20.0);
        player.gainStep = (std::pow (10.0, to * lambda / 20.0) - player.gain) / updateInterval;
    }
}

void UnisonVeskUnit::Step (int32_t v, float e, double& left, double& right)
{
    auto& voice = voices[(size_t) v];
    if (voice.countdown == 0)
    {
        Update (voice);
        voice.countdown = updateInterval;
    }
    --voice.countdown;

    float* ring = rings.get() + (size_t) v * ringLength;
    const auto newest = (int64_t) voice.written;
    // The mask replaces a modulo and requires ringLength to be a power of two. Limit keeps
    // non-finite samples out of the line, where the delayed players would read them later.
    ring[newest & (ringLength - 1)] = Limit (e);
    ++voice.written;

    left = right = 0.0;
    auto& direct = voice.players[0];
    if (panLeft[0] > audibleGain || panRight[0] > audibleGain)
    {
        left = e * direct.gain * panLeft[0];
        right = e * direct.gain * panRight[0];
    }
    direct.gain += direct.gainStep;

    for (int32_t k = 1; k < playerCount; ++k)
    {
        auto& player = voice.players[(size_t) k];
        if (panLeft[k] > audibleGain || panRight[k] > audibleGain)
        {
            // Cubic interpolation between p[1] and p[2]. For a delay of 100.25, whole is 101 and t
            // is 0.75, so the read point lies three quarters of the way from the sample 101 back
            // to the one 100 back.
            const double whole = std::ceil (player.delay);
            const auto t = (float) (whole - player.delay);
            const int64_t first = newest - (int64_t) whole - 1;
            float p[4];
            for (int64_t j = 0; j < 4; ++j)
            {
                const int64_t m = first + j;
                // Positions before the note's first sample read as silence, so each delayed player
                // enters only once its delay has passed.
                p[j] = m >= 0 && m <= newest && newest - m < ringLength ? ring[m & (ringLength - 1)] : 0.0f;
            }
            const float value =
                p[1]
                + t * (0.5f * (p[2] - p[0])
                       + t * ((p[0] - 2.5f * p[1] + 2.0f * p[2] - 0.5f * p[3]) + t * (1.5f * (p[1] - p[2]) + 0.5f * (p[3] - p[0]))));
            left += value * player.gain * panLeft[k];
            right += value * player.gain * panRight[k];
        }
        // Silent players move on too, so they are at the right place in their walks when more
        // players are switched in.
        player.delay += player.delayStep;
        player.gain += player.gainStep;
    }
}

const VeskNoteList* UnisonVeskUnit::Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                             VeskUnitFrame* output)
{
    if (output == nullptr)
        return notes;
    *output = {};

    const StringBuffer* frame = nullptr;
    const float* in[VeskUnitFrame::maxChannels] {};
    int32_t channels = 0;
    int32_t n = 0;
    bool usable = input != nullptr;
    if (usable && input->wholePlane == 1)
    {
        frame = input->Plane();
        usable = frame != nullptr && frame->count >= 0 && frame->count <= StringBuffer::maxSamples;
        if (usable)
        {
            n = (int32_t) frame->count;
            channels = 1;
            // The plane's mono form is its common mix plus the strings that carry a note; a record
            // may end before the block does.
            for (int32_t k = 0; k < n; ++k)
            {
                double sum = frame->mix[k];
                for (const auto& record : frame->strings)
                    if (record.id != 0 && k < record.count)
                        sum += record.entries[k].sample;
                mono[k] = (float) sum;
            }
            in[0] = mono;
        }
    }
    else if (usable && input->wholePlane == 0)
    {
        channels = input->channels;
        n = input->samples;
        // The limit of 128 is the size of the dry and output arrays. A null channel is accepted
        // only when there are no samples to read.
        usable = (channels == 0 || channels == 1 || channels == 2 || channels == 6) && n >= 0 && n <= 128;
        for (int32_t c = 0; usable && c < channels; ++c)
        {
            in[c] = input->channel[c];
            usable = in[c] != nullptr || n == 0;
        }
    }
    else
        usable = false;
    if (! usable)
    {
        ResetVoices();
        return notes;
    }

    for (int32_t i = 0; i < n; ++i)
    {
        if (channels == 1)
            dryLeft[i] = dryRight[i] = Limit (in[0][i]);
        else if (channels == 2)
        {
            dryLeft[i] = Limit (in[0][i]);
            dryRight[i] = Limit (in[1][i]);
        }
        else if (channels == 6)
        {
            double sum = 0.0;
            for (int32_t c = 0; c < 6; ++c)
                sum += Limit (in[c][i]);
            dryLeft[i] = dryRight[i] = (float) (sum / 6.0);
        }
        else
            dryLeft[i] = dryRight[i] = 0.0f;
    }

    // Only a plane at the unit's own rate that passes validation reaches the voices; other usable
    // input leaves dry.
    const bool valid = frame != nullptr && frame->rate == (double) rate && ValidateVeskUnitFrame (*frame);
    output->channels = 2;
    output->samples = n;
    output->channel[0] = outLeft;
    output->channel[1] = outRight;

    for (int32_t p = 0; p < parameterCount; ++p)
    {
        const float value = knobs != nullptr ? knobs[p] : defaults[p];
        target[p] = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : defaults[p];
    }
    target[enable] = target[enable] >= 0.5f ? 1.0f : 0.0f;
    const int32_t playing = target[players] >= 0.5f ? 8 : 4;
    PanGains (target[width], playing, targetLeft, targetRight);
    // The first block after SetRate takes its settings at once. This has to come before
    // StartVoice, which reads the smoothed pitch drift.
    if (! smoothersSet)
    {
        std::copy (std::begin (target), std::end (target), smoothed);
        std::copy (std::begin (targetLeft), std::end (targetLeft), panLeft);
        std::copy (std::begin (targetRight), std::end (targetRight), panRight);
        smoothersSet = true;
    }

    if (! valid || (previousValid && frame->position != expectedPosition))
        ResetVoices();

    owners.fill (-1);
    // An empty block skips the pairing, so its voices stay matched and the next block can continue
    // them.
    if (valid && n > 0)
    {
        std::array<int32_t, StringBuffer::stringCount> taken;
        taken.fill (-1);
        // Continuing notes claim their voices first, before a new note can take one over. A voice
        // qualifies if the id agrees and the age is what the last block predicted; the owner check
        // gives two strings with the same id separate voices.
        for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
        {
            const auto& record = frame->strings[s];
            if (record.id == 0)
                continue;
            for (int32_t v = 0; v < voiceCount; ++v)
            {
                const auto& voice = voices[(size_t) v];
                if (voice.id == record.id && voice.matched && voice.expectedAge == (uint64_t) record.age
                    && owners[(size_t) v] < 0)
                {
                    taken[(size_t) s] = v;
                    owners[(size_t) v] = s;
                    break;
                }
            }
        }
        for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
        {
            const auto& record = frame->strings[s];
            if (record.id == 0 || taken[(size_t) s] >= 0)
                continue;
            int32_t chosen = -1;
            for (int32_t v = 0; v < voiceCount && chosen < 0; ++v)
                if (voices[(size_t) v].id == 0)
                    chosen = v;
            if (chosen < 0)
            {
                // With no free voice, the unowned one that has been silent longest gives way; on a
                // tie the lowest index wins. If all are owned, the note gets no voice.
                for (int32_t v = 0; v < voiceCount; ++v)
                    if (owners[(size_t) v] < 0 && (chosen < 0 || voices[(size_t) v].silence > voices[(size_t) chosen].silence))
                        chosen = v;
                if (chosen < 0)
                    continue;
                fade[0] += voices[(size_t) chosen].last[0];
                fade[1] += voices[(size_t) chosen].last[1];
                fadeCountdown = updateInterval;
            }
            StartVoice (voices[(size_t) chosen], record.id);
            taken[(size_t) s] = chosen;
            owners[(size_t) chosen] = s;
        }
        // A record of age 1000 in a block of 128 must come back with age 1128 to be taken as the
        // same note.
        for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
            if (taken[(size_t) s] >= 0)
                voices[(size_t) taken[(size_t) s]].expectedAge = (uint64_t) frame->strings[s].age + (uint64_t) n;
        // A voice without an owner cannot be matched again; it only plays out what its delay line
        // still holds.
        for (int32_t v = 0; v < voiceCount; ++v)
            voices[(size_t) v].matched = owners[(size_t) v] >= 0;
        expectedPosition = frame->position + (uint64_t) n;
        previousValid = true;
    }

    // About 2272 samples at 48 kHz, longer than the greatest possible delay of about 2076, so a
    // voice is freed only after its last delayed player has finished.
    const auto hold = (uint32_t) std::trunc (0.046 * rate) + updateInterval;
    for (int32_t i = 0; i < n; ++i)
    {
        // Enable ramps linearly while the others approach exponentially. Player count and width
        // have no smoothing of their own; they take effect through the pan gains.
        smoothed[enable] += (float) std::clamp ((double) (target[enable] - smoothed[enable]), -rampStep, rampStep);
        for (const int32_t p : { (int32_t) pitchDrift, (int32_t) levelDrift, (int32_t) mix })
            smoothed[p] = (float) (smoothed[p] + (double) (target[p] - smoothed[p]) * smoothing);
        for (int32_t k = 0; k < playerCount; ++k)
        {
            panLeft[k] += (targetLeft[k] - panLeft[k]) * smoothing;
            panRight[k] += (targetRight[k] - panRight[k]) * smoothing;
        }

        // The plane's common mix belongs to no string, so it joins the wet signal in the centre
        // without an ensemble.
        double wetLeft = valid ? frame->mix[i] : dryLeft[i];
        double wetRight = valid ? frame->mix[i] : dryRight[i];
        if (fadeCountdown > 0)
        {
            wetLeft += fadeCountdown * fade[0] / updateInterval;
            wetRight += fadeCountdown * fade[1] / updateInterval;
            --fadeCountdown;
        }
        for (int32_t v = 0; v < voiceCount; ++v)
        {
            auto& voice = voices[(size_t) v];
            if (voice.id == 0)
                continue;
            float e = 0.0f;
            const int32_t owner = owners[(size_t) v];
            if (owner >= 0 && i < frame->strings[owner].count)
            {
                e = frame->strings[owner].entries[i].sample;
                voice.silence = 0;
            }
            else if (++voice.silence > hold)
            {
                voice.id = 0;
                continue;
            }
            double left = 0.0, right = 0.0;
            Step (v, e, left, right);
            wetLeft += left;
            wetRight += right;
            voice.last[0] = (float) left;
            voice.last[1] = (float) right;
        }
        // Voices keep running while this is 0, so switching on fades into an ensemble already in
        // progress. At 0 the output is exactly the limited dry signal.
        const double m = valid ? (double) smoothed[enable] * smoothed[mix] : 0.0;
        outLeft[i] = Limit (dryLeft[i] + m * (wetLeft - dryLeft[i]));
        outRight[i] = Limit (dryRight[i] + m * (wetRight - dryRight[i]));
    }
    return notes;
}
