/*
 * Plays a TapeEngine from the voices of the incoming frame and saves and loads its knobs as text.
 * Prepare builds engines and passes them on through atomics; Process takes them over at the start
 * of a block through TakePreparation, and a displaced engine goes into the retired slot for
 * CollectRetired to delete. Each block then turns voices into tracker input, evaluates the knobs,
 * lets the tracker drive the engine's keys and renders one mono channel.
 */
#include "modules/synths/keyboards/VeskotronModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace
{
    struct VeskotronKnob
    {
        const char* key;
        float value;
        const char* help;
    };

    // Looked up by knob index, so the order of the entries must follow the module's indices such
    // as track and pressure.
    const VeskotronKnob veskotronKnobs[VeskotronModule::knobCount] = {
        { "enable", 1.0f, "Enable Veskotron." },
        { "track", 0.0f, "Slide up from flute through cello to brass. Click a track name or connect a pedal." },
        { "speed", 0.5f, "Shared tape speed. The centre is concert pitch. Half or double speed moves all notes by an octave." },
        { "flutter", 0.6f, "Amount of motor wow, flutter and pitch sag as keys engage." },
        { "pressure", 0.5f, "Playback level of each tape. Follows the pressure of its own note. A cable can take over." },
    };

    // The pressure of each note, between 0 and the knob's value.
    ModulationSource DefaultPressureSource()
    {
        return NoteDrivenSource (ModulationSource::Pressure);
    }
}

const char* VeskotronModule::Key (int32_t index)
{
    return index >= 0 && index < knobCount ? veskotronKnobs[index].key : "";
}

float VeskotronModule::DefaultValue (int32_t index)
{
    return index >= 0 && index < knobCount ? veskotronKnobs[index].value : 0.0f;
}

VeskotronModule::VeskotronModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    panelTexture = api->CreateTexture (1);
    meterBarTexture = api->CreateTexture (1);
    meterPanelTexture = api->CreateTexture (1);
    const PluginHostID host = api->GetHostId();
    for (int32_t i = 0; i < knobCount; ++i)
    {
        for (ModulationSource* table : { sources, audioSources })
            if (table != nullptr)
                StoreModulationValue (table[i], std::min (veskotronKnobs[i].value, 1.0f));
        current[(size_t) i].store (veskotronKnobs[i].value);
        api->SetParameterState (0, i, i == pressure ? 6 : 3);
        api->SetParameterHelpText (host, i, veskotronKnobs[i].help);
    }
    // Has to follow the loop above, which has just stored a plain value in the pressure slot; this
    // puts the note-driven source there.
    for (ModulationSource* table : { sources, audioSources })
        if (table != nullptr)
            table[pressure] = DefaultPressureSource();
}

VeskotronModule::~VeskotronModule()
{
    // An engine can sit in any of these three places, and each owns what it holds.
    delete pendingEngine.exchange (nullptr);
    delete retiredEngine.exchange (nullptr);
    delete engine;
}

void VeskotronModule::CollectRetired()
{
    delete retiredEngine.exchange (nullptr, std::memory_order_acq_rel);
}

void VeskotronModule::Prepare (bool, int32_t rate, int32_t)
{
    // Keeps callers of Prepare apart and guards builtRate. Process doesn't take this lock, so
    // building an engine can't hold it up.
    const std::scoped_lock lock (preparing);
    CollectRetired();
    if (! TapeEngine::SupportsRate (rate))
    {
        delete pendingEngine.exchange (nullptr, std::memory_order_acq_rel);
        // Forgets the last rate, so a return to it builds a new engine instead of requesting a
        // reset of one that is gone.
        builtRate = 0;
        preparation.store (discard, std::memory_order_release);
        return;
    }
    if (rate == builtRate)
    {
        preparation.store (reset, std::memory_order_release);
        return;
    }
    // Stored before the install request, so whoever sees the request finds the engine. One that
    // was never picked up comes back from the exchange and is deleted here.
    delete pendingEngine.exchange (new TapeEngine (rate), std::memory_order_acq_rel);
    builtRate = rate;
    preparation.store (install, std::memory_order_release);
}

void VeskotronModule::TakePreparation()
{
    const int32_t request = preparation.exchange (nothing, std::memory_order_acq_rel);
    // A displaced engine waits in the retired slot; while it is taken, a new engine stays pending and a discard
    // request waits.
    const bool slotFree = retiredEngine.load (std::memory_order_acquire) == nullptr;
    bool changed = request != nothing;
    if (slotFree)
    {
        // Checked whatever the request says: an install held back by a full retired slot has
        // already used up its request, and a later reset may have replaced it.
        if (TapeEngine* fresh = pendingEngine.exchange (nullptr, std::memory_order_acq_rel))
        {
            retiredEngine.store (engine, std::memory_order_release);
            engine = fresh;
            changed = true;
        }
        else if (request == discard)
        {
            retiredEngine.store (engine, std::memory_order_release);
            engine = nullptr;
        }
    }
    else if (request == install)
        return;
    else if (request == discard)
    {
        // The exchange above consumed the request, so it is put back for the next block, unless
        // Prepare has posted a newer one meanwhile.
        int32_t expected = nothing;
        preparation.compare_exchange_strong (expected, discard, std::memory_order_acq_rel);
        return;
    }
    if (! changed)
        return;
    if (request == reset && engine != nullptr)
        engine->Reset();
    sampleRate = engine != nullptr ? (int32_t) engine->SampleRate() : 0;
    tracker.Reset();
    running = false;
    meter.store (0.0f, std::memory_order_relaxed);
}

