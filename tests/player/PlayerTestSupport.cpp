/*
 * Supplies the rack fixture and the stub modules the player tests are built on. The fixture wires
 * an engine, a player and an output stage into a state where blocks can run at once; its helpers
 * fill slots, set chains and load the input. The stubs take the place of real plug-ins at three
 * points of a block: the tracker writes voices, the scaler and the transposer alter audio or
 * pitch, and the probe records what reached it.
 */
#include "tests/player/PlayerTestSupport.h"

#include <algorithm>

SkelmorFrame* ScalingModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Scales the whole plane, not just the samples in use. Layouts other than mono and stereo pass
    // through unchanged.
    if (gain != 1.0f && audio != nullptr)
    {
        if (audio->layout == AudioBlock::mono)
            for (auto& s : audio->monoPlane->samples)
                s *= gain;
        else if (audio->layout == AudioBlock::stereo)
            for (int i = 0; i < AudioBlock::maxSamples; ++i)
            {
                audio->stereoPlane->left[i] *= gain;
                audio->stereoPlane->right[i] *= gain;
            }
    }
    return frame;
}

SkelmorFrame* ProbeModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    ++blocks;
    layout = audio->layout;
    for (int i = 0; i < 8; ++i)
        first[i] = audio->layout == AudioBlock::mono     ? audio->monoPlane->samples[i]
                 : audio->layout == AudioBlock::stereo   ? audio->stereoPlane->left[i]
                 : audio->layout == AudioBlock::eightChannels ? audio->eightChannelPlane->pairs[0].left[i]
                                                          : 0.0f;
    // -1 tells a missing frame from one that has no voices.
    voiceCount = frame != nullptr ? frame->count : -1;
    if (frame != nullptr)
        for (int v = 0; v < std::min (frame->count, 8); ++v)
            inputPitch[v] = frame->voices[v].inputPitch;
    return frame;
}

SkelmorFrame* TrackerModule::ProcessBlock (AudioBlock*, SkelmorFrame* frame, bool*)
{
    if (! produce || frame == nullptr)
        return nullptr;
    frame->count = (int32_t) std::min<size_t> (notes.size(), SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < frame->count; ++i)
    {
        auto& voice = frame->voices[i];
        // Each voice starts afresh in each block and gets one push per history. Continuity between
        // blocks is left to the player, which matches voices by id.
        voice = SkelmorFrame::Voice {};
        voice.nid = notes[(size_t) i].nid;
        voice.string = notes[(size_t) i].string;
        voice.inputPitch = notes[(size_t) i].inputPitch;
        PushHistory (voice.pitch, voice.pitchHead, notes[(size_t) i].pitch);
        PushHistory (voice.pressure, voice.pressureHead, notes[(size_t) i].pressure);
        PushHistory (voice.brightness, voice.brightnessHead, 0.25f);
    }
    return frame;
}

SkelmorFrame* TransposerModule::ProcessNotes (SkelmorFrame* frame)
{
    for (int32_t v = 0; v < frame->count; ++v)
    {
        auto& voice = frame->voices[v];
        // Starts from the input pitch and not from the newest one, so the shift does not pile up:
        // 40 with 2 semitones stays 42 block after block.
        PushHistory (voice.pitch, voice.pitchHead, voice.inputPitch + semitones);
    }
    return frame;
}

RackFixture::RackFixture()
{
    engine.processingSampleRate.store (48000);
    player = std::make_shared<SkelmorPlayer> (engine, &mother);
    stage = std::make_shared<HalvekAmpWiring> (&mother);
    player->SetOutputStage (stage);
    // Set directly, so blocks can run without a call to Prepare.
    player->prepared.store (true);
    input.count = 128;
    // Both planes get their count here, so a test can switch the layout without setting it again.
    input.GetMono()->count = 128;
    input.GetStereo()->count = 128;
    // Called for its effect, as the result is unused: tests dereference the eight-channel plane
    // without creating it.
    input.EightChannelPlane();
    input.layout = AudioBlock::mono;
    output.count = 128;
}

RackFixture::~RackFixture()
{
    // Runs before the members are destroyed, so the player lets go while the engine and output
    // stage it was given still exist.
    player.reset();
}

// The processor comes back without a module; the caller adopts one if the test needs it.
std::shared_ptr<SlotProcessor> RackFixture::MakeProcessor (int32_t hostId, ProcessorCapabilities capabilities)
{
    auto processor = std::make_shared<SlotProcessor> (api, hostId);
    processor->capabilities = capabilities;
    return processor;
}

void RackFixture::Put (int32_t slot, int32_t hostId, std::shared_ptr<SlotProcessor> processor, uint8_t optionA)
{
    // The slot's identity is written before the processor goes in, so the processor never sits
    // there under the previous host id.
    auto& info = player->GetSlotInfo (slot);
    info.slotIndex.store (slot);
    info.hostId.store (hostId);
    info.optionA = optionA;
    player->GetPluginManager (slot).SetProcessor (std::move (processor));
}

void RackFixture::SetChains (const std::vector<std::vector<int32_t>>& chains)
{
    RackLayoutNode root;
    for (const auto& chain : chains)
    {
        RackLayoutNode node;
        for (const auto id : chain)
            node.children.push_back ({ {}, id, 0 });
        root.children.push_back (node);
    }
    player->SetLayout (root);
}

void RackFixture::FillMono (float value)
{
    input.layout = AudioBlock::mono;
    // Fills beyond the 128 samples in use, so a test that raises the count still reads the same
    // value.
    std::fill (std::begin (input.monoPlane->samples), std::end (input.monoPlane->samples), value);
}

void RackFixture::FillStereo (float left, float right)
{
    input.layout = AudioBlock::stereo;
    std::fill (std::begin (input.stereoPlane->left), std::end (input.stereoPlane->left), left);
    std::fill (std::begin (input.stereoPlane->right), std::end (input.stereoPlane->right), right);
}

int32_t RackFixture::Run (int32_t rate)
{
    return player->Process (input, output, -1, noControllers, nullptr, 0.0f, 0, rate, -1, -1, -1);
}

ProcessorCapabilities Capabilities (uint8_t role, uint8_t noteClass, uint8_t audioClass, uint8_t pitchClass,
                                    uint8_t stringFlag)
{
    // Filled by position. The parameters share one type, so two swapped arguments would compile
    // and silently change the order a chain gets.
    return { role, noteClass, audioClass, pitchClass, stringFlag };
}
