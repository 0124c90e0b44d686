/*
 * Holds falling strings through the engine and shows their levels on the panel. In each block
 * Process turns the knobs into settings, runs the engine over the string plane, puts the result
 * back into the block, passes the notes through the frame state and publishes a snapshot.
 * DrawMeters later reads that snapshot into a copy of its own, so drawing reaches the sound side's
 * results only through the display channel. Process takes its knobs from audioSources, while the
 * face and loading work on sources. Both fall back to the shared defaults when their set is
 * absent.
 */
#include "modules/effects/sustainer/SustainerModule.h"

#include "modules/amps/VeskUnitFrames.h"
#include "modules/effects/sustainer/SustainerDefaults.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    // The text of a child that holds exactly one plain value; empty otherwise.
    std::string SingleValue (const TextTreeNode* node, const char* key)
    {
        const auto* child = node->FindChild (key);
        if (child == nullptr || ! child->typeName.empty() || child->childCount != 1 || child->children[0]->childCount != 0)
            return {};
        // A child with a type name, or whose one entry has children itself, has already been
        // turned away, so callers can compare the result with a word and simply get no match.
        return child->children[0]->GetText (true);
    }

    void QueueMeter (RenderLoop& loop, Texture* texture, float x, float y, float w, float h, float meter,
                     uint32_t colour)
    {
        Sprite sprite;
        sprite.x = x;
        sprite.y = y;
        sprite.w = w;
        sprite.h = h;
        sprite.texture = texture;
        sprite.meter = meter;
        sprite.colour = colour;
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (sprite);
    }

    // A level on the meters' 72 dB scale, 0..1; none (0) for silence.
    float MeterFraction (float level)
    {
        // Written as a negated test so that NaN also ends here; std::clamp would let it through.
        if (! (level > 0.0f))
            return 0.0f;
        // Full scale gives 1, -36 dB gives -36 / 72 + 1 = 0.5, and everything at or below -72 dB
        // gives 0.
        return std::clamp (20.0f * std::log10 (level) / 72.0f + 1.0f, 0.0f, 1.0f);
    }
}

SustainerModule::SustainerModule (ModuleAPI& moduleApi, int32_t moduleMode)
    : SkelmorModule (moduleApi), mode (moduleMode), legacyName (moduleMode),
      engine (std::make_unique<SustainVeskUnit>()), frameState (std::make_unique<SustainFrameState>()),
      stringFrame (std::make_unique<StringBuffer>())
{
    meterTexture = api->CreateTexture (1);
    if (meterTexture != nullptr)
    {
        meterTexture->DrawRectangleIn (0xff1f1c19, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        meterTexture->SetUniformAxes (1);
        meterTexture->SetSize (3.0f, 128.0f);
        // One strip per row of the 128-row texture, each with its own level taken at the strip's
        // middle: about 0.014 for the first and 0.986 for the last.
        for (int32_t j = 0; j < 128; ++j)
            meterTexture->DrawPlaneMeterRect (2, 0.0f, (float) j / 128.0f, 1.0f, 1.0f / 128.0f,
                                              0.99f - 0.98f * (1.0f - ((float) j + 0.5f) / 128.0f));
    }
}

SustainerModule::~SustainerModule() = default;

void SustainerModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    engine->Prepare (sampleRate);
}

void SustainerModule::ResetHostStream()
{
    engine->ResetState();
    frameState->Reset();
    // The empty snapshot clears the panel too: with no ids in it, DrawMeters frees its columns at
    // the next drawing.
    display.Publish ({});
}

// On the plain curve 0.25 gives 3 dB/s. On the piano curve 0.5 means a fall of 2.5 s, so 24 dB/s,
// and the 0.01 s floor keeps a value of 0 from dividing by zero and gives 6000 dB/s.
double SustainerModule::DecayOf (float value) const
{
    if (! pianoDecayCurve)
        return 12.0 * value;
    return 60.0 / std::max (10.0 * value * value, 0.01);
}