float VeskotronModule::EvaluateForNote (const ModulationSource& source, const SkelmorFrame::Voice* voice) const
{
    float value = 0.0f;
    // Age 1 is the start of the note and each further step adds 128 samples, so age 5 gives 512.
    // The upper limit keeps the product in 32 bits: 16777214 * 128 = 2147483392. Without a voice,
    // or if the note evaluation fails, only the song position counts.
    if (voice == nullptr
        || ! EvaluateModulationSourceForNote (&source, voice, &value, 1, (std::clamp (voice->age, 1, 16777215) - 1) * 128,
                                              (float) sampleRate, songPosition))
        value = EvaluateModulationSource (&source, songPosition);
    return value;
}

float VeskotronModule::EvaluateKnob (int32_t index, const SkelmorFrame::Voice* voice)
{
    const float value = EvaluateForNote (audioSources[index], voice);
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : DefaultValue (index);
}

SkelmorFrame* VeskotronModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audioSources == nullptr)
        return frame;
    TakePreparation();
    const auto silence = [audio]() -> MonoBuffer* {
        audio->SetChannelCount (1);
        audio->Silence();
        return audio->monoPlane.get();
    };
    if (engine == nullptr)
    {
        silence();
        return frame;
    }

    songPosition = api->GetSongPosition();
    int32_t count = 0;
    const SkelmorFrame::Voice* newest = nullptr;
    const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    for (int32_t i = 0; i < frameCount && count < KeyboardKeyTracker::maxVoices; ++i)
    {
        const SkelmorFrame::Voice& voice = frame->voices[i];
        const double pitch = voice.NewestPitch();
        // Keeps the pitches that round to notes 31 to 89; 89.5 itself would round to 90 and is
        // left out.
        if (voice.nid <= 0 || ! std::isfinite (pitch) || pitch < 30.5 || pitch >= 89.5)
            continue;
        float level = EvaluateForNote (audioSources[pressure], &voice);
        level = std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 0.5f;
        voices[(size_t) count++] = { voice.nid, voice.age, pitch, voice.strike / 127.0f, (uint8_t) (voice.legato ? 1 : 0), level };
        // The newest note drives the note-dependent knobs below; at equal age the higher id wins.
        if (newest == nullptr || voice.age < newest->age || (voice.age == newest->age && voice.nid > newest->nid))
            newest = &voice;
    }

    // Without a note, a note-driven knob keeps its last value instead of being evaluated with no
    // voice.
    for (int32_t i = 0; i < knobCount; ++i)
        if (newest != nullptr || ! DependsOnNote (&audioSources[i]))
            current[(size_t) i].store (EvaluateKnob (i, newest), std::memory_order_relaxed);

    if (CurrentValue (enable) < 0.5f)
    {
        // Resets once, in the block where the knob goes off. The audio stays as it came in, since
        // this path doesn't call silence.
        if (running)
        {
            engine->Reset();
            tracker.Reset();
            running = false;
            meter.store (0.0f, std::memory_order_relaxed);
        }
        return frame;
    }
    running = true;
    engine->SetControls (CurrentValue (track), CurrentValue (speed), CurrentValue (flutter));
    // The controls are set before key changes arrive, and EngageHeldKeys gets the keys as this
    // update leaves them, so the order matters.
    tracker.Update (voices.data(), count, nullptr, 0, false, *engine);
    engine->EngageHeldKeys (tracker.keys);

    MonoBuffer* plane = silence();
    if (plane != nullptr)
        engine->Render (plane->samples, std::clamp (plane->count, 0, AudioBlock::maxSamples));
    meter.store (engine->Meter(), std::memory_order_relaxed);
    return frame;
}

bool VeskotronModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return false;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        if (sources[i].kind != ModulationSource::Scalar)
        {
            WriteModuleParameter (*this, writer, Key (i), i);
            continue;
        }
        // Holds the longest finite float in this format: a sign, 39 digits, a point and 9 decimals
        // make 50 characters.
        char number[64] {};
        const float value = StoredModulationValue (sources[i]);
        const auto end = std::to_chars (number, number + sizeof (number) - 1, (double) (std::isfinite (value) ? value : 0.0f),
                                        std::chars_format::fixed, 9).ptr;
        AppendText (writer, (std::string (Key (i)) + " : " + std::string (number, end) + "\n").c_str());
        MarkPlainModuleParameterSaved (*this, i);
    }
    AppendIntLine (writer, "voicePressure : ", sources[pressure].kind == ModulationSource::Pressure ? 1 : 0, true);
    return true;
}

bool VeskotronModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    // A knob missing from the saved text keeps its present value, whereas pressure below goes back
    // to its default.
    for (const int32_t i : { enable, track, speed, flutter })
        if (const TextTreeNode* child = node->FindChild (Key (i)))
            ReadModuleParameter (*this, *child, i, ScalarSource (0.0f));
    sources[pressure] = DefaultPressureSource();
    if (const TextTreeNode* child = node->FindChild (Key (pressure)))
    {
        // Text without a voicePressure line counts as 1 and so gets the note-driven source.
        const bool voicePressure = ReadIntSetting (node, "voicePressure", 1) != 0;
        ReadModuleParameter (*this, *child, pressure, voicePressure ? DefaultPressureSource() : ScalarSource (0.0f));
    }
    return true;
}
