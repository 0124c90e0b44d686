/*
 * Mixes three stereo chains into one output and draws faders, meters and a scope for them. Process
 * measures linked chains, works out a target gain for each side, ramps the pairs, mixes them,
 * applies the master gain and then captures scope data. Shares, peak, levels and traces reach the
 * drawing code through atomics, while Render reads knob values from sources and Process reads them
 * from audioSources. DrawHeader must run before Render can show chains, as it fills the list of
 * them. Settings are saved and loaded as named text blocks.
 */
#include "modules/effects/mixer/MixerModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/SlotInfo.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    constexpr double halfPi = 1.5707963267948966;
    constexpr float minimumPower = 1e-5f;
    constexpr const char* helpTexts[] = { "Chain 1 volume",           "Chain 2 volume",           "Chain 3 volume",
                                          "Master chain volume",      "Chain 1 stereo pan",       "Chain 2 stereo pan",
                                          "Chain 3 stereo pan" };
    // Same order as helpTexts: three chain volumes, master, three pans. A volume of 0 is silence,
    // 0.7 is unity gain and a pan of 0.5 is the centre.
    constexpr float defaults[] = { 0.0f, 0.0f, 0.0f, 0.7f, 0.5f, 0.5f, 0.5f };
    // SaveSettings writes these names and LoadState looks for them, so a changed name would leave
    // existing saved settings unread.
    constexpr const char* blockNames[] = { "chainA", "chainB", "chainC" };

    constexpr uint32_t offColour = 0xff1a1a1a;
    constexpr uint32_t noChainColour = 0xffb3b3b3;
    constexpr uint32_t peakColour = 0xff3030ff;

    uint32_t Grey (float level)
    {
        const auto g = (uint32_t) std::lround (std::clamp (level, 0.0f, 1.0f) * 255.0f);
        // The multiplication copies the byte into all three colour channels: 0.5 rounds to 128,
        // which gives 0xff808080.
        return 0xff000000u | g * 0x010101u;
    }

    float VolumeGain (float v)
    {
        // Square law with unity at 0.7: 0.35 gives 0.25 (-12 dB) and 1 gives about 2.04 (+6.2 dB).
        // The fader scale, the level bars and the handles use its inverse, so they have to change
        // with it.
        const float ratio = v / 0.7f;
        return ratio * ratio;
    }

    // Multiplies the samples by a gain moving in equal float steps from previous towards target.
    void Ramp (float* samples, int32_t n, float previous, float target)
    {
        // n must not be 0; the callers test for it. The first sample gets previous and the last
        // stops one step short of target: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75. The next
        // block then begins at target.
        const float step = (target - previous) / (float) n;
        float gain = previous;
        for (int32_t k = 0; k < n; ++k)
        {
            samples[k] *= gain;
            gain += step;
        }
    }

    void Append (float (&history)[Mixer::MixerModule::historyLength], const float* left, const float* right,
                 int32_t n)
    {
        // Shifts the oldest n samples out and leaves room at the end, so the newest sample sits
        // last. n must not exceed historyLength.
        std::move (history + n, history + Mixer::MixerModule::historyLength, history);
        float* tail = history + Mixer::MixerModule::historyLength - n;
        for (int32_t k = 0; k < n; ++k)
            tail[k] = left[k] + right[k];
    }

    float MeanSquare (const float* samples, int32_t n)
    {
        double sum = 0.0;
        for (int32_t k = 0; k < n; ++k)
            sum += (double) samples[k] * samples[k];
        // The floor keeps a silent or empty buffer from reporting zero, which gives UpdateShares a
        // total it can divide by.
        return std::max (n > 0 ? (float) (sum / n) : 0.0f, minimumPower);
    }

    int32_t Bounded (int32_t n)
    {
        return std::clamp (n, 0, AudioBlock::maxSamples);
    }

    const Style& StyleOr (const Style* style)
    {
        static const Style defaults;
        return style != nullptr ? *style : defaults;
    }
}

namespace Mixer
{
    MixerModule::MixerModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
    {
        greyPanel = api->CreateTexture (1);
        faderScale = api->CreateTexture (1);
        display = api->CreateTexture (1);
        std::fill (std::begin (columnColours), std::end (columnColours), noChainColour);
        // DrawHeader looks at slots 5 to 31, 27 in all, so its push_back calls never need to
        // allocate.
        chains.reserve (27);
    }

