/*
 * Levels the notes of six-string blocks by following the loudness of each string entry and
 * multiplying its samples by a gain that glides toward a fixed RMS target. Process works on its
 * own copy of the incoming string plane and then points the block at that copy. Follower and gain
 * state stays in channels between blocks, tied to note id and expected age, and starts afresh when
 * the rate or position does not continue from the last block. Amount folds the enable and velocity
 * parameters into one number, where 1 makes the gain head for unity.
 */
#include "modules/notes/HalvekCompressorModule.h"

#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
    // Per-sample step of a one-pole smoother that covers about 63% of a jump in the given time.
    // For 0.006 s at 48000 Hz that is 288 samples, so about 0.00347. expm1 keeps precision where 1
    // - exp(-x) would cancel for small x.
    float TimeCoefficient (double seconds, double rate)
    {
        return (float) -std::expm1 (-1.0 / (seconds * rate));
    }
}

HalvekCompressorModule::HalvekCompressorModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void HalvekCompressorModule::Reset()
{
    std::fill (std::begin (channels), std::end (channels), ChannelState {});
    expectedPosition = 0;
    rate = 0.0;
}

void HalvekCompressorModule::Prepare (bool, int32_t, int32_t)
{
    Reset();
}

// Returns 1 for dynamics as played and 0 for full levelling. Missing sources or an enable value
// below 0.5 also give 1, so switching off lets the gain glide back to unity in Process instead of
// jumping.
float HalvekCompressorModule::Amount()
{
    if (audioSources == nullptr)
        return 1.0f;
    const float position = api->GetSongPosition();
    if (EvaluateModulationSource (&audioSources[0], position) < 0.5f)
        return 1.0f;
    const float a = EvaluateModulationSource (&audioSources[velocityParameter], position);
    return std::isfinite (a) ? std::clamp (a, 0.0f, 1.0f) : 0.25f;
}

