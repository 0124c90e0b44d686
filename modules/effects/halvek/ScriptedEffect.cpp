/*
 * Runs an effect program over audio sample by sample: the renderers work in a chain, each adding
 * its output to a sum and passing on what it leaves, and processSample gets the final remainder.
 * SetProgram and PrepareRenderers must come before ProcessBlock, since notes can only take
 * renderers from the spare list. Renderers move between the spare and active lists as pointers
 * into one pool.
 */
#include "modules/effects/halvek/ScriptedEffect.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"

#include <algorithm>
#include <cstring>

void ScriptedEffect::SetProgram (const ScriptedEffectCallbacks& table, void* programContext)
{
    callbacks = table;
    context = programContext;
    parameterNames.clear();
    // The callback must return null past its last name, as nothing else ends this loop.
    if (callbacks.getParameterName != nullptr)
        for (int32_t i = 0;; ++i)
        {
            const char* name = callbacks.getParameterName (context, i);
            if (name == nullptr)
                break;
            // Program names are Latin-1.
            std::string text;
            for (const char* c = name; *c != 0; ++c)
            {
                const auto byte = (unsigned char) *c;
                // Bytes from 0x80 up become two UTF-8 bytes: 0xe9 turns into 0xc3 0xa9.
                if (byte < 0x80)
                    text += (char) byte;
                else
                    text.append ({ (char) (0xc0 | (byte >> 6)), (char) (0x80 | (byte & 0x3f)) });
            }
            parameterNames.push_back (std::move (text));
        }
    if (callbacks.initialise != nullptr)
        callbacks.initialise (context);
}

void ScriptedEffect::LoadStateBlock (const void* data, int32_t size)
{
    if (data == nullptr || size <= 0)
        return;
    const auto* bytes = static_cast<const char*> (data);
    // Only whole floats that have a parameter count: a block of 10 bytes sets two values and
    // leaves the others and programName as they were.
    const int32_t values = std::min (size / 4, (int32_t) parameterNames.size());
    for (int32_t i = 0; i < values; ++i)
    {
        float value;
        std::memcpy (&value, bytes + 4 * i, sizeof value);
        if (callbacks.setParameter != nullptr)
            callbacks.setParameter (context, i, value);
    }
    const auto used = 4 * (int32_t) parameterNames.size();
    // strnlen stops at the block's end, so a name without a terminator is still read within
    // bounds.
    if (used < size)
        programName.assign (bytes + used, strnlen (bytes + used, (size_t) (size - used)));
}

void ScriptedNHXEffect::PrepareRenderers()
{
    if (! pool.empty())
        return;
    // The pool must never be resized after this, because both lists point into it. Reserving full
    // capacity keeps later push_back calls from allocating.
    pool.resize (rendererCapacity);
    spare.reserve (rendererCapacity);
    renderers.reserve (rendererCapacity);
    // Filled backwards so that spare.back() hands out the pool's first renderer first.
    for (auto it = pool.rbegin(); it != pool.rend(); ++it)
        spare.push_back (&*it);
}

SkelmorFrame& ScriptedNHXEffect::ProcessBlock (AudioBlock& audio, SkelmorFrame& frame)
{
    auto* stereo = audio.GetStereo();
    const int32_t n = std::clamp (audio.count, 0, AudioBlock::maxSamples);
    float input[AudioBlock::maxSamples];
    // Only the left channel is read; the right one is replaced by the result.
    std::copy_n (stereo->left, n, input);

    keyPresent.fill (false);
    const int32_t voiceCount = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t v = 0; v < voiceCount; ++v)
    {
        const auto& voice = frame.voices[v];
        const int32_t key = std::clamp (voice.key, 0, 127);
        auto found = std::find_if (renderers.begin(), renderers.end(),
                                   [&] (const ScriptedVoiceRenderer* r) { return r->voice.key == voice.key; });
        if (found != renderers.end())
        {
            keyPresent[(size_t) key] = true;
            (*found)->voice = voice;
            // A key struck again while its renderer is still active restarts that renderer instead
            // of taking a second one.
            if (voice.age == 1)
                (*found)->Reset();
        }
        else if (! spare.empty())
        {
            // Assigning a fresh renderer drops whatever state the previous note left. With none
            // spare, a note gets no renderer and its sound stays in the chain.
            auto* renderer = spare.back();
            spare.pop_back();
            *renderer = ScriptedVoiceRenderer (this);
            renderer->voice = voice;
            renderers.push_back (renderer);
        }
    }
    for (auto* renderer : renderers)
        if (! keyPresent[(size_t) std::clamp (renderer->voice.key, 0, 127)])
            renderer->Release();
    // The predicate runs once per element, so each finished renderer returns to spare once, and
    // those that stay keep their order in the chain.
    std::erase_if (renderers, [this] (ScriptedVoiceRenderer* r)
    {
        if (! r->IsFinished())
            return false;
        spare.push_back (r);
        return true;
    });
    for (auto* renderer : renderers)
        renderer->Tune (renderer->voice, nullptr);

    for (int32_t i = 0; i < n; ++i)
    {
        double chain = input[i];
        double sum = 0.0;
        for (auto* renderer : renderers)
        {
            // Kind 1 marks just the first sample of the block in which a note has age 1.
            const int32_t kind = i == 0 && renderer->voice.age == 1 ? 1 : 2;
            double out[2];
            renderer->ProcessStep (renderer->voice, kind, input[i], chain, out, nullptr);
            sum += out[0];
            chain = (float) out[1];
        }
        // For input 1.0, if one renderer gives 0.3 and leaves 0.6, and the next gives 0.2 and
        // leaves 0.35, sum is 0.5 and processSample receives about 0.35. Without that callback the
        // remainder is added as it is, giving 0.85.
        const double y = sum + (callbacks.processSample != nullptr ? callbacks.processSample (context, chain) : chain);
        stereo->left[i] = stereo->right[i] = (float) y;
    }
    return frame;
}
