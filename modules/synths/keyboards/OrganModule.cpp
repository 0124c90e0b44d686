/*
 * Plays tracked notes on one of two organ engines, which Prepare creates for the engine rate.
 * Process collects the playable voices, picks a leading note for knobs that follow a note, copies
 * the knob values into a registration and runs the chosen engine, or both while the model fades
 * over. It reads audioSources and leaves the latest values in cache, while saving and loading work
 * on sources. Without engines the output is silence; when disabled, the audio passes through.
 */
#include "modules/synths/keyboards/OrganModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    // Entry i describes parameter i, so the table's order must match the parameter numbering. The
    // key is also the name in saved states. Values are scaled to 0..1: rotary at 2/3 times three
    // gives choice 2, SLOW.
    struct OrganKnob
    {
        const char* key;
        float value;
        const char* help;
    };

    const OrganKnob organKnobs[OrganModule::knobCount] = {
        { "enable", 1.0f, "Enable the organ." },
        { "drawbar16", 1.0f, "16-foot sub-octave drawbar." },
        { "drawbar5third", 1.0f, "5 1/3-foot fifth drawbar." },
        { "drawbar8", 1.0f, "8-foot fundamental drawbar." },
        { "drawbar4", 0.0f, "4-foot octave drawbar." },
        { "drawbar2third", 0.0f, "2 2/3-foot twelfth drawbar." },
        { "drawbar2", 0.0f, "2-foot double octave drawbar." },
        { "drawbar1fifth", 0.0f, "1 3/5-foot major third drawbar." },
        { "drawbar1third", 0.0f, "1 1/3-foot fifth drawbar." },
        { "drawbar1", 0.0f, "1-foot top octave drawbar. Percussion borrows this contact when engaged." },
        { "percussion", 0.75f, "One percussion envelope for the manual. Separated notes restart it. Held chords and slurs share its decay." },
        { "scanner", 1.0f, "Scanner vibrato or chorus. I to III increases the scan depth." },
        { "rotary", 2.0f / 3.0f, "Direct output, braked cabinet, or slow and fast rotation. The horn changes speed before the bass drum." },
        { "expression", 0.86f, "Each key follows its own guitar pressure. Connect an expression pedal to set the level of the whole manual." },
        { "click", 0.58f, "Key contact sharpness and bounce. Muted guitar picks make a soft tap. Tracked picks also color the key attack." },
        { "decay", 0.23f, "Decay time of second- or third-harmonic percussion." },
        { "drive", 0.22f, "Preamp drive." },
        { "model", 0.0f, "Choose the B3 tonewheel organ or the Farfisa Compact Duo upper manual." },
        { "comboSwell", 0.8f, "Each key follows its own guitar pressure. A swell pedal controls the whole Farfisa manual." },
        { "boosterKnee", 0.5f, "Farfisa knee lever. Guitar brightness opens the treble path in Booster mode. A cable can take over." },
        { "comboCircuit", 1.0f, "Select the normal tone tabs or the Multi-Tone Booster circuit." },
        { "toneTabs", 100.0f / 511.0f, "Combine the upper-manual tone tabs. A cable recalls whole registrations." },
        { "boosterTabs", 6.0f / 15.0f, "Select the footages that feed the Multi-Tone Booster. A cable recalls whole registrations." },
        { "comboVibrato", 0.25f, "Pitch vibrato shared by all twelve generators. Choose its rate and depth." },
    };

    // A line holding one plain value: no type word and no cable.
    bool IsPlainLine (const TextTreeNode& node)
    {
        return node.typeName.empty() && node.childCount == 1 && node.children[0] != nullptr
               && node.children[0]->childCount == 0 && node.FindChild ("source") == nullptr;
    }
}

// Callers round the result to choices and masks, which has no defined outcome for NaN, so
// non-finite values become 0.
float OrganModule::Unit (float value)
{
    return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
}

const char* OrganModule::Key (int32_t index)
{
    return index >= 0 && index < knobCount ? organKnobs[index].key : "";
}

const char* OrganModule::HelpText (int32_t index)
{
    return index >= 0 && index < knobCount ? organKnobs[index].help : "";
}