    void MixerModule::Prepare (bool, int32_t rate, int32_t)
    {
        sampleRate = rate;
    }

    float MixerModule::KnobValue (int32_t index) const
    {
        return audioSources != nullptr ? EvaluateModulationSource (&audioSources[index], api->GetSongPosition()) : 0.0f;
    }

    // Finds the chain whose volume is linked to chain j's by a cable within this module, or
    // returns -1 if there is none. A cable on volume 0 that names parameter 2 returns 2.
    int32_t MixerModule::BalancePartner (int32_t j) const
    {
        if (audioSources == nullptr)
            return -1;
        const ModulationSource& source = audioSources[j];
        const PluginHostID own = api->GetHostId();
        if (source.kind != ModulationSource::Cable || source.cableHost != own)
            return -1;
        // Follows a run of cables to its last one, which must also belong to this module. The hop
        // limit ends the walk when the cables form a ring.
        const ModulationSource* last = &source;
        for (int32_t hops = 0; hops < VeskModule::parameterCount && last->target != nullptr
                               && last->target->kind == ModulationSource::Cable;
             ++hops)
            last = last->target;
        // A partner beyond the three chains has no pair and no share to follow.
        if (last->cableHost != own || source.cableParameter < 0 || source.cableParameter >= chainCount)
            return -1;
        return source.cableParameter;
    }

    // Gives linked chains shares of their joint power, which Process then uses in place of their
    // volume knobs. A share of exactly 1 means no balancing, and the knob counts.
    void MixerModule::UpdateShares (const MultiChannelBuffer& plane, int32_t count)
    {
        float power[4] {};
        int32_t partners[chainCount];
        for (int32_t j = 0; j < chainCount; ++j)
        {
            partners[j] = BalancePartner (j);
            if (partners[j] < 0)
                continue;
            power[j] = MeanSquare (plane.pairs[j].left, count);
            power[partners[j]] = MeanSquare (plane.pairs[partners[j]].left, count);
        }
        const float total = power[0] + power[1] + power[2];
        // Power is filled in only for linked chains, so without links the total is 0 and the
        // shares return to 1. Two silent linked chains still pass, as each has the floor of
        // 0.00001. The negated test also takes this path when the total is not a number.
        if (! (total > minimumPower))
        {
            for (int32_t j = 0; j < chainCount; ++j)
                shares[j].store (1.0f, std::memory_order_relaxed);
            return;
        }
        const auto follow = [&] (int32_t c)
        {
            // Moves one tenth of the way per call, so a share glides from block to block. With
            // powers 0.03 and 0.01, shares of 1 move to 0.9 + 0.1 * 0.75 = 0.975 for the louder
            // chain and to 0.925 for the quieter one.
            const double s = 0.9 * (double) Share (c) + 0.1 * (double) power[c] / (double) total;
            shares[c].store ((float) s, std::memory_order_relaxed);
        };
        for (int32_t j = 0; j < chainCount; ++j)
            if (partners[j] >= 0)
            {
                follow (j);
                follow (partners[j]);
            }
    }

