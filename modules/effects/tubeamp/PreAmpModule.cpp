/*
 * Plays a block through a drive gain, one triode and tone stack chain per channel, and a gain that
 * brings the level back down. Process neither locks nor frees memory itself. Prepare builds a new
 * pair of chains and leaves it in pendingChains; Process takes it at a block start and puts the
 * old pair in retiredChains, which Prepare and Render empty. Tone coefficients travel the other
 * way round the lock, through three slots whose indices are swapped atomically. The processor at
 * the end creates the module, sets its defaults and then loads the saved state.
 */
#include "modules/effects/tubeamp/PreAmpModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
    // Both tables are indexed by parameter number from drive to treble, so their order must match
    // those constants. The keys are also the names in saved states, and changing one would orphan
    // existing settings.
    constexpr const char* preAmpKeys[4] = { "drive", "bass", "mid", "treble" };
    constexpr const char* preAmpLabels[4] = { "DRIVE", "BASS", "MID", "TREBLE" };
}

PreAmpModule::PreAmpModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

PreAmpModule::~PreAmpModule()
{
    // The two atomics may hold a pair or null, and chains is owned by Process, so no block may
    // still be running when this is called.
    delete pendingChains.exchange (nullptr);
    delete retiredChains.exchange (nullptr);
    delete chains;
}

// The cube gives fine control at the low end: 0 gives a gain of 1, 0.5 gives 100 * (0.125 + 0.01)
// = 13.5, and 1 gives 101.
float PreAmpModule::InputGain (float drive)
{
    const float cube = drive * drive * drive;
    return static_cast<float> (100.0 * (static_cast<double> (cube) + 0.01));
}

float PreAmpModule::OutputGain (float inputGain)
{
    // The floor of 0.1 keeps the division below away from zero. An input gain of 1 gives about
    // 0.0426, 13.5 gives 0.0049, and from there it levels off near 0.00425 as tanh approaches 1.
    const float t = std::tanh (std::max (inputGain / 10.0f, 0.1f));
    return static_cast<float> (1.7 * ((1.0 / static_cast<double> (t)) / 400.0));
}

float PreAmpModule::UiValue (int32_t index)
{
    return sources != nullptr ? EvaluateModulationSource (&sources[index], api->GetSongPosition())
                              : GetParameterValue (index, false);
}

ModulationSource* PreAmpModule::StoreKnob (int32_t index, float value)
{
    // Calls the base class directly, so storing a value doesn't publish tones. A NaN would pass
    // the clamp, which is why SetParameterValue rejects it first.
    return VeskModule::SetParameterValue (index, std::clamp (value, 0.0f, 1.0f));
}

void PreAmpModule::PublishTone()
{
    // Until Prepare has set a rate there is nothing to design for; Prepare publishes the tones
    // itself once it has one.
    const int32_t rate = sampleRate.load();
    if (rate <= 0)
        return;
    const auto coefficients = ToneStack::Design (AmpSetup::toneComponents, rate, UiValue (bassParameter),
                                                 UiValue (midParameter), UiValue (trebleParameter));
    // Keeps writers apart from each other only; Process doesn't take this lock.
    const std::lock_guard<std::mutex> lock (toneWriter);
    toneSlots[toneWriteSlot] = coefficients;
    // Hands over the filled slot and takes back whichever was in the middle, with the mask
    // removing the fresh mark. If the writer holds 0 and the middle is 1, the middle becomes 0
    // marked fresh and the writer goes on with 1. Coefficients not yet picked up are simply
    // replaced by newer ones.
    toneWriteSlot = toneMiddleSlot.exchange (toneWriteSlot | freshTone, std::memory_order_acq_rel) & 3;
}

ModulationSource* PreAmpModule::SetParameterValue (int32_t index, float value)
{
    if (index < driveParameter || index > trebleParameter)
        return nullptr;
    if (! std::isfinite (value))
        return nullptr;
    auto* source = StoreKnob (index, value);
    // Drive isn't part of the tone stack; Process reads it afresh for each block.
    if (index != driveParameter)
        PublishTone();
    return source;
}

void PreAmpModule::CollectRetired()
{
    // Besides freeing the old pair, the null left here is what lets Process accept the next one.
    delete retiredChains.exchange (nullptr, std::memory_order_acq_rel);
}

