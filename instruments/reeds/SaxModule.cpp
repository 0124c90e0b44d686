#include "instruments/reeds/SaxModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    using reeds::SaxOrder;

    struct SaxKnob
    {
        const char* key;
        float value;
        int32_t state;
        const char* help;
    };

    const SaxKnob saxKnobs[SaxModule::knobCount] = {
        { "enable", 1.0f, 3, nullptr },
        { "breath", 1.0f, 6, "Blowing pressure. Follows voice pressure by default. More breath opens up the upper harmonics on a held note." },
        { "embouchure", 0.5f, 6, "Firm the jaw for a brighter, more focused reed tone. Voice brightness trims the uncabled knob." },
        { "tongue", 0.55f, 6, "Strength of a picked or tongued accent. After it speaks, the upper harmonics recede and return. A slur carries the sound across fingerings." },
        { "crescendo", 0.0f, 3, "Time for the breath to build from silence, up to 500 ms. Closely picked notes continue the current swell." },
        { "pickAttack", 0.65f, 3, "Use the first milliseconds of the guitar pick to excite the reed. Halvek Amp can supply the pick before pitch tracking. Zero gives a tongue-only attack." },
        { "vibrato", 0.3f, 6, "Depth of jaw vibrato. Pitch, reed color and breath pulse together after the attack. Zero leaves pitch gestures to the player." },
        { "instrument", 2.0f / 3.0f, 3, "Preferred sax in concert pitch. Baritone covers C2 to Bb4, tenor Ab2 to E5, alto Db3 to A5 and soprano Ab3 to E6. Outside its range the next playable sax takes the note." },
        { "polyphony", 1.0f, 3, "Mono follows the newest note. Poly plays up to eight notes, each with its own sax fingering, breath, bend and release." },
    };

    float Unit (float v)
    {
        return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
    }

    int32_t NoteOffset (int32_t age)
    {
        return (std::clamp (age, 1, 0xffffff) - 1) * 128;
    }

    // Newest first: the smaller age, then the larger note id.
    bool Newer (const SkelmorFrame::Voice& a, const SkelmorFrame::Voice& b)
    {
        return a.age < b.age || (a.age == b.age && a.nid > b.nid);
    }

    int64_t Identity (int64_t host, int64_t parameter)
    {
        return (int64_t) ((uint64_t) (uint32_t) host | (uint64_t) (uint32_t) parameter << 32);
    }
}

const char* SaxModule::Key (int32_t index)
{
    return index >= 0 && index < knobCount ? saxKnobs[index].key : "";
}

const char* SaxModule::HelpText (int32_t index)
{
    return index >= 0 && index < knobCount && saxKnobs[index].help != nullptr ? saxKnobs[index].help : "";
}

float SaxModule::DefaultValue (int32_t index)
{
    return index >= 0 && index < knobCount ? saxKnobs[index].value : 0.0f;
}

float SaxModule::Limit (float x)
{
    const float e = std::abs (x) - 0.84f;
    return e > 0.0f ? std::copysign (0.84f + 0.15f * e / (e + 0.15f), x) : x;
}

int32_t SaxModule::InstrumentPosition (float value, int32_t steps)
{
    const float v = Unit (value);
    switch (steps)
    {
        case 2: return v < 0.5f ? 1 : 0;
        case 3: return v < 0.25f ? 1 : v < 0.75f ? 2 : 0;
        case 4:
        {
            constexpr int32_t oldOrder[4] = { 1, 3, 2, 0 };
            return oldOrder[(int32_t) (3.0f * v + 0.5f)];
        }
        default: return (int32_t) (3.0f * v + 0.5f);
    }
}

SaxModule::SaxModule (ModuleAPI& moduleApi)
    : ReedPanel (moduleApi, SaxOrder::count), section (std::make_unique<reeds::SaxSection>())
{
    const PluginHostID host = api->GetHostId();
    for (int32_t i = 0; i < knobCount; ++i)
    {
        for (ModulationSource* table : { sources, audioSources })
            if (table != nullptr)
                StoreModulationValue (table[i], saxKnobs[i].value);
        PublishKnob (i, saxKnobs[i].value);
        api->SetParameterState (0, i, saxKnobs[i].state);
    }
    for (ModulationSource* table : { sources, audioSources })
        if (table != nullptr)
            table[breath] = NoteDrivenSource (ModulationSource::Pressure);
    for (const int32_t i : { 7, 8, 1, 2, 3, 4, 5, 6 })
        api->SetParameterHelpText (host, i, saxKnobs[i].help);
}