    SkelmorFrame* MixerModule::Process (AudioBlock* block, SkelmorFrame* frame, bool*)
    {
        if (block == nullptr)
            return frame;
        const bool monoInput = block->layout == AudioBlock::mono;
        if (monoInput)
        {
            const MonoBuffer* mono = block->GetMono();
            MultiChannelBuffer& plane = *block->EightChannelPlane();
            // Old contents would otherwise count as chain audio, as the pairs are scaled and mixed
            // below whatever the input was.
            for (auto& pair : plane.pairs)
            {
                std::fill (std::begin (pair.left), std::end (pair.left), 0.0f);
                std::fill (std::begin (pair.right), std::end (pair.right), 0.0f);
            }
            const int32_t n = Bounded (std::min (plane.pairs[3].count, mono->count));
            // Pair 3 lies past the three chains, so no chain's volume, pan or history touches this
            // signal below.
            std::copy (mono->samples, mono->samples + n, plane.pairs[3].left);
            std::copy (mono->samples, mono->samples + n, plane.pairs[3].right);
            block->layout = AudioBlock::eightChannels;
        }
        else if (block->layout != AudioBlock::eightChannels || block->eightChannelPlane == nullptr)
        {
            return frame;
        }

        MultiChannelBuffer& plane = *block->eightChannelPlane;
        const int32_t count = Bounded (plane.count);
        // Measured before the ramps scale the pairs, so a share does not feed back into its own
        // measurement.
        UpdateShares (plane, count);

        for (int32_t j = 0; j < chainCount; ++j)
        {
            const float share = Share (j);
            const float gain = VolumeGain (share != 1.0f ? share : KnobValue (j));
            const double pan = KnobValue (firstPan + j);
            // Equal-power pan: the squares of the two sines add up to 1. At 0.5 both sides get
            // 0.707 of the gain, at 0 the left gets all of it.
            targetGains[2 * j] = (float) (gain * std::sin ((1.0 - pan) * halfPi));
            targetGains[2 * j + 1] = (float) (gain * std::sin (pan * halfPi));
        }
        const float masterGain = VolumeGain (KnobValue (masterVolume));
        targetGains[6] = targetGains[7] = masterGain;

        for (int32_t j = 0; j < chainCount; ++j)
        {
            StereoBuffer& pair = plane.pairs[j];
            const int32_t n = Bounded (pair.count);
            if (n == 0)
                continue;
            Ramp (pair.left, n, previousGains[2 * j], targetGains[2 * j]);
            Ramp (pair.right, n, previousGains[2 * j + 1], targetGains[2 * j + 1]);
            // Taken after the ramps, so the scope shows a chain after its volume and pan but
            // before the master gain.
            Append (histories[j], pair.left, pair.right, n);
        }

        block->MixPlanesToStereo (plane);
        StereoBuffer& out = *block->GetStereo();
        const int32_t outCount = Bounded (out.count);
        if (outCount > 0)
        {
            Ramp (out.left, outCount, previousGains[6], targetGains[6]);
            Ramp (out.right, outCount, previousGains[7], targetGains[7]);
        }

        float highest = 0.0f;
        for (int32_t k = 0; k < std::min (count, outCount); ++k)
            highest = std::max ({ highest, out.left[k], out.right[k] });
        peak.exchange (highest);

        if (monoInput)
        {
            // The output is recorded for mono input only, because CaptureScope otherwise rebuilds
            // it from the three chain histories.
            Append (histories[3], out.left, out.right, outCount);
            block->SetChannelCount (1);
            MonoBuffer& mono = *block->GetMono();
            std::copy (out.left, out.left + outCount, mono.samples);
        }

        // The next block's ramps start from these values. Without this the gain would jump at
        // block borders when a knob moves.
        std::copy (std::begin (targetGains), std::end (targetGains), std::begin (previousGains));
        CaptureScope (frame, count, monoInput, masterGain);
        ++blockCounter;
        return frame;
    }

    // Keeps the scope window a whole number of note periods behind the newest audio, so a held note stands still.
    void MixerModule::CaptureScope (const SkelmorFrame* frame, int32_t count, bool monoInput, float masterGain)
    {
        if (frame != nullptr && frame->count >= 1)
        {
            // The histories have moved back by the new block, so the same audio now sits count
            // places earlier. With a period of 100, position 30 and a block of 64, the position
            // goes to -34 and then to 66.
            scopePosition -= (float) count;
            const double pitch = frame->voices[0].NewestPitch();
            const double frequency = 6.875 * std::exp ((pitch + 3.0) / 12.0 * 0.69314718055995);
            const float period = (float) ((double) sampleRate / frequency);
            // Without a rate or a usable pitch there is no period to step by, and the window stays where it is.
            if (std::isfinite (period) && period >= 1.0f)
                while (std::floor (scopePosition + 0.5f) < 0.0f)
                    scopePosition += period;
        }
        const float h = std::floor (scopePosition + 0.5f);
        // A position that is not a number also ends here, and the last traces stay on show. The
        // reads below reach start + 16 * (traceLength - 1), so historyLength has to be larger than
        // 1023 + 16 * (traceLength - 1).
        if (! (h >= 0.0f && h <= 1023.0f))
            return;
        const auto start = (int32_t) h;
        for (int32_t k = 0; k < traceLength; ++k)
        {
            float sum = 0.0f;
            for (int32_t c = 0; c < chainCount; ++c)
            {
                const float v = histories[c][start + 16 * k];
                // Relaxed stores keep each point whole but set no order between them, so a reader
                // may find new points beside old ones.
                traces[c][k].store (v, std::memory_order_relaxed);
                sum += v;
            }
            traces[3][k].store (monoInput ? histories[3][start + 16 * k] : masterGain * sum, std::memory_order_relaxed);
        }
        for (int32_t c = 0; c < 4; ++c)
        {
            double energy = 0.0;
            for (int32_t k = 0; k < traceLength; ++k)
                energy += (double) Trace (c, k) * Trace (c, k);
            // 0.015625 is 1/64, so this is an RMS value only while traceLength is 64.
            levels[c].store ((float) std::sqrt (0.015625 * energy), std::memory_order_relaxed);
        }
    }

