/*
 * Turns the tracked notes of a block into controls for the brass engine and hands the result to
 * the panel. Process evaluates the knobs, lists the notes, fills one control per listed note, lets
 * the engine assign and render them, and packs the lead voice's state into the atomic panelState.
 * The values of the mute and hand knobs reach the drawing methods through extraKnobValues.
 * Settings saved with six instrument steps are converted on loading, except a cable, whose
 * identity is kept so that its values go on being read through the old table. Prepare must build
 * an engine before a note can sound.
 */
#include "instruments/brass/BrassModule.h"

#include "instruments/brass/BrassMath.h"
#include "instruments/brass/BrassPicture.h"
#include "instruments/brass/MonoOutput.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    // Rows are looked up by parameter number, so their order is fixed: the constructor reads rows
    // 9 and 10 as straightMute and bellHand. The keys are the names LoadState searches for in a
    // saved state, so renaming one loses its stored value.
    const reed::ReedPanel::Knob brassKnobs[BrassModule::knobCount] = {
        { "enable", 1.0f, 3, nullptr },
        { "breath", 1.0f, 6, "Blowing pressure follows each voice by default. More pressure drives the lips harder." },
        { "embouchure", 0.5f, 6, "Lip opening and brilliance. Voice brightness trims the uncabled knob." },
        { "tongue", 0.65f, 6, "Tonguing strength for picked attacks and re-picks. A slur carries the player's air to the next note." },
        { "crescendo", 0.0f, 3, "Time to reach the requested pressure on a new breath, up to 500 ms. Zero gives the natural attack." },
        { "pickAttack", 0.5f, 3, "Use the guitar pick to start the air before pitch detection. Halvek Amp can also re-tongue the individual note from its string." },
        { "vibrato", 0.0f, 6, "Depth of lip vibrato. It develops on a held note. Zero leaves bends to the input." },
        { "instrument", 0.5f, 3, "Select the preferred brass instrument. Each note uses it within its concert range and moves to a neighboring instrument outside it." },
        { "polyphony", 1.0f, 3, "Mono follows the newest note. Poly plays up to eight notes with independent pressure, bends and releases." },
        { "straightMute", 0.0f, 3, "Insert the trumpet's straight mute. Zero is open, full travel is fully seated." },
        { "bellHand", 0.4f, 3, "Move the hand into the French horn bell for a more covered sound." },
    };

    // The old six-instrument table, without the cimbasso.
    constexpr int32_t legacyInstruments[6] { 0, 2, 3, 4, 5, 6 };
}

const char* BrassModule::Key (int32_t index)
{
    return KnobAt (brassKnobs, knobCount, index).key;
}

const char* BrassModule::HelpText (int32_t index)
{
    return KnobAt (brassKnobs, knobCount, index).help;
}

float BrassModule::DefaultValue (int32_t index)
{
    return KnobAt (brassKnobs, knobCount, index).value;
}

// Rounds to the nearest step of the knob. With seven steps 0.5 gives 6 · 0.5 + 0.5 = 3.5, so 3;
// with the old six it gives 5 · 0.5 + 0.5 = 3, and entry 3 of the table is instrument 4. The same
// value thus names different instruments, and callers must pass the right flag.
int32_t BrassModule::InstrumentIndex (float value, bool legacy)
{
    if (! std::isfinite (value))
        return brass::tenorTrombone;
    // The clamp bounds the table index below: at 1 the sum is 5.5, which truncates to the last
    // entry, 5.
    const float v = std::clamp (value, 0.0f, 1.0f);
    if (legacy)
        return legacyInstruments[(int32_t) (5.0f * v + 0.5f)];
    return (int32_t) (6.0f * v + 0.5f);
}

BrassModule::BrassModule (ModuleAPI& moduleApi) : ReedPanel (moduleApi, brass::instrumentCount)
{
    labelTexture = api->CreateTexture (1);
    InitialiseKnobs (brassKnobs, knobCount, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    // Gives the panel the default values to show until Evaluate has stored the first ones.
    for (const int32_t i : { straightMute, bellHand })
        extraKnobValues[(size_t) (i - straightMute)].store (brassKnobs[i].value);
}

BrassModule::~BrassModule() = default;

void BrassModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    // A rate of 0 marks an unsupported sample rate. No engine is built then, and Process answers
    // with silence.
    engineRate = sampleRate >= 22050 && sampleRate <= 192000 ? sampleRate : 0;
    // The old engine goes first, so two engines never exist at once and an unsupported rate leaves
    // none behind.
    engine.reset();
    if (engineRate != 0)
        engine = std::make_unique<brass::BrassEngine> ((double) engineRate);
    running = false;
    panelState.store (initialPanelState);
}