SaxModule::~SaxModule() = default;

float SaxModule::GetParameterValue (int32_t index, bool audioSide)
{
    const ModulationSource* table = audioSide ? audioSources : sources;
    if (index < 0 || index >= knobCount || table == nullptr)
        return 0.0f;
    return EvaluateModulationSource (&table[index], api->GetSongPosition());
}

void SaxModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    rate = sampleRate >= 22050 && sampleRate <= 192000 ? sampleRate : 0;
    prepared = false;
    if (rate != 0)
    {
        const double fs = rate;
        smoothingLength = 0.03 * fs;
        const double K = std::tan (M_PI * 1600.0 / fs);
        const double n = 1.0 / (1.0 + 1.41421356237 * K + K * K);
        hb0 = n;
        hb1 = -2.0 * n;
        hb2 = n;
        ha1 = 2.0 * (K * K - 1.0) * n;
        ha2 = (1.0 - 1.41421356237 * K + K * K) * n;
        hs1 = hs2 = msFull = msHigh = 0.0;
        section->Prepare (fs);
        prepared = true;
    }
    running = false;
    panelState.store (initialPanelState);
}

int32_t SaxModule::LegacySteps (const ModulationSource& source) const
{
    if (source.kind != ModulationSource::Cable)
        return 0;
    for (int32_t s = 0; s < 3; ++s)
    {
        const int64_t id = legacyInstrumentSources[(size_t) s];
        if (id != -1 && (int32_t) (id & 0xffffffff) >= 0 && source.cableHost == (int32_t) (id & 0xffffffff)
            && source.cableParameter == (int32_t) (id >> 32))
            return s + 2;
    }
    return 0;
}

float SaxModule::Evaluate (int32_t index, const SkelmorFrame::Voice* note)
{
    float value = 0.0f;
    if (! EvaluateModulationSourceForNote (&audioSources[index], note, &value, 1, note != nullptr ? NoteOffset (note->age) : 0,
                                           (float) rate, api->GetSongPosition()))
        value = 0.0f;
    value = Unit (value);
    PublishKnob (index, value);
    return value;
}

void SaxModule::MeasureBrightness (const float* out, int32_t n, bool leadChanged)
{
    if (n <= 0)
        return;
    if (leadChanged)
    {
        hs1 = -hb0 * out[0];
        hs2 = hb2 * out[0];
        msFull = msHigh = 0.0;
    }
    double full = 0.0, high = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        const double x = out[i];
        const double y = hb0 * x + hs1;
        hs1 = hb1 * x - ha1 * y + hs2;
        hs2 = hb2 * x - ha2 * y;
        full += x * x;
        high += y * y;
    }
    if (full > 1e-12 * n && std::isfinite (high))
    {
        const double w = n / (smoothingLength + n);
        msFull += w * (full / n - msFull);
        msHigh += w * (high / n - msHigh);
    }
    else
        hs1 = hs2 = msFull = msHigh = 0.0;
}