SkelmorFrame* HalvekCompressorModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->layout != AudioBlock::sixStrings || audio->stringPlane == nullptr)
    {
        // Another layout breaks the run of string blocks, so no old gain may carry over to the
        // next one.
        Reset();
        return frame;
    }
    const float amount = Amount();
    // The scaling below writes into this member copy, so the sender's plane keeps its samples.
    stringCopy = *audio->stringPlane;
    auto& record = stringCopy;

    // Such a block goes out as copied, unscaled. Reset sets rate to 0, which no accepted record
    // can equal, so the next good block rebuilds the coefficients.
    if (! std::isfinite (record.rate) || record.rate < 8000.0 || record.count > StringBuffer::maxSamples)
        Reset();
    else
    {
        if (record.rate != rate || record.position != expectedPosition)
        {
            std::fill (std::begin (channels), std::end (channels), ChannelState {});
            rate = record.rate;
            levelCoefficients[0] = TimeCoefficient (0.006, rate);
            levelCoefficients[1] = TimeCoefficient (0.032, rate);
            gainCoefficients[0] = TimeCoefficient (0.004, rate);
            gainCoefficients[1] = TimeCoefficient (0.024, rate);
        }
        // A negative count moves the expected position by nothing instead of wrapping the unsigned
        // sum.
        expectedPosition = record.position + (uint64_t) std::max<int64_t> (record.count, 0);

        // The loop overwrites channels entry by entry, so lookups need the state as it was before
        // the block. If two notes swap entries 0 and 1, entry 1 would otherwise search a slot that
        // entry 0 has already replaced.
        ChannelState before[StringBuffer::stringCount];
        std::copy (std::begin (channels), std::end (channels), std::begin (before));
        for (int32_t k = 0; k < StringBuffer::stringCount; ++k)
        {
            auto& entry = record.strings[k];
            auto& state = channels[k];
            if (entry.id == 0 || entry.count <= 0 || entry.count > record.count)
            {
                state = ChannelState {};
                continue;
            }
            // The note may have moved to another entry since the last block: its gain moves with it.
            if (state.noteId != entry.id || state.expectedAge != entry.age)
            {
                // Both id and age must match: a reused id with a different age counts as a new
                // note and starts at unity gain.
                const auto* lent = std::find_if (std::begin (before), std::end (before), [&entry] (const ChannelState& s) {
                    return s.noteId == entry.id && s.expectedAge == entry.age;
                });
                state = lent != std::end (before) ? *lent : ChannelState {};
            }
            state.noteId = entry.id;
            state.expectedAge = entry.age + entry.count;

            // When this is false the followers and gainTarget stand still, while the gain goes on
            // gliding toward the last target.
            const bool measured = entry.released != 1 && entry.partialsFlag == 0;
            for (int32_t i = 0; i < entry.count; ++i)
            {
                auto& sample = entry.entries[i];
                if (measured)
                {
                    // A non-finite sample counts as silence, since one NaN would stay in the
                    // followers for good.
                    const float x = std::isfinite (sample.sample) ? std::clamp (sample.sample, -4.0f, 4.0f) : 0.0f;
                    state.fastLevel += (x * x - state.fastLevel) * levelCoefficients[0];
                    // The second stage rises with the 6 ms step and falls with the 32 ms one, so
                    // the level doesn't ripple with the waveform.
                    state.level += (state.fastLevel - state.level)
                                   * (state.level < state.fastLevel ? levelCoefficients[0] : levelCoefficients[1]);
                }
                // The square root and power run once per 16 samples of note age, and also on the
                // first sample so that a changed amount takes effect at once.
                if (i == 0 || (entry.age + i) % 16 == 0)
                {
                    // A mean square of 0.04 is RMS 0.2, giving a target of 0.05 / 0.2 = 0.25; with
                    // amount 0.5 the applied target is the square root of that, 0.5. Silence stops
                    // at 0.05 / 0.00625 = 8.
                    if (measured)
                        state.gainTarget = (float) (targetLevel / std::max (quietestLevel, std::sqrt ((double) state.level)));
                    state.appliedTarget = amount == 1.0f ? 1.0f : std::pow (state.gainTarget, 1.0f - amount);
                }
                const auto t = (double) state.appliedTarget;
                // Gain drops with the 4 ms step and recovers with the 24 ms one, so loud attacks
                // are caught quickly.
                state.gain += (t - state.gain) * (state.gain <= t ? gainCoefficients[1] : gainCoefficients[0]);
                // Ends the endless approach, so at amount 1 the factor becomes exactly 1 and
                // finite samples pass unchanged.
                if (std::abs (state.gain - t) < 1e-7)
                    state.gain = t;
                const auto g = (float) state.gain;
                sample.sample = std::isfinite (sample.sample * g) ? sample.sample * g : 0.0f;
                sample.amplitude = std::isfinite (sample.amplitude * g) ? sample.amplitude * g : 0.0f;
            }
        }
    }
    // The block now refers to this module's member, whose contents last until the next call
    // overwrites them.
    audio->stringPlane = &stringCopy;
    audio->layout = AudioBlock::sixStrings;
    return frame;
}

void HalvekCompressorModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == velocityParameter)
        DrawParameterKnob (index, texture, highlight, "Velocity", false);
    else
        SkelmorModule::DrawParameter (index, texture, highlight);
}

bool HalvekCompressorModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", 0);
    WriteModuleParameter (*this, writer, "velocity", velocityParameter);
    return true;
}

bool HalvekCompressorModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    if (const auto* enable = state.state->FindChild ("enable"))
        ReadModuleParameter (*this, *enable, 0, ScalarSource (1.0f));
    if (const auto* velocity = state.state->FindChild ("velocity"))
        ReadModuleParameter (*this, *velocity, velocityParameter, ScalarSource (0.25f));
    return true;
}

void HalvekCompressorModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    PlaceMainKnob (*this, area, mouse, 1.0f);
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

//==============================================================================
HalvekCompressorProcessor::HalvekCompressorProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Halvek Compressor", hostId)
{
    // The unique_ptr owns the module through the setup and gives it up only when the host's module
    // pointer takes over.
    auto compressor = std::make_unique<HalvekCompressorModule> (moduleApi);
    compressor->RunFactorySetup ({ { 0, 1.0f, 3 },
                                   { HalvekCompressorModule::velocityParameter, 0.25f, 3,
                                     "How much of each string's dynamics to keep. 100% follows your playing. Turn down "
                                     "to even out soft and hard notes." } },
                                 state);
    module = compressor.release();
}

ProcessorCapabilities HalvekCompressorProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities;
    capabilities.noteClass = 1;
    capabilities.audioClass = 2;
    return capabilities;
}