// The remembered cable is packed into 64 bits, host in the low half and parameter in the high
// half: host 5 with parameter 2 is 2 · 2^32 + 5. Once the knob is wired to another cable the
// comparison fails, and its values are read with seven steps again. The test for -1 comes first
// because -1 would unpack to host -1, parameter -1.
bool BrassModule::IsLegacyCable (const ModulationSource& source)
{
    if (legacyInstrumentSource == -1 || source.kind != ModulationSource::Cable)
        return false;
    return source.cableHost == (int32_t) (legacyInstrumentSource & 0xffffffff)
           && source.cableParameter == (int32_t) (legacyInstrumentSource >> 32);
}

float BrassModule::Evaluate (int32_t index, const SkelmorFrame::Voice* note)
{
    const float value = EvaluateKnob (index, note, engineRate);
    // The subtraction relies on straightMute being the first parameter past the base panel's own.
    // Relaxed order is enough, as each value stands alone and publishes no other data.
    if (index >= panelKnobCount)
        extraKnobValues[(size_t) (index - straightMute)].store (value, std::memory_order_relaxed);
    return value;
}

// The frame is returned unchanged on every path, so the notes pass on whether or not the brass
// plays them.
SkelmorFrame* BrassModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audioSources == nullptr)
        return frame;
    // Bounds both the write into pickInput and the limiter loop below.
    const int32_t count = std::clamp (audio->count, 0, (int32_t) pickInput.size());
    if (engine == nullptr)
    {
        brass::SilentMono (*audio);
        return frame;
    }

    const int32_t frameCount = frame != nullptr ? std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity) : 0;
    const SkelmorFrame::Voice* knobNote = KnobNote (frame, frameCount);
    // The instrument and the polyphony apply to the whole block, so they are evaluated once, with
    // the note KnobNote picks. The polyphony must be known before ListNotes, which it limits to
    // one note or eight.
    const int32_t requested = InstrumentIndex (Evaluate (instrument, knobNote), IsLegacyCable (audioSources[instrument]));
    const bool poly = Evaluate (polyphony, knobNote) >= 0.5f;

    // A note already playing may bend past the range it started in.
    const auto inRangeOrPlaying = [this] (const SkelmorFrame::Voice& v) {
        // These bounds admit the pitches that round to 20 through 82. A pitch that is not a number
        // fails both comparisons and is accepted only if a voice already plays the note.
        const float pitch = v.NewestPitch();
        if (pitch >= 19.5f && pitch < 82.5f)
            return true;
        for (const auto& slot : engine->voices)
            if (slot.hasNote != 0 && slot.assignedNoteId == v.nid && slot.assignedAge <= v.age)
                return true;
        return false;
    };
    const int32_t listedCount = ListNotes (frame, frameCount, poly ? 8 : 1, inRangeOrPlaying, listed.data());

    const float enabled = Evaluate (enable, listedCount > 0 ? listed[0] : nullptr);
    // Switched off, the module returns before the audio is touched, so the input passes through; a
    // missing engine silences the block instead.
    if (enabled < 0.5f)
    {
        // The engine and panel are reset only on the block that switches off, not on each block
        // that stays off.
        if (running)
        {
            engine->Reset();
            panelState.store (initialPanelState);
        }
        running = false;
        return frame;
    }
    running = true;

    // Only a plain knob value is trimmed by brightness. A cabled or note-driven embouchure is used
    // as evaluated.
    const bool trimByBrightness = audioSources[embouchure].kind == ModulationSource::Scalar;
    for (auto& c : controls)
        c = {};
    // Runs from the oldest note to the newest, so the values that Evaluate leaves for the panel
    // are those of the newest note.
    for (int32_t n = listedCount - 1; n >= 0; --n)
    {
        const auto& v = *listed[(size_t) n];
        auto& c = controls[(size_t) n];
        c.noteId = v.nid;
        c.pitch = v.NewestPitch();
        c.strike = std::isfinite (v.strike) ? std::clamp (v.strike / 127.0, 0.0, 1.0) : 0.0;
        c.legato = v.legato ? 1 : 0;
        c.pickAttack = Evaluate (pickAttack, &v);
        c.breath = Evaluate (breath, &v);
        c.embouchure = Evaluate (embouchure, &v);
        c.tongue = Evaluate (tongue, &v);
        c.crescendo = Evaluate (crescendo, &v) * crescendoScale;
        c.vibrato = Evaluate (vibrato, &v);
        c.straightMute = Evaluate (straightMute, &v);
        c.bellHand = Evaluate (bellHand, &v);
        c.age = v.age;
        c.string = v.string;
        const float b = v.NewestBrightness();
        // Brightness 0.5 is neutral and the trim reaches 0.16 either way. An embouchure of 0.5
        // becomes 0.66 at brightness 1 and 0.34 at 0; a negative brightness counts as 0, and one
        // that is not finite leaves the knob alone.
        if (trimByBrightness && std::isfinite (b))
            c.embouchure = std::clamp (c.embouchure + 0.32 * (b < 0.0f ? -0.5 : std::min ((double) b, 1.0) - 0.5), 0.0, 1.0);
    }

    brass::BrassBlock block;
    block.poly = poly;
    block.requested = requested;
    double pickLevel = listedCount > 0 ? controls[0].pickAttack : 0.0;
    if (listedCount == 0)
    {
        engine->IdleLeadVoice (requested);
        // With no note listed the pick level still has to be known, since a pick may start the air
        // before a pitch is detected.
        pickLevel = Evaluate (pickAttack, nullptr);
    }
    block.idlePickAttack = pickLevel;
    if (audio->layout == AudioBlock::sixStrings)
        block.strings = audio->stringPlane;
    else if (audio->layout != AudioBlock::none && pickLevel > 0.0)
    {
        // The mix has to be taken before SilentMono below, which turns the same audio block into
        // the output.
        MixPick (*audio, pickInput.data(), count);
        block.monoIn = pickInput.data();
    }

    MonoBuffer* out = brass::SilentMono (*audio);
    block.out = out->samples;
    block.count = count;
    engine->Assign (controls.data(), listedCount, poly, block);
    // Assign comes first because it gives the voices the notes that Render then plays. The limiter
    // runs only when Render returns true.
    if (engine->Render (block))
        for (int32_t i = 0; i < count; ++i)
            out->samples[i] = Limit (out->samples[i]);

    auto& lead = engine->voices[(size_t) engine->leadVoice];
    const PanelWord previous = PanelWord::Unpack (panelState.load (std::memory_order_relaxed));
    PanelWord word;
    word.selectedInstrument = requested;
    word.notesSounding = listedCount > 0;
    // While notes sound, the panel shows the instrument the lead voice really plays, which may be
    // a neighbour of the requested one. After the last note it keeps that picture until another
    // instrument is requested.
    if (listedCount > 0)
        word.shownInstrument = lead.instrument;
    else
        word.shownInstrument = previous.selectedInstrument == requested ? previous.shownInstrument : requested;
    const bool leadRings = lead.Sounds (lead.instrument) || (lead.tailMask >> lead.instrument & 1u) != 0;
    // The bits of a key state mean different things for different instruments, so it is passed on
    // only if it belongs to the one shown and the lead voice still sounds or rings out.
    if (leadRings && (listedCount > 0 || lead.instrument == word.shownInstrument))
        word.keyState = engine->LeadKeyState();
    word.pressureLevel = (int32_t) std::lround (std::clamp (engine->LeadPressure(), 0.0, 1.0) * 255.0);
    word.brightnessLevel = (int32_t) std::lround (std::max (engine->Brightness(), 0.0) * 255.0);
    // All fields travel in one atomic word, so a reader cannot see the instrument of one block
    // with the keys of another.
    panelState.store (word.Pack(), std::memory_order_relaxed);
    return frame;
}