SkelmorFrame* SustainerModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const auto& defaults = SustainerDefaults();
    float knobs[knobCount] {};
    // The table has no row for index 5, so that entry of knobs stays at 0.
    for (const auto& row : parameterTable)
        knobs[row.index] = audioSources != nullptr
                               ? EvaluateModulationSource (&audioSources[row.index], api->GetSongPosition())
                               : defaults[(size_t) row.index];
    auto settings = ComputeSustainSettings (knobs);
    // The settings are computed from the knob values alone, without the curve flag, so the piano
    // rate has to be put in afterwards.
    if (pianoDecayCurve)
    {
        // Finiteness is tested before the clamp because a NaN would survive it and reach the
        // engine as a decay rate.
        const float v = knobs[decayParameter];
        settings.decay = DecayOf (std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : defaults[decayParameter]);
    }

    VeskUnitFrame input, output;
    const bool sixStrings = audio != nullptr && audio->layout == AudioBlock::sixStrings && audio->stringPlane != nullptr;
    // Without a string plane the engine still runs, told only how many samples the block has.
    if (sixStrings)
        input.SetPlane (audio->stringPlane);
    else
        input.samples = audio != nullptr ? audio->count : 0;
    engine->Run (input, settings, output);

    const StringBuffer* strings = nullptr;
    if (sixStrings)
    {
        // When the engine's output can't be turned back into a string plane, the block is marked
        // as carrying no audio. The layout is therefore tested again before the plane is used, and
        // strings stays null for the steps below.
        if (! BuildVeskUnitFrame (output, *audio, stringFrame.get()))
            audio->layout = AudioBlock::none;
        if (audio->layout == AudioBlock::sixStrings)
            strings = audio->stringPlane;
    }

    SkelmorFrame* result = frame;
    // This has to follow the engine's run, since the frame state is given the engine along with
    // the processed strings.
    if (frame != nullptr)
        result = frameState->Process (*frame, strings, *engine, settings, settings.decay);

    FillSustainDisplay (snapshot, *engine, strings, settings.enable, (float) settings.threshold);
    if (frame != nullptr)
        frameState->AddNoteRecords (snapshot, *frame);
    // Published only after string and note records are both in, so the face doesn't get a
    // half-filled snapshot.
    display.Publish (snapshot);
    return result;
}

// An index without a text leaves the zeroed buffer as it is, which returns an empty string.
std::string SustainerModule::ParameterText (int32_t index, float v) const
{
    char text[24] {};
    switch (index)
    {
        case decayParameter:
            if (pianoDecayCurve)
                std::snprintf (text, sizeof text, "%.2f s", std::max (10.0 * v * v, 0.01));
            else
                std::snprintf (text, sizeof text, "%.1f dB/s", 12.0 * v);
            break;
        // Runs from 20 ms at 0 to 150 ms at 1; the default from SustainerDefaults lands on 60 ms.
        case captureParameter: std::snprintf (text, sizeof text, "%.0f ms", 20.0 * std::pow (7.5, (double) v)); break;
        // Runs from 20 ms at 0 over 200 ms at 0.5 to 2000 ms at 1.
        case releaseParameter: std::snprintf (text, sizeof text, "%.0f ms", 20.0 * std::pow (100.0, (double) v)); break;
        // Runs from -60 dBFS at 0 to -12 dBFS at 1, with 0.5 at -36.
        case thresholdParameter: std::snprintf (text, sizeof text, "%.1f dBFS", 48.0 * v - 60.0); break;
        case freezeParameter: return v >= 0.5f ? "ON" : "OFF";
        default: break;
    }
    return text;
}

// Reads the panel's set, not the one Process uses, and returns a finite value in 0..1 whatever the
// source yields, so the drawing code needs no checks of its own.
float SustainerModule::FaceValue (int32_t index)
{
    const float v = sources != nullptr ? EvaluateModulationSource (&sources[index], api->GetSongPosition())
                                       : SustainerDefaults()[(size_t) index];
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : SustainerDefaults()[(size_t) index];
}

void SustainerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    // Handled ahead of the tests below, so the switch is drawn even when sources is null.
    if (index == enableParameter)
    {
        texture->DrawGlyphButton (' ', false, highlight ? 1 : 0, GetStyle());
        return;
    }
    const ParameterRow* row = nullptr;
    for (const auto& r : parameterTable)
        if (r.index == index)
            row = &r;
    if (row == nullptr || sources == nullptr)
        return;
    // A knob fed by a cable shows its label without a value.
    if (sources[index].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), row->label);
        return;
    }
    const float v = FaceValue (index);
    if (index == freezeParameter)
        texture->DrawParameterKnob (highlight, GetStyle(), "Freeze", v >= 0.5f ? "ON" : "OFF", 2, v >= 0.5f ? 1.0f : 0.0f);
    else
        texture->DrawParameterKnob (highlight, GetStyle(), row->label, ParameterText (index, v).c_str(), 0, v);
}