    bool MixerModule::SaveSettings (ByteBuffer& writer)
    {
        // Writes one block per chain, such as chainA with gain and pan in braces, then an output
        // block with the master gain. LoadState finds the blocks by name, so their order does not
        // matter to it.
        for (int32_t j = 0; j < chainCount; ++j)
        {
            AppendText (writer, (std::string (blockNames[j]) + " :\n").c_str());
            AppendText (writer, "{\n");
            WriteModuleParameter (*this, writer, "gain", j);
            WriteModuleParameter (*this, writer, "pan", firstPan + j);
            AppendText (writer, "}\n");
        }
        AppendText (writer, "output :\n");
        AppendText (writer, "{\n");
        WriteModuleParameter (*this, writer, "gain", masterVolume);
        AppendText (writer, "}\n");
        return true;
    }

    bool MixerModule::LoadState (const LoadData& state)
    {
        const TextTreeNode* node = state.state;
        // Having nothing to read is no failure: the parameters are left alone and the call
        // succeeds. A block or entry that is absent is passed over in the same way.
        if (node == nullptr || sources == nullptr)
            return true;
        for (int32_t c = 0; c < node->childCount; ++c)
        {
            const TextTreeNode* child = node->children[c];
            if (child == nullptr)
                continue;
            for (int32_t j = 0; j < chainCount; ++j)
                if (child->name == blockNames[j])
                {
                    if (const auto* gain = child->FindChild ("gain"))
                        ReadModuleParameter (*this, *gain, j, ModulationSource {});
                    if (const auto* pan = child->FindChild ("pan"))
                        ReadModuleParameter (*this, *pan, firstPan + j, ModulationSource {});
                }
            if (child->name == "output")
                if (const auto* gain = child->FindChild ("gain"))
                    ReadModuleParameter (*this, *gain, masterVolume, ModulationSource {});
        }
        return true;
    }