bool BrassModule::SaveSettings (ByteBuffer& writer)
{
    if (sources == nullptr)
        return true;
    // Rounds to a whole step: 0.4 gives index 2 and is written as 2/6, which InstrumentIndex reads
    // back as 2.
    SaveKnobs (writer, [] (float v) { return (double) InstrumentIndex (v, false) / 6.0; });
    // A cable still read through the old table is saved with 6 steps, so that the next LoadState
    // remembers it again.
    AppendIntLine (writer, "instrumentSteps : ", IsLegacyCable (sources[instrument]) ? 6 : 7, true);
    AppendIntLine (writer, "breathPressure : ", sources[breath].kind == ModulationSource::Pressure ? 1 : 0, true);
    return true;
}

bool BrassModule::LoadState (const LoadData& state)
{
    const TextTreeNode* node = state.state;
    if (node == nullptr || sources == nullptr)
        return false;
    // A state without this entry counts as one with six steps.
    const int steps = ReadIntSetting (node, "instrumentSteps", 6);
    if (node->FindChild ("instrument") == nullptr)
    {
        sources[instrument] = ScalarSource (0.5f);
    }
    const bool breathPressure = ReadIntSetting (node, "breathPressure", 1) != 0;
    // Cleared before the loop, or a cable remembered from an earlier load could still match.
    legacyInstrumentSource = -1;
    for (int32_t i = 0; i < knobCount; ++i)
    {
        const TextTreeNode* child = node->FindChild (Key (i));
        // A parameter absent from the state keeps its present source; only the instrument was
        // given a default above.
        if (child == nullptr)
            continue;
        const ModulationSource shape = i == breath && breathPressure ? NoteDrivenSource (ModulationSource::Pressure) : ScalarSource (0.0f);
        ReadModuleParameter (*this, *child, i, shape);
        if (i != instrument || steps != 6)
            continue;
        // A cable's values arrive later and cannot be converted here, so its identity is stored
        // for IsLegacyCable.
        if (const auto cable = SavedCable (*child))
            legacyInstrumentSource = CableIdentity (*cable);
        else
        {
            // A fixed value is converted once. An old 0.4 gives entry 2, which is instrument 3,
            // and is stored as 3/6 = 0.5; the seven-step reading of 0.5 is 3 again.
            const float v = EvaluateModulationSource (&sources[instrument], api->GetSongPosition());
            StoreModulationValue (sources[instrument], std::clamp ((float) InstrumentIndex (v, true) / 6.0f, 0.0f, 1.0f));
        }
    }
    return true;
}