bool SustainerModule::SaveSettings (ByteBuffer& writer)
{
    // Both lines are written only when they differ from the plain case; LoadState reads a missing
    // one as the module's own mode or the dB-per-second curve.
    if (legacyName != 0)
        AppendText (writer, legacyName == 1 ? "legacy_name : sustainer\n" : "legacy_name : freeze\n");
    if (pianoDecayCurve)
        AppendText (writer, "decay_curve : piano_release\n");
    for (const auto& row : parameterTable)
        WriteModuleParameter (*this, writer, row.key, row.index);
    return true;
}

void SustainerModule::ReadLegacyParameter (const TextTreeNode& node, const char* key, int32_t index)
{
    const auto* child = node.FindChild (key);
    if (child == nullptr)
        return;
    if (const auto* source = child->FindChild ("source"))
    {
        const int host = ReadIntSetting (source, "host", -1);
        const int parameter = ReadIntSetting (source, "parameter", -1);
        // An incomplete source makes no connection, and the parameter keeps what LoadState set
        // just before.
        if (host >= 0 && parameter >= 0)
            api->ConnectCable (host, parameter, api->GetHostId(), index);
        return;
    }
    // A plain number under any key but the switch is stored as the decay, whatever index was
    // passed; LoadState uses this path for "release".
    if (index != enableParameter && child->typeName.empty() && child->childCount == 1
        && child->children[0]->childCount == 0)
    {
        // Older patches kept the decay in percent.
        const float kept = sources != nullptr ? StoredModulationValue (sources[decayParameter]) : 0.0f;
        const float value = SavedNumberInRange (*child, 0.0f, 100.0f, kept);
        // Only numbers above 1 are divided: 50 becomes 0.5, while 0.5 and 1 stay as they are.
        SetParameterValue (decayParameter, value > 1.0f ? value / 100.0f : value);
        return;
    }
    ReadModuleParameter (*this, *child, index, ScalarSource (SustainerDefaults()[(size_t) index]));
}

bool SustainerModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;
    const auto& defaults = SustainerDefaults();
    // Either of these two keys marks the older form of the state.
    if (node->FindChild ("kind") != nullptr || node->FindChild ("enabled") != nullptr)
    {
        const auto kind = SingleValue (node, "kind");
        legacyName = mode != 0 ? mode : 1;
        pianoDecayCurve = kind == "piano";
        // The older form names only a few parameters, so all seven are first put back to plain
        // defaults, which also drops any modulation they had.
        if (sources != nullptr)
            for (int32_t i = 0; i < knobCount; ++i)
                sources[i] = ScalarSource (defaults[(size_t) i]);
        // These starting values must come before the reads below, which replace them only where
        // the state has something to say. Kind "freeze" turns the freeze knob on, and the piano
        // kind starts at 0.5, a fall of 2.5 s.
        SetParameterValue (enableParameter, 0.0f);
        SetParameterValue (decayParameter, pianoDecayCurve ? 0.5f : 0.0f);
        SetParameterValue (freezeParameter, kind == "freeze" ? 1.0f : 0.0f);
        ReadLegacyParameter (*node, "enabled", enableParameter);
        if (pianoDecayCurve)
            ReadLegacyParameter (*node, "release", decayParameter);
    }
    else
    {
        const auto legacy = SingleValue (node, "legacy_name");
        legacyName = legacy == "sustainer" ? 1 : legacy == "freeze" ? 2 : mode;
        pianoDecayCurve = SingleValue (node, "decay_curve") == "piano_release";
        // Only keys present in the state are read; the others keep their current values.
        for (const auto& row : parameterTable)
            if (const auto* child = node->FindChild (row.key))
                ReadModuleParameter (*this, *child, row.index, ModulationSource {});
    }
    api->SetParameterState (0, enableParameter, legacyName != 0 ? 4 : 3);
    return true;
}

void SustainerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    struct Place
    {
        int32_t index;
        float x, y, w, h;
    };
    static constexpr Place knobs[] = { { decayParameter, 0.0f, 0.54f, 0.4f, 0.27f },
                                       { captureParameter, 0.33f, 0.11f, 0.33f, 0.22f },
                                       { releaseParameter, 0.6f, 0.54f, 0.4f, 0.27f },
                                       { thresholdParameter, 0.0f, 0.11f, 0.33f, 0.22f } };
    for (const auto& k : knobs)
        PlaceKnob (*this, area, mouse, k.index, k.x, k.y, k.w, k.h, FaceValue (k.index));
    PlaceToggleKnob (*this, area, mouse, freezeParameter, 0.66f, 0.11f, 0.33f, 0.22f,
                     FaceValue (freezeParameter) >= 0.5f ? 1.0f : 0.0f);
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
    DrawMeters (area, loop);
}

void SustainerModule::DrawMeters (const Sprite& area, RenderLoop& loop)
{
    const float dw = 0.95f * area.w, dh = 0.7f * 0.22f * area.h;
    if (dw < 1.0f || dh < 1.0f)
        return;
    const float dx = area.x + 0.025f * area.w, dy = area.y + 0.363f * area.h;
    display.Read (faceSnapshot);

    // First free the columns whose id has gone from the snapshot, then give new ids the leftmost
    // free ones. A string thus keeps its column while it sounds: with columns 5, 6, 7, if 6 ends
    // and 8 begins, the result is 5, 8, 7. Id 0 means an empty column.
    for (auto& column : faceColumns)
    {
        bool carried = false;
        for (const auto& record : faceSnapshot.records)
            carried = carried || (record.id == column && column != 0);
        if (! carried)
            column = 0;
    }
    for (const auto& record : faceSnapshot.records)
    {
        if (record.id == 0 || std::find (std::begin (faceColumns), std::end (faceColumns), record.id) != std::end (faceColumns))
            continue;
        if (auto* empty = std::find (std::begin (faceColumns), std::end (faceColumns), 0u); empty != std::end (faceColumns))
            *empty = record.id;
    }

    // Queued first because the bars and the threshold line are added on top of this background.
    QueueMeter (loop, meterTexture, dx, dy, dw, dh, 0.0f, 0xff000000);
    for (int32_t c = 0; c < SustainDisplaySnapshot::recordCount; ++c)
    {
        if (faceColumns[c] == 0)
            continue;
        const SustainDisplayRecord* record = nullptr;
        for (const auto& r : faceSnapshot.records)
            if (r.id == faceColumns[c])
                record = &r;
        if (record == nullptr)
            continue;
        // Each column takes an eighth of the width: a bar of 0.1 with a margin of 0.0125 on either
        // side.
        const float x = dx + (float) c * dw / 8.0f + 0.0125f * dw;
        const float cw = 0.1f * dw;
        const float a = MeterFraction (record->inputLevel);
        const float b = MeterFraction (record->sustainLevel);
        if (a > 0.0f && cw >= 1.0f)
            QueueMeter (loop, meterTexture, x, dy, cw, dh, 0.98f * a, 0xff63ad68);
        if (b > 0.0f)
        {
            // Beside an input bar the sustain bar is half as wide and centred in it (0.025 + 0.05
            // + 0.025 = 0.1); alone it takes the full bar width.
            const float bx = a > 0.0f ? x + 0.025f * dw : x;
            const float bw = a > 0.0f ? 0.05f * dw : cw;
            const float bh = b * dh;
            // This bar shows its level by its height, growing from the bottom, with a fixed meter
            // value, whereas the input bar has full height and a varying meter.
            if (bw >= 1.0f && bh >= 1.0f)
                QueueMeter (loop, meterTexture, bx, dy + (1.0f - b) * dh, bw, bh, 0.98f, 0xffd1cb59);
        }
    }
    const float t = faceSnapshot.threshold / 72.0f + 1.0f;
    const float k = std::max (0.025f, 1.0f / dh);
    // Position from the top: -36 dBFS gives 0.5, and 0 dBFS or more gives 0. The outer limit of 1
    // - k keeps the line's whole thickness inside the meter when the threshold is at or below -72.
    const float p = std::min (t < 0.0f ? 1.0f : 1.0f - std::min (t, 1.0f), 1.0f - k);
    if (k * dh >= 1.0f)
        QueueMeter (loop, meterTexture, dx, dy + p * dh, dw, k * dh, 0.98f, 0xff54addb);
}

PanelSize SustainerModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}
