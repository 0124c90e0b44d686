/*
 * Splits eight harmonics of one note out of a signal, so that a script callback can see them and
 * they can be mixed back separately. Tune sets the band centres and envelope decay that
 * ProcessStep uses, so it comes before the first step. ProcessStep works sample by sample with one
 * shared gain, which rises after the start and decays once Release has set the marker, until
 * finished is set.
 */
#include "modules/effects/halvek/ScriptedVoiceRenderer.h"

#include "modules/effects/halvek/ScriptedEffect.h"

#include <algorithm>
#include <cmath>

ScriptedVoiceRenderer::ScriptedVoiceRenderer (const ScriptedNHXEffect* owner) : effect (owner)
{
    voice.age = 0;
    voice.string = -1;
    // 9.2104 is ln 10000, so the gain falls to a ten-thousandth over releaseTime milliseconds.
    if (owner != nullptr)
        releaseCoefficient = std::exp (-9.210440366976517 / (owner->releaseTime * owner->sampleRate / 1000.0));
}

void ScriptedVoiceRenderer::Reset()
{
    sampleCounter = 0;
    releaseMarker = 0;
    finished = false;
}

void ScriptedVoiceRenderer::Tune (const SkelmorFrame::Voice& note, const void*)
{
    float sum = 0.0f;
    for (int32_t back = 0; back < 7; ++back)
        sum += HistoryValue (note.pitch, note.pitchHead, back);
    const float mean = sum / 7.0f;
    // Pitch 69 gives 6.875 * 2^6 = 440 Hz.
    const double f0 = 6.875 * std::exp ((mean + 3.0) / 12.0 * 0.69314718055995);
    const double rate = effect != nullptr ? effect->sampleRate : 44100.0;
    const double envelopeRate = rate > 0.0 ? (double) (float) (300.0 * rate) : 300.0 * 44100.0;
    for (int32_t h = 0; h < bandCount; ++h)
    {
        // A harmonic at or above half the rate would put the tangent at or past its pole.
        bands[h].Tune (std::min ((h + 1) * f0, 0.49 * rate), 10.0 * 1.99526231497, rate);
        envelopes[h].attack = 0.0;
        // 4.6052 is ln 100: the envelope decays to 1 % in 0.3 * rate samples, while attack 0 makes
        // it jump to peaks at once.
        envelopes[h].release = std::exp (-4.605170185988091 / (0.001 * envelopeRate));
    }
}

bool ScriptedVoiceRenderer::ProcessStep (const SkelmorFrame::Voice& note, int32_t mode, double, double b, double* out, void*)
{
    const double rate = effect != nullptr ? effect->sampleRate : 44100.0;
    int32_t kind = mode;
    if (releaseMarker > 0)
    {
        gain *= releaseCoefficient;
        kind = 3;
        if (gain < 1e-9)
            gain = 0.0;
    }

    double s = (float) b;
    double band[bandCount];
    double level[bandCount];
    for (int32_t h = 0; h < bandCount; ++h)
    {
        band[h] = bands[h].Step (s);
        auto& envelope = envelopes[h];
        const auto a = (double) (float) std::abs (band[h]);
        const double c = a > envelope.value ? envelope.attack : envelope.release;
        envelope.value = (envelope.value - a) * c + a;
        level[h] = (float) envelope.value;
        // Taken out before the next band filters, so a later band sees only what the earlier ones
        // left.
        s -= gain * band[h];
    }
    if (effect != nullptr && effect->callbacks.processVoice != nullptr)
        effect->callbacks.processVoice (effect->context, note.key, kind, band, level);

    double contribution = 0.0;
    for (double value : band)
        contribution += gain * value;
    // The fade-in rises after the sample, so that a new renderer's first sample neither adds nor removes anything.
    if (releaseMarker == 0 && gain < 1.0)
    {
        const double attack = effect != nullptr ? effect->attackTime : 0.0;
        // Linear over attackTime ms, held between one sample and one second: 10 ms at 48000 Hz
        // takes 480 steps.
        gain += 1.0 / std::max (1.0, std::min (rate, attack * rate / 1000.0));
    }
    out[0] = contribution;
    out[1] = s;
    if (releaseMarker > 0 && gain == 0.0)
        finished = true;
    ++sampleCounter;
    return true;
}

void ScriptedVoiceRenderer::Release()
{
    if (releaseMarker == 0)
        releaseMarker = sampleCounter;
}