float OrganModule::DefaultValue (int32_t index)
{
    return index >= 0 && index < knobCount ? organKnobs[index].value : 0.0f;
}

OrganModule::OrganModule (ModuleAPI& moduleApi)
    : SkelmorModule (moduleApi), pressureSource (NoteDrivenSource (ModulationSource::Pressure)),
      percussionChoice (*this, percussion, { "OFF", "2ND SOFT", "2ND NORM", "3RD SOFT", "3RD NORM" }),
      scannerChoice (*this, scanner, { "OFF", "V1", "V2", "V3", "C1", "C2", "C3" }),
      rotaryChoice (*this, rotary, { "DIRECT", "BRAKE", "SLOW", "FAST" }),
      modelChoice (*this, model, { "B3", "FARFISA" }),
      circuitChoice (*this, comboCircuit, { "TONE TABS", "BOOSTER" }),
      vibratoChoice (*this, comboVibrato, { "OFF", "SLOW LIGHT", "SLOW HEAVY", "FAST LIGHT", "FAST HEAVY" })
{
    // The choices array is indexed by parameter; knobs without named positions get no entry from
    // this loop.
    for (Choice* choice : { &percussionChoice, &scannerChoice, &rotaryChoice, &modelChoice, &circuitChoice, &vibratoChoice })
        choices[(size_t) choice->parameter] = choice;
    footageTexture = api->CreateTexture (1);
    labelTexture = api->CreateTexture (1);
    const PluginHostID host = api->GetHostId();
    for (int32_t i = 0; i < knobCount; ++i)
    {
        for (ModulationSource* table : { sources, audioSources })
            if (table != nullptr)
                StoreModulationValue (table[i], organKnobs[i].value);
        cache[(size_t) i] = organKnobs[i].value;
        api->SetParameterState (0, i, i == expression || i == comboSwell ? 6 : 3);
        api->SetParameterHelpText (host, i, organKnobs[i].help);
    }
    // Has to follow the loop above, which stores plain defaults for every knob. The cache keeps
    // those numbers, so the knee has 0.5 to fall back on before a first note supplies brightness.
    for (ModulationSource* table : { sources, audioSources })
        if (table != nullptr)
        {
            table[expression] = pressureSource;
            table[comboSwell] = pressureSource;
            table[boosterKnee] = NoteDrivenSource (ModulationSource::Brightness);
        }
}

float OrganModule::GetParameterValue (int32_t index, bool audioSide)
{
    const ModulationSource* table = audioSide ? audioSources : sources;
    if (index < 0 || index >= knobCount || table == nullptr)
        return 0.0f;
    return EvaluateModulationSource (&table[index], api->GetSongPosition());
}

// Rebuilds both engines from nothing, so held notes and a running model fade are lost. A rate
// outside 22050 to 192000 leaves them null, which Process answers with silence.
void OrganModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    tonewheel.reset();
    combo.reset();
    running = false;
    if (sampleRate < 22050 || sampleRate > 192000)
    {
        rate = 0;
        return;
    }
    rate = sampleRate;
    tonewheel = std::make_unique<TonewheelEngine>();
    tonewheel->Create (rate);
    combo = std::make_unique<ComboOrganEngine>();
    combo->Create (rate);
    // The patch's first registration applies at once rather than fading in from the engines' own.
    tonewheel->Reset();
    combo->Reset();
    // The model fade takes 9 ms: 432 samples at 48000 Hz, each moving the position by 1/432.
    fadeStep = (float) (1.0 / (0.009 * rate));
}

// Value of a source for one note, or its general value when it cannot be evaluated per note. Ages
// count from 1 in steps of 128 samples, so age 3 starts at sample 256. The upper age limit keeps
// the product inside 32 bits.
float OrganModule::ForNote (const ModulationSource& source, const SkelmorFrame::Voice& voice) const
{
    float value = 0.0f;
    const int32_t age = std::clamp (voice.age, 1, 16777215);
    if (! EvaluateModulationSourceForNote (&source, &voice, &value, 1, (age - 1) * 128, (float) rate, api->GetSongPosition()))
        value = EvaluateModulationSource (&source, api->GetSongPosition());
    return Unit (value);
}