float BrassModule::ShownExtra (int32_t index)
{
    if (sources == nullptr)
        return 0.0f;
    // A plain knob is read directly, so it follows the mouse even while no audio runs. Other
    // sources show the value last evaluated in Process.
    return sources[index].kind == ModulationSource::Scalar ? brass::UnitKnob (GetParameterValue (index, false))
                                                            : extraKnobValues[(size_t) (index - straightMute)].load();
}

void BrassModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index != straightMute && index != bellHand)
    {
        ReedPanel::DrawParameter (index, texture, highlight);
        return;
    }
    if (texture == nullptr || sources == nullptr)
        return;
    const char* label = index == straightMute ? "STRAIGHT MUTE" : "BELL HAND";
    if (sources[index].kind != ModulationSource::Scalar)
    {
        DrawParameterKnob (index, texture, highlight, label, false);
        return;
    }
    const float v = brass::UnitKnob (GetParameterValue (index, false));
    // The words are chosen after rounding: 0.996 already reads as the full position and 0.004 as
    // Open, so neither 100% nor 0% appears.
    const long percent = std::lround (100.0f * v);
    char text[16];
    if (percent == 100)
        std::snprintf (text, sizeof text, "%s", index == straightMute ? "Seated" : "Covered");
    else if (percent == 0)
        std::snprintf (text, sizeof text, "Open");
    else
        std::snprintf (text, sizeof text, "%ld%%", percent);
    texture->DrawParameterKnob (highlight, GetStyle(), label, text, 0, v);
}

int32_t BrassModule::CurrentInstrument()
{
    if (sources == nullptr)
        return brass::tenorTrombone;
    const float v = sources[instrument].kind == ModulationSource::Scalar ? GetParameterValue (instrument, false)
                                                                         : KnobValue (instrument);
    return InstrumentIndex (v, IsLegacyCable (sources[instrument]));
}

const char* BrassModule::InstrumentName (int32_t i)
{
    return i >= 0 && i < brass::instrumentCount ? brass::brassInstruments[i].name : "";
}

std::array<float, 4> BrassModule::DrawInstrumentPicture (Texture* texture, int32_t i)
{
    const float s = i == brass::trumpet ? 0.94f : 0.88f;
    // The product w · s is 0.9, so x becomes 0.05 - 0.06w and the picture's abscissa 0.06 lands at
    // 0.05 of the texture. For s = 0.88, w is about 1.023, and abscissa 0.94 lands at 0.95.
    const float w = 0.9f / s;
    const float h = std::min (1.25f * w, 1.3333334f);
    // A new picture brings its own mechanism shape.
    if (labelTexture != nullptr)
        labelTexture->Clear();
    const std::array<float, 4> frame { 0.5f - w * (0.5f * s + 0.06f), 0.44f - 0.475f * h, w, h };
    brass::DrawBrassPicture ({ texture, frame[0], frame[1], frame[2], frame[3] }, i);
    return frame;
}

void BrassModule::DrawInstrumentLabel (RenderLoop& loop, const Sprite& area, int32_t i, uint32_t keyState, Texture* texture)
{
    const float extra = i == brass::trumpet ? ShownExtra (straightMute) : i == brass::frenchHorn ? ShownExtra (bellHand) : 0.0f;
    brass::DrawBrassMarks (loop, area, i, keyState, texture, labelTexture, extra);
}

void BrassModule::DrawExtras (const Sprite& cell, const MouseState& mouse)
{
    const int32_t current = CurrentInstrument();
    if (current != brass::trumpet && current != brass::frenchHorn)
        return;
    const int32_t index = current == brass::trumpet ? straightMute : bellHand;
    const Sprite square = FitSquare (cell);
    // The mouse is handled before the texture is checked, so the knob can be turned even when it
    // cannot be drawn.
    HandleKnobMouse (*this, square, index, mouse);
    Texture* texture = parameterTextures[index];
    if (texture == nullptr || renderLoop == nullptr)
        return;
    texture->SetSize (square.w, square.h);
    Sprite knob = square;
    knob.meter = ShownExtra (index);
    QueueTextured (*renderLoop, knob, texture);
    RegisterParameterArea (*this, api->GetHostId(), index, square);
}