SkelmorFrame* SaxModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audioSources == nullptr)
        return frame;
    const int32_t count = std::clamp (audio->count, 0, (int32_t) pickInput.size());
    const auto makeSilentMono = [audio] {
        audio->layout = AudioBlock::mono;
        MonoBuffer* out = audio->GetMono();
        std::fill (std::begin (out->samples), std::end (out->samples), 0.0f);
        return out;
    };
    if (! prepared)
    {
        makeSilentMono();
        return frame;
    }

    const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    const SkelmorFrame::Voice* knobNote = nullptr;
    if (audioSources[instrument].kind != ModulationSource::Scalar || audioSources[polyphony].kind != ModulationSource::Scalar)
        for (int32_t i = 0; i < frameCount; ++i)
        {
            const auto& v = frame->voices[i];
            if (v.nid > 0 && std::isfinite (v.NewestPitch()) && (knobNote == nullptr || Newer (v, *knobNote)))
                knobNote = &v;
        }
    const int32_t position = InstrumentPosition (Evaluate (instrument, knobNote), LegacySteps (audioSources[instrument]));
    const int32_t preferred = SaxOrder::ids[position];
    const bool poly = Evaluate (polyphony, knobNote) >= 0.5f;

    // The notes to play, newest first; a note already playing may bend past the range it started in.
    const int32_t capacity = poly ? 8 : 1;
    int32_t listedCount = 0;
    for (int32_t i = 0; i < frameCount; ++i)
    {
        const auto& v = frame->voices[i];
        const float pitch = v.NewestPitch();
        if (v.nid < 1 || ! std::isfinite (pitch))
            continue;
        if (pitch < 35.5f || pitch >= 88.5f)
        {
            bool playing = false;
            for (const auto& slot : section->slots)
                playing = playing || (slot.hadNote && slot.noteId == (uint64_t) (int64_t) v.nid && v.age >= slot.age);
            if (! playing)
                continue;
        }
        int32_t same = -1;
        for (int32_t c = 0; c < listedCount; ++c)
            if (listed[(size_t) c]->nid == v.nid)
                same = c;
        if (same >= 0)
        {
            if (v.age >= listed[(size_t) same]->age)
                continue;
            // The younger occurrence takes the place its age gives it.
            for (int32_t c = same; c + 1 < listedCount; ++c)
                listed[(size_t) c] = listed[(size_t) c + 1];
            --listedCount;
        }
        int32_t at = 0;
        while (at < listedCount && ! Newer (v, *listed[(size_t) at]))
            ++at;
        if (at >= capacity)
            continue;
        for (int32_t c = std::min (listedCount, capacity - 1); c > at; --c)
            listed[(size_t) c] = listed[(size_t) c - 1];
        listed[(size_t) at] = &v;
        listedCount = std::min (listedCount + 1, capacity);
    }

    const float enabled = Evaluate (enable, listedCount > 0 ? listed[0] : nullptr);
    if (enabled < 0.5f)
    {
        // Off the audio path's expensive work: the voices stop where they are, their constants stay.
        if (running)
            section->Reset();
        running = false;
        return frame;
    }
    running = true;

    const bool trimByBrightness = audioSources[embouchure].kind == ModulationSource::Scalar;
    for (int32_t n = listedCount - 1; n >= 0; --n)
    {
        const auto& v = *listed[(size_t) n];
        auto& c = controls[(size_t) n];
        c = {};
        c.noteId = (uint64_t) (int64_t) v.nid;
        c.pitch = v.NewestPitch();
        c.strike = std::isfinite (v.strike) ? std::clamp (v.strike / 127.0, 0.0, 1.0) : 0.0;
        c.legato = v.legato;
        c.age = v.age;
        c.string = v.string;
        c.pickAttack = Evaluate (pickAttack, &v);
        c.breath = Evaluate (breath, &v);
        c.embouchure = Evaluate (embouchure, &v);
        c.tongue = Evaluate (tongue, &v);
        c.crescendo = Evaluate (crescendo, &v) * crescendoScale;
        c.vibrato = Evaluate (vibrato, &v);
        const float b = v.NewestBrightness();
        if (trimByBrightness && std::isfinite (b))
            c.embouchure = std::clamp (c.embouchure + (std::clamp ((double) b, 0.0, 1.0) - 0.5) * 0.3, 0.0, 1.0);
    }

    reeds::SaxSection::Block block;
    block.notes = controls.data();
    block.noteCount = listedCount;
    block.poly = poly;
    block.preferredInstrument = preferred;
    block.pickAttack = listedCount > 0 ? controls[0].pickAttack : Evaluate (pickAttack, nullptr);
    if (audio->layout == AudioBlock::sixStrings)
        block.strings = audio->stringPlane;
    else if (audio->layout != AudioBlock::none && block.pickAttack > 0.0)
    {
        pickInput.fill (0.0f);
        MixToMono (*audio, pickInput.data());
        const float scale = audio->layout == AudioBlock::stereo ? 0.5f : audio->layout == AudioBlock::eightChannels ? 0.125f : 1.0f;
        for (int32_t i = 0; i < count; ++i)
            pickInput[(size_t) i] *= scale;
        block.monoPick = pickInput.data();
    }

    MonoBuffer* out = makeSilentMono();
    block.out = out->samples;
    block.count = count;
    const int32_t previousLead = section->leadVoice;
    section->StartBlock (block);
    MeasureBrightness (out->samples, count, section->leadVoice != previousLead);
    if (section->FinishBlock (block))
        for (int32_t i = 0; i < count; ++i)
            out->samples[i] = Limit (out->samples[i]);

    const auto& lead = section->slots[(size_t) section->leadVoice].voice;
    const int32_t leadPosition = SaxOrder::Position (lead.instrument);
    const PanelWord previous = PanelWord::Unpack (panelState.load (std::memory_order_relaxed));
    PanelWord word;
    word.selectedInstrument = position;
    word.notesSounding = listedCount > 0;
    if (listedCount > 0)
    {
        word.shownInstrument = leadPosition;
        word.keyState = lead.sounding ? (uint32_t) std::lround (255.0 * std::clamp (lead.octaveKey, 0.0, 1.0)) : 0u;
    }
    else
    {
        word.shownInstrument = previous.selectedInstrument == position ? previous.shownInstrument : position;
        word.keyState = word.shownInstrument == leadPosition ? previous.keyState : 0u;
    }
    word.pressureLevel = (int32_t) std::lround (255.0 * std::clamp (lead.s.breathLevel, 0.0, 1.0));
    const double brightness = msFull >= 1e-8 ? std::clamp (1.0 + std::log10 (std::max (msHigh / msFull, 1e-6)) / 3.6, 0.0, 1.0)
                                             : 0.0;
    word.brightnessLevel = (int32_t) std::lround (255.0 * brightness);
    panelState.store (word.Pack(), std::memory_order_relaxed);
    return frame;
}