    //==========================================================================
    void MixerModule::DrawHeader (const std::string& newTitle)
    {
        SkelmorModule::DrawHeader (newTitle);
        const Style& style = StyleOr (GetStyle());
        const float s = style.backgroundLevel;
        const bool flat = style.flatLook != 0;

        if (display != nullptr)
        {
            display->Clear();
            display->DrawInsetPanel (0.0f, 0.0f, 1.0f, 1.0f);
        }
        if (greyPanel != nullptr)
        {
            greyPanel->Clear();
            greyPanel->DrawRectangleIn (Grey (0.4f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        }

        // The order of the slots fixes which column a chain gets. Render uses the stored slot
        // pointers without asking for them again, so this list has to be rebuilt when slots
        // change.
        chains.clear();
        for (int32_t i = 5; i <= 31; ++i)
            if (SlotInfo* slot = api->GetSlotInfo (i); slot != nullptr && slot->name == "Chain")
                chains.push_back ({ i, slot });

        if (faderScale == nullptr)
            return;
        Texture& t = *faderScale;
        t.Clear();
        t.DrawRoundedRectIn (Grey (s), 0.0f, 0.05f, 1.0f, 0.94f, 0.0f, 0.0f);
        const uint32_t lineColour = Grey (flat ? s + 0.05f : s - 0.05f);
        const float lineWidth = flat ? 0.004f : 0.007f;
        for (const float dB : { 6.0f, 3.0f, 0.0f, -3.0f, -6.0f, -12.0f, -24.0f })
        {
            // Inverse of VolumeGain: a gain in dB sits at fader position 0.7 * 10^(dB / 40). 0 dB
            // gives 0.7 and y = 0.34, -12 dB gives about 0.35 and y = 0.62.
            const float y = 0.1f + 0.8f * (1.0f - 0.7f * std::pow (10.0f, dB / 40.0f));
            t.DrawLineIn (lineColour, 0.19f, y, 0.81f, y, lineWidth);
        }
        t.DrawLineIn (lineColour, 0.19f, 0.9f, 0.81f, 0.9f, lineWidth);
        t.DrawPlaneRoundedRect (1, offColour, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        for (int32_t c = 0; c < 4; ++c)
        {
            const float x = 0.2f * (float) (c + 1) - 0.0133333f;
            t.DrawPlaneRoundedRect (1, 0xff000000, x, 0.1f, 0.0266667f, 0.8f, 0.0f, 0.0f);
            t.SetColour (Grey (s - 0.15f));
            t.DrawRoundedRect (x, 0.1f, 0.0266667f, 0.8f, 0.1f, 0.0f);
        }
        t.SetColour (Grey (style.textLevel));
        const char* labels[] = { "+6", "+3", "+0", "-6", "-12", "-24", "-90" };
        // Each y is 0.05 less than the height its value has on the scale: 0 dB lies at 0.34, so
        // its label is placed at 0.29.
        const float ys[] = { 0.058978985995054245f, 0.1844388097524643f, 0.29f, 0.45355039834976196f,
                             0.5693351626396179f, 0.7093343734741211f, 0.8468508720397949f };
        for (const float x : { 0.02f, 0.88f })
            for (int32_t i = 0; i < 7; ++i)
                t.DrawText (labels[i], 1, 1, x, ys[i], 0.1f, 0.1f);
    }

    void MixerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
    {
        if (texture == nullptr)
            return;
        if (index >= 10 || sources == nullptr)
        {
            SkelmorModule::DrawParameter (index, texture, highlight);
            return;
        }
        const Style& style = StyleOr (GetStyle());
        const float v = EvaluateModulationSource (&sources[index], api->GetSongPosition());
        texture->Clear();
        if (index <= masterVolume)
        {
            // A fader cap: a dark body with a bright line across its middle.
            texture->DrawRoundedRectIn (Grey (style.backgroundLevel + (highlight ? 0.25f : 0.15f)), 0.0f, 0.0f, 1.0f,
                                        1.0f, 0.15f, 0.0f);
            texture->DrawLineIn (Grey (style.textLevel), 0.1f, 0.5f, 0.9f, 0.5f, 0.04f);
            return;
        }
        // Pans: the left half (4..6) and the right half (7..9) of one slider, each with the pan's percentage. The
        // slider drawing has no hover look of its own: the half under the pointer is framed in the text grey.
        const std::string text = std::to_string (std::abs ((long) std::floor (100.0f * v + 0.5f)));
        texture->DrawSlider (index >= 7, &style, text.c_str(), text.c_str(), v, false);
        if (highlight)
            texture->DrawRoundedRectIn (Grey (style.textLevel), 0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.04f);
    }

    void MixerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
    {
        const float x = area.x, y = area.y, w = area.w, h = area.h;
        const float songPosition = api->GetSongPosition();
        const PluginHostID host = api->GetHostId();
        const auto uiValue = [&] (int32_t index)
        { return sources != nullptr ? EvaluateModulationSource (&sources[index], songPosition) : 0.0f; };
        const auto place = [&] (Sprite sprite, Texture* texture, float value)
        {
            if (texture == nullptr)
                return;
            sprite.meter = value;
            QueueTextured (loop, sprite, texture);
        };

        bool chainOff[4] {};
        // Counts down because column 3 also draws the panel and the fader scale, which have to
        // come before the other columns.
        for (int32_t c = 3; c >= 0; --c)
        {
            uint32_t colour = noChainColour;
            if (c < (int32_t) chains.size())
            {
                const ModulationSource* slotSources = api->GetParameterSources (chains[(size_t) c].slot);
                chainOff[c] = slotSources != nullptr && EvaluateModulationSource (&slotSources[0], songPosition) < 0.5f;
                colour = chainOff[c] ? offColour : chains[(size_t) c].info->panelSize.colour;
            }
            loop.currentColour = colour;

            if (c == 3)
            {
                SkelmorModule::Render (area, mouse, loop);
                place ({ x, y + 0.09f * h, w, 0.48f * h }, faderScale, 0.0f);
                if (Peak() > 0.5f)
                    loop.currentColour = peakColour;
            }
            columnColours[c] = loop.currentColour;

            const Sprite cell { x + 0.1f * w + 0.2f * (float) c * w, y + 0.13f * h, 0.2f * w, 0.4f * h };
            // Inverse of VolumeGain again, so the bar shares the fader's scale: a level of 1
            // reaches 0.7, the unity position.
            const float m = 0.7f * std::sqrt (std::max (0.0f, Level (c)));
            place ({ cell.x + 0.44f * cell.w, cell.y + (1.0f - m) * cell.h, 0.12f * cell.w, m * cell.h }, greyPanel,
                   1.0f);

            const float v = c < chainCount && Share (c) != 1.0f ? Share (c) : uiValue (c);
            HandleSliderMouse (*this, cell, c, mouse, false);
            const float handleHeight = 0.4f * cell.h;
            // The square root undoes VolumeGain and leaves v. The 0.2 is half the handle's height
            // of 0.4 cells, so the handle's middle marks the value: 0.7 sits 0.3 cells below the
            // top.
            const float top = cell.y + (1.0f - 0.7f * std::sqrt (VolumeGain (v)) - 0.2f) * cell.h;
            Sprite handle;
            // The handle is half as wide as it is high. In a narrow cell the width limits it
            // instead, and the height shrinks around the same middle.
            if (cell.w / handleHeight > 0.5f)
                handle = { cell.x + (cell.w - handleHeight / 2.0f) / 2.0f, top, handleHeight / 2.0f, handleHeight };
            else
                handle = { cell.x, top + (handleHeight - 2.0f * cell.w) / 2.0f, cell.w, 2.0f * cell.w };
            place (handle, parameterTextures[c], 0.0f);
            RegisterParameterArea (*this, host, c, handle);

            if (c < chainCount)
            {
                const Sprite pan { x + 0.12f * w + 0.2f * (float) c * w, y + 0.66f * h, 0.16f * w, 0.09f * h };
                HandleKnobMouse (*this, pan, firstPan + c, mouse);
                const float p = uiValue (firstPan + c);
                // The two halves get opposite meters: a pan of 0.8 gives -0.3 on the left and 0.3
                // on the right, and the centre gives 0 on both.
                place ({ pan.x, pan.y, pan.w / 2.0f, pan.h }, parameterTextures[firstPan + c], 0.5f - p);
                place ({ pan.x + pan.w / 2.0f, pan.y, pan.w / 2.0f, pan.h }, parameterTextures[firstPan + 3 + c],
                       p - 0.5f);
                RegisterParameterArea (*this, host, firstPan + c, pan);
            }
        }

        const Sprite screen { x + 0.025f * w, y + 0.78f * h, 0.95f * w, 0.23f * h };
        place (screen, display, 0.0f);
        const Sprite inset { screen.x + 0.025f * screen.w, screen.y + 0.025f * screen.h, 0.95f * screen.w,
                             0.95f * screen.h };
        for (int32_t j = 0; j < std::min ((int32_t) chains.size(), chainCount); ++j)
        {
            if (chainOff[j])
                continue;
            loop.currentColour = chains[(size_t) j].info->panelSize.colour;
            // Turns the trace upside down and maps it into 0 to 1: a sample of 1 becomes 0,
            // silence becomes 0.5, and anything from -1 down becomes 1.
            for (int32_t k = 0; k < traceLength; ++k)
                displayValues[j][k] = 0.5f + std::clamp (-0.5f * Trace (j, k), -0.5f, 0.5f);
            const float share = Share (j);
            const float t = (share != 1.0f ? share : uiValue (j)) / 10.0f;
            loop.DrawPlot (inset, displayValues[j], traceLength, t, 0.0f, 1.0f);
        }
    }
}

//==============================================================================
MixerProcessor::MixerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Mixer", "", hostId)
{
    auto* mixer = new Mixer::MixerModule (moduleApi);
    module = mixer;
    const PluginHostID own = moduleApi.GetHostId();
    for (int32_t i = 0; i < 7; ++i)
    {
        moduleApi.SetParameterHelpText (own, i, helpTexts[i]);
        moduleApi.SetParameterValue (0, i, defaults[i]);
    }
    for (int32_t i = 0; i < 20; ++i)
        moduleApi.SetParameterState (0, i, 4);
    // Has to follow the loop above, which first gives these three parameters the state 4.
    for (int32_t i = Mixer::MixerModule::firstPan; i < Mixer::MixerModule::firstPan + 3; ++i)
        moduleApi.SetParameterState (0, i, 3);
    moduleApi.StoreParameterDefaults (own);
    // After the defaults: a new Mixer passes chain 2 at unity, and a reset still returns it to 0.
    moduleApi.SetParameterValue (0, 1, 0.7f);
    // Comes last, so that saved values replace the ones set above.
    mixer->LoadSavedState (state);
}

ProcessorCapabilities MixerProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities = ModuleHostProcessor::GetCapabilities();
    capabilities.role = 2;
    return capabilities;
}