float OrganModule::Evaluate (int32_t index, const SkelmorFrame::Voice* leading)
{
    const ModulationSource& source = audioSources[index];
    const float value = leading != nullptr ? ForNote (source, *leading)
                                           : Unit (EvaluateModulationSource (&source, api->GetSongPosition()));
    cache[(size_t) index] = value;
    return value;
}

// Fills the per-key levels and returns the level of the whole manual. A source that follows notes
// goes into the keys and the manual gets 1, so it is not applied twice. With a fixed knob or pedal
// at 0.5, the keys still follow their own pressure and the manual plays at 0.5.
float OrganModule::EvaluateLevels (int32_t index, const SkelmorFrame::Voice* leading)
{
    auto& levels = index == expression ? expressionLevels : swellLevels;
    const ModulationSource& source = audioSources[index];
    if (DependsOnNote (&source))
    {
        for (int32_t v = 0; v < voiceCount; ++v)
            levels[(size_t) v] = ForNote (source, *frameVoices[(size_t) v]);
        if (leading != nullptr)
            cache[(size_t) index] = ForNote (source, *leading);
        return 1.0f;
    }
    for (int32_t v = 0; v < voiceCount; ++v)
        levels[(size_t) v] = ForNote (pressureSource, *frameVoices[(size_t) v]);
    return Evaluate (index, leading);
}

// Scales the knob to a whole mask: nine bits give a top of 511, so 100/511 becomes 100 again. A
// source that is not a plain scalar is read from the cache, so Process must evaluate the knob
// beforehand.
int32_t OrganModule::TabMask (int32_t index, int32_t bits)
{
    const int32_t top = (1 << bits) - 1;
    const ModulationSource* table = audioSources != nullptr ? audioSources : sources;
    const float v = table != nullptr && table[index].kind == ModulationSource::Scalar
                      ? Unit (EvaluateModulationSource (&table[index], api->GetSongPosition()))
                      : Unit (cache[(size_t) index]);
    return std::clamp ((int32_t) std::lroundf ((float) top * v), 0, top);
}