bool SaxModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const ModulationSource& source = sources[i];
        if (i == instrument && source.kind == ModulationSource::Scalar)
        {
            const float v = EvaluateModulationSource (&source, api->GetSongPosition());
            AppendFloatLine (writer, "instrument : ", (double) InstrumentPosition (v, 0) / 3.0);
        }
        else if (i == polyphony && source.kind == ModulationSource::Scalar)
            AppendIntLine (writer, "polyphony : ", EvaluateModulationSource (&source, api->GetSongPosition()) >= 0.5f ? 1 : 0, true);
        else
            WriteModuleParameter (*this, writer, Key (i), i);
    }
    const int32_t steps = LegacySteps (sources[instrument]);
    if (steps == 2 || steps == 3)
        AppendIntLine (writer, "instrumentSteps : ", steps, true);
    else
    {
        AppendIntLine (writer, "instrumentSteps : ", 4, true);
        if (steps != 4)
            AppendIntLine (writer, "instrumentAscending : ", 1, true);
    }
    AppendIntLine (writer, "breathPressure : ", sources[breath].kind == ModulationSource::Pressure ? 1 : 0, true);
    return true;
}

bool SaxModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    const int32_t steps = ReadIntSetting (node, "instrumentAscending", 0) == 0 ? ReadIntSetting (node, "instrumentSteps", 2) : 0;
    if (node->FindChild ("instrument") == nullptr)
        sources[instrument] = ScalarSource (2.0f / 3.0f);
    if (node->FindChild ("polyphony") == nullptr)
        sources[polyphony] = ScalarSource (1.0f);
    const bool breathPressure = ReadIntSetting (node, "breathPressure", 1) != 0;
    int64_t identity = -1;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        if (child == nullptr)
            continue;
        const ModulationSource shape = i == breath && breathPressure ? NoteDrivenSource (ModulationSource::Pressure) : ScalarSource (0.0f);
        ReadModuleParameter (*this, *child, i, shape);
        if (i != instrument)
            continue;
        const bool cable = child->GetText (true).find ("Cable") != std::string::npos || child->FindChild ("source") != nullptr;
        if (cable)
        {
            const TextTreeNode* origin = child->FindChild ("source") != nullptr ? child->FindChild ("source") : child;
            identity = Identity (ReadIntSetting (origin, "host", -1), ReadIntSetting (origin, "parameter", -1));
        }
        else
        {
            const float v = EvaluateModulationSource (&sources[instrument], api->GetSongPosition());
            StoreModulationValue (sources[instrument], std::clamp ((float) InstrumentPosition (v, steps) / 3.0f, 0.0f, 1.0f));
        }
    }
    legacyInstrumentSources = { -1, -1, -1 };
    if (steps >= 2 && steps <= 4)
        legacyInstrumentSources[(size_t) (steps - 2)] = identity;
    return true;
}

int32_t SaxModule::CurrentInstrument()
{
    if (sources == nullptr)
        return 2;
    const float v = sources[instrument].kind == ModulationSource::Scalar ? GetParameterValue (instrument, false)
                                                                         : KnobValue (instrument);
    return InstrumentPosition (v, LegacySteps (sources[instrument]));
}

const char* SaxModule::InstrumentName (int32_t i)
{
    return SaxOrder::Name (i);
}

std::array<float, 4> SaxModule::DrawInstrumentPicture (Texture*, int32_t)
{
    return { 0.0f, 0.0f, 1.0f, 1.0f };
}

void SaxModule::DrawInstrumentLabel (RenderLoop&, const Sprite&, int32_t, uint32_t, Texture*)
{
}