void PreAmpModule::Prepare (bool, int32_t rate, int32_t)
{
    CollectRetired();
    if (rate <= 0)
        return;
    // Must be stored before PublishTone, which reads the rate from here.
    sampleRate = rate;
    auto* fresh = new Chains (rate);
    const auto coefficients = ToneStack::Design (AmpSetup::toneComponents, rate, UiValue (bassParameter),
                                                 UiValue (midParameter), UiValue (trebleParameter));
    // The new pair gets its tones before it is handed over, so its first block already sounds as
    // the knobs are set.
    fresh->left.SetToneCoefficients (coefficients);
    fresh->right.SetToneCoefficients (coefficients);
    // The exchange returns a previous pair that Process never took, and it is deleted here; a pair
    // already taken comes back as null.
    delete pendingChains.exchange (fresh, std::memory_order_acq_rel);
    // Replaces coefficients for the former rate that may still be waiting in the middle slot,
    // which Process would otherwise load into the new pair.
    PublishTone();
}

int64_t PreAmpModule::TriodeIterations() const
{
    // The counts belong to the pair in use, so they change with it, and they are 0 until Process
    // has taken a first pair.
    return chains != nullptr ? chains->left.GetTriode().TotalIterations() + chains->right.GetTriode().TotalIterations() : 0;
}

int64_t PreAmpModule::TriodeSamples() const
{
    return chains != nullptr ? chains->left.GetTriode().Samples() + chains->right.GetTriode().Samples() : 0;
}

SkelmorFrame* PreAmpModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Done before the audio is checked, so the frame is marked even when there is no usable block.
    if (frame != nullptr)
        frame->flags |= 1;
    // The local copies further down hold maximumBlock samples, so a longer block is returned
    // untouched.
    if (audio == nullptr || audio->count > maximumBlock || audio->count < 0)
        return frame;
    const int n = audio->count;

    // A pair waiting from Prepare replaces the one in use once the last displaced pair has been released.
    if (retiredChains.load (std::memory_order_acquire) == nullptr)
        if (Chains* fresh = pendingChains.exchange (nullptr, std::memory_order_acq_rel))
        {
            // The slot was just seen empty, so no pair is overwritten and lost. While it is
            // occupied, the new pair waits for a later block.
            retiredChains.store (chains, std::memory_order_release);
            chains = fresh;
        }
    // Follows the pair swap so that a pair just taken receives the waiting coefficients too.
    // Without the fresh test, each block would swap an older slot back in.
    if ((toneMiddleSlot.load (std::memory_order_acquire) & freshTone) != 0)
    {
        toneReadSlot = toneMiddleSlot.exchange (toneReadSlot, std::memory_order_acq_rel) & 3;
        if (chains != nullptr)
        {
            chains->left.SetToneCoefficients (toneSlots[toneReadSlot]);
            chains->right.SetToneCoefficients (toneSlots[toneReadSlot]);
        }
    }

    // DRIVE from the audio side's set, so that its modulation and cables reach the sound.
    const float inGain = InputGain (std::clamp (GetParameterValue (driveParameter, true), 0.0f, 1.0f));
    const float outGain = OutputGain (inGain);
    // Applied once before the chains and once after. Mono skips a gain of exactly 1, which is the
    // input gain at drive 0.
    const auto scale = [&] (float gain)
    {
        if (audio->layout == AudioBlock::eightChannels)
        {
            if (audio->eightChannelPlane != nullptr)
                ScaleMultiChannelBuffer (*audio->eightChannelPlane, gain);
        }
        else if (audio->layout == AudioBlock::stereo)
        {
            auto* stereo = audio->GetStereo();
            for (int i = 0; i < n; ++i)
            {
                stereo->left[i] *= gain;
                stereo->right[i] *= gain;
            }
        }
        else if (audio->layout == AudioBlock::mono && gain != 1.0f)
        {
            float* samples = audio->GetMono()->samples;
            for (int i = 0; i < n; ++i)
                samples[i] *= gain;
        }
    };

    scale (inGain);
    if (chains != nullptr)
    {
        // The chains read from these copies while writing into the block's own buffers, so input
        // and output don't overlap.
        float left[maximumBlock], right[maximumBlock];
        if (audio->layout == AudioBlock::stereo)
        {
            auto* stereo = audio->GetStereo();
            std::copy_n (stereo->left, n, left);
            std::copy_n (stereo->right, n, right);
            chains->left.Process (left, stereo->left, n);
            chains->right.Process (right, stereo->right, n);
        }
        else if (audio->layout == AudioBlock::mono)
        {
            // Mono runs through the left chain only, and the right one keeps its state.
            float* samples = audio->GetMono()->samples;
            std::copy_n (samples, n, left);
            chains->left.Process (left, samples, n);
        }
    }
    scale (outGain);
    return frame;
}

void PreAmpModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    // Indices between treble and 7 draw nothing.
    if (index >= driveParameter && index <= trebleParameter)
        texture->DrawParameterKnob (highlight, GetStyle(), preAmpLabels[index], "", 0, UiValue (index));
    else if (index == 7)
        texture->DrawGlyphButton ('S', false, highlight ? 1 : 0, GetStyle());
    else if (index > 7)
        VeskModule::DrawParameter (index, texture, highlight);
}

bool PreAmpModule::SaveSettings (ByteBuffer& writer)
{
    for (int32_t index = driveParameter; index <= trebleParameter; ++index)
    {
        AppendFloatLine (writer, (std::string (preAmpKeys[index]) + " : ").c_str(), SavedKnobValue (*this, index));
        MarkPlainModuleParameterSaved (*this, index);
    }
    return true;
}

bool PreAmpModule::LoadState (const LoadData& data)
{
    const TextTreeNode* node = data.state;
    for (int32_t i = 0; node != nullptr && i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        // An entry without a value is passed over, and its knob stays as it is.
        if (child == nullptr || child->childCount == 0 || child->children[0] == nullptr)
            continue;
        for (int32_t index = driveParameter; index <= trebleParameter; ++index)
            if (child->name == preAmpKeys[index])
            {
                // A cable goes to the common reader instead of being parsed as a number, with the
                // present source handed along.
                if (child->typeName == "Cable")
                {
                    ReadModuleParameter (*this, *child, index, sources[index]);
                    continue;
                }
                // A value that does not read as a number leaves the knob as it was.
                const std::string text = child->children[0]->GetText (true);
                float value = 0.0f;
                // std::from_chars accepts no leading blank or plus sign, so such text counts as no
                // number. The value goes through SetParameterValue, which also publishes the
                // tones.
                if (std::from_chars (text.data(), text.data() + text.size(), value).ec == std::errc())
                    SetParameterValue (index, SavedNumberInRange (*child, 0.0f, 1.0f, UiValue (index)));
            }
    }
    return true;
}

bool PreAmpModule::LoadBinaryState (const void* data, int32_t size)
{
    // The binary form is exactly four floats in parameter order. Values outside 0..1 are clamped
    // by SetParameterValue, and one that isn't finite leaves its knob alone.
    if (data == nullptr || size != 16)
        return false;
    float values[4];
    std::memcpy (values, data, sizeof values);
    for (int32_t index = driveParameter; index <= trebleParameter; ++index)
        SetParameterValue (index, values[index]);
    return true;
}

void PreAmpModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    // Drawing regularly gives a displaced pair its release outside Process.
    CollectRetired();
    SkelmorModule::Render (area, mouse, loop);
    struct Place { int32_t index; float x, y, w, h; };
    for (const Place place : { Place { driveParameter, 0.2f, 0.25f, 0.6f, 0.28f },
                               Place { bassParameter, 0.025f, 0.55f, 0.45f, 0.22f },
                               Place { midParameter, 0.275f, 0.77f, 0.45f, 0.22f },
                               Place { trebleParameter, 0.525f, 0.55f, 0.45f, 0.22f } })
    {
        Sprite rect;
        SubSprite (rect, area, place.x, place.y, place.w, place.h);
        // The mouse is handled even when the knob has no texture to draw.
        const bool changed = HandleKnobMouse (*this, rect, place.index, mouse);
        if (Texture* texture = parameterTextures[place.index])
        {
            Sprite square = FitSquare (rect);
            square.meter = UiValue (place.index);
            QueueTextured (loop, square, texture);
        }
        // The tone stacks follow a dragged knob at once.
        if (changed && place.index != driveParameter)
            SetParameterValue (place.index, UiValue (place.index));
    }
}

//==============================================================================
TubeAmpProcessor::TubeAmpProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Tube Amp", "Tube Amp", hostId)
{
    auto* preAmp = new PreAmpModule (moduleApi);
    module = preAmp;
    // The order matters: the middle positions are set first, then stored as the defaults, and only
    // then does the saved state replace them.
    for (int32_t index = PreAmpModule::driveParameter; index <= PreAmpModule::trebleParameter; ++index)
        moduleApi.SetParameterValue (0, index, 0.5f);
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    preAmp->LoadSavedState (state);
}