SkelmorFrame* OrganModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audioSources == nullptr)
        return frame;
    const int32_t count = std::clamp (audio->count, 0, (int32_t) AudioBlock::maxSamples);
    if (tonewheel == nullptr || combo == nullptr)
    {
        audio->SetChannelCount (2);
        audio->Silence();
        return frame;
    }

    // voices and frameVoices are filled in step, so one index serves both. The pointers lead into
    // this frame and hold for this block only. The pitch limits equal the key tracker's.
    voiceCount = 0;
    const SkelmorFrame::Voice* leading = nullptr;
    const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    for (int32_t i = 0; i < frameCount && voiceCount < KeyboardKeyTracker::maxVoices; ++i)
    {
        const SkelmorFrame::Voice& voice = frame->voices[i];
        const double pitch = voice.NewestPitch();
        if (voice.nid <= 0 || ! std::isfinite (pitch) || pitch < 23.5 || pitch >= 96.5)
            continue;
        voices[(size_t) voiceCount] = { voice.nid, voice.age, pitch, voice.strike / 127.0f, (uint8_t) (voice.legato ? 1 : 0), 1.0f };
        frameVoices[(size_t) voiceCount++] = &voice;
        // The youngest note leads, and among equal ages the one with the highest id.
        if (leading == nullptr || voice.age < leading->age || (voice.age == leading->age && voice.nid > leading->nid))
            leading = &voice;
    }

    if (Evaluate (enable, leading) < 0.5f)
    {
        // The engines are reset once on switching off, so no old tail sounds when the organ
        // returns.
        if (running)
        {
            tonewheel->Reset();
            combo->Reset();
            running = false;
        }
        return frame;
    }

    const float modelValue = Evaluate (model, leading);
    const float target = modelValue >= 0.5f ? 1.0f : 0.0f;
    // The first block after a start takes its model at once instead of fading from the other one.
    if (! running)
    {
        position = target;
        running = true;
    }
    // Both conditions hold only during a fade. Settled on the B3, position and target are 0 and
    // just the tonewheels run; once the model switches, both engines run until position reaches 1.
    const bool runWheels = target == 0.0f || position < 1.0f;
    const bool runCombo = modelValue >= 0.5f || position > 0.0f;
    const float clickValue = Evaluate (click, leading);
    const float driveValue = Evaluate (drive, leading);

    const StringBuffer* plane = nullptr;
    const float* mono = nullptr;
    // The guitar has to be fetched before the block is made stereo and silenced below. Mono,
    // stereo and eight-channel input is copied, the latter two scaled by one over their channel
    // count.
    switch (audio->layout)
    {
        case AudioBlock::sixStrings:
            plane = audio->stringPlane;
            break;
        case AudioBlock::mono:
            if (audio->monoPlane != nullptr)
            {
                std::copy_n (audio->monoPlane->samples, count, guitar.begin());
                mono = guitar.data();
            }
            break;
        case AudioBlock::stereo:
        case AudioBlock::eightChannels:
        {
            MixToMono (*audio, guitar.data());
            const float scale = audio->layout == AudioBlock::stereo ? 0.5f : 0.125f;
            for (int32_t i = 0; i < count; ++i)
                guitar[(size_t) i] *= scale;
            mono = guitar.data();
            break;
        }
        default:
            break;
    }
    audio->SetChannelCount (2);
    audio->Silence();
    StereoBuffer* out = audio->GetStereo();

    // Both engines get the same notes but different key levels, so the levels are written into a
    // copy just before each engine runs.
    std::array<KeyboardKeyTracker::Voice, KeyboardKeyTracker::maxVoices> engineVoices = voices;
    if (runWheels)
    {
        TonewheelRegistration registration;
        // Relies on the nine drawbar parameters being numbered in a row from drawbar16.
        for (int32_t j = 0; j < 9; ++j)
            registration.drawbars[(size_t) j] = Evaluate (drawbar16 + j, leading);
        // Knob positions become choice numbers by rounding: 0.75 times 4 is 3, 3RD SOFT.
        registration.percussion = (int32_t) std::lroundf (4.0f * Evaluate (percussion, leading));
        registration.scanner = (int32_t) std::lroundf (6.0f * Evaluate (scanner, leading));
        registration.rotary = (int32_t) std::lroundf (3.0f * Evaluate (rotary, leading));
        registration.expression = EvaluateLevels (expression, leading);
        registration.click = clickValue;
        registration.decay = Evaluate (decay, leading);
        registration.drive = driveValue;
        for (int32_t v = 0; v < voiceCount; ++v)
            engineVoices[(size_t) v].level = expressionLevels[(size_t) v];
        tonewheel->SetRegistration (registration);
        // An engine that runs alone writes straight to the output; during a fade it writes to its
        // own buffers, which are mixed below.
        tonewheel->ProcessBlock (engineVoices.data(), voiceCount, plane, mono, runCombo ? wheelLeft.data() : out->left,
                                 runCombo ? wheelRight.data() : out->right, count);
    }

    if (runCombo)
    {
        ComboRegistration registration;
        registration.booster = Evaluate (comboCircuit, leading) >= 0.5f ? 1 : 0;
        // Only called to refresh the cache, which TabMask reads when the source is not a plain
        // scalar.
        Evaluate (toneTabs, leading);
        Evaluate (boosterTabs, leading);
        registration.toneTabs = TabMask (toneTabs, 9);
        registration.boosterTabs = TabMask (boosterTabs, 4);
        registration.vibrato = (int32_t) std::lroundf (4.0f * Evaluate (comboVibrato, leading));
        registration.swell = EvaluateLevels (comboSwell, leading);
        // With no note left, a source that follows notes has nothing to read. The last value is
        // kept, so the tone does not shift while released keys die away.
        registration.knee = leading == nullptr && DependsOnNote (&audioSources[boosterKnee]) ? cache[boosterKnee]
                                                                                             : Evaluate (boosterKnee, leading);
        registration.click = clickValue;
        registration.drive = driveValue;
        for (int32_t v = 0; v < voiceCount; ++v)
            engineVoices[(size_t) v].level = swellLevels[(size_t) v];
        combo->SetRegistration (registration);
        if (! runWheels)
            combo->ProcessBlock (engineVoices.data(), voiceCount, out->left, out->right, count, plane, mono);
        else
        {
            combo->ProcessBlock (engineVoices.data(), voiceCount, comboLeft.data(), comboRight.data(), count, plane, mono);
            for (int32_t i = 0; i < count; ++i)
            {
                // min and max stop the position exactly on its target, which the equality tests
                // after the loop depend on.
                position = target > position ? std::min (target, position + fadeStep) : std::max (target, position - fadeStep);
                out->left[i] = wheelLeft[(size_t) i] + (comboLeft[(size_t) i] - wheelLeft[(size_t) i]) * position;
                out->right[i] = wheelRight[(size_t) i] + (comboRight[(size_t) i] - wheelRight[(size_t) i]) * position;
            }
            // The engine that has faded out is cleared, so it does not resume old notes when it is
            // chosen again.
            if (position == 1.0f)
                tonewheel->Reset();
            else if (position == 0.0f)
                combo->Reset();
        }
    }
    return frame;
}

bool OrganModule::SaveSettings (ByteBuffer& writer)
{
    for (int32_t i = 0; i < knobCount; ++i)
    {
        int host = 0, parameter = 0;
        const bool cabled = sources != nullptr && api->GetCableSource (&sources[i], host, parameter);
        // Tab knobs without a cable are saved as whole masks, so the default reads 100 rather than
        // 0.1957. Cabled ones take the common parameter form.
        if ((i == toneTabs || i == boosterTabs) && ! cabled && sources != nullptr)
        {
            const int32_t top = i == toneTabs ? 511 : 15;
            const float v = sources[i].kind == ModulationSource::Scalar
                              ? Unit (EvaluateModulationSource (&sources[i], api->GetSongPosition()))
                              : Unit (cache[(size_t) i]);
            AppendIntLine (writer, (std::string (Key (i)) + " : ").c_str(), (int32_t) std::lroundf ((float) top * v), true);
        }
        else
            WriteModuleParameter (*this, writer, Key (i), i);
    }
    auto kindLine = [&] (const char* key, int32_t index, int32_t kind) {
        AppendIntLine (writer, key, sources != nullptr && sources[index].kind == kind ? 1 : 0, true);
    };
    // These flags record which knobs follow the note, so that LoadState can give them the same
    // kind of source again.
    kindLine ("expressionPressure : ", expression, ModulationSource::Pressure);
    kindLine ("swellPressure : ", comboSwell, ModulationSource::Pressure);
    kindLine ("kneeBrightness : ", boosterKnee, ModulationSource::Brightness);
    return true;
}

// Works on the sources table and fails without a node or that table, before changing anything.
// Knobs with no line keep their present source, apart from the model.
bool OrganModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    // A state that names no model selects the B3, whatever was set before.
    if (node->FindChild ("model") == nullptr)
        sources[model] = ScalarSource (0.0f);

    // The defaults differ when a flag is absent: expression is then read as a plain value, while
    // swell and knee still follow the note.
    const bool expressionPressure = ReadIntSetting (node, "expressionPressure", 0) != 0;
    const bool swellPressure = ReadIntSetting (node, "swellPressure", 1) != 0;
    const bool kneeBrightness = ReadIntSetting (node, "kneeBrightness", 1) != 0;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        if (child == nullptr)
            continue;
        if ((i == toneTabs || i == boosterTabs) && IsPlainLine (*child))
        {
            // A mask is read as a knob's number is: one the tabs cannot take is clamped to them and noted; the
            // fraction of a number between two masks is dropped.
            const float top = i == toneTabs ? 511.0f : 15.0f;
            const float kept = std::round (Unit (StoredModulationValue (sources[i])) * top);
            const auto mask = (int32_t) SavedNumberInRange (*child, 0.0f, top, kept);
            // Dividing by the top value keeps the mask exact, as TabMask multiplies by it and
            // rounds.
            sources[i] = ScalarSource ((float) mask / top);
            continue;
        }
        // The shape tells the reader which kind of source the knob starts from; a plain scalar
        // unless a flag above says otherwise.
        ModulationSource shape = ScalarSource (0.0f);
        if ((i == expression && expressionPressure) || (i == comboSwell && swellPressure))
            shape = pressureSource;
        else if (i == boosterKnee && kneeBrightness)
            shape = NoteDrivenSource (ModulationSource::Brightness);
        ReadModuleParameter (*this, *child, i, shape);
    }
    return true;
}
