/*
 * Plays one slot's tracked notes on the engine and draws the panel that edits it. On the audio
 * side, Process brings the knobs up to date, turns the difference between the last frame and this
 * one into MIDI, hands that to the engine and renders over the slot's audio. On the drawing side,
 * DrawHeader and DrawParameter paint textures, and Render lays them out and passes the mouse to
 * the same cells. Both sides identify a parameter by its knob index, so the index lists in Render
 * and the ranges in DrawParameter must agree.
 */
#include "modules/synths/ported/JX10SynthModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "ui/render/CommandBuffer.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    uint32_t ClampedGrey (float level) { return GreyColour (std::clamp (level, 0.0f, 1.0f)); }

    // Takes x, y, w and h as fractions of the panel; the copy keeps the panel's other sprite
    // fields.
    Sprite Area (const Sprite& panel, float x, float y, float w, float h)
    {
        Sprite s = panel;
        s.x = panel.x + x * panel.w;
        s.y = panel.y + y * panel.h;
        s.w = w * panel.w;
        s.h = h * panel.h;
        return s;
    }

    // Face geometry, in fractions of the panel: the header band, the oscillators' third, the middle columns and the
    // envelope fifth.
    constexpr float bodyTop = 0.11f;
    constexpr float labelHeight = 0.06f;
    // Four rows from bodyTop end at 0.11 + 4 * 0.22 = 0.99, just inside the panel.
    constexpr float cellHeight = 0.22f;
    constexpr float leftWidth = 0.33f;
    // Three columns fill exactly the gap from leftWidth (0.33) to envelopeLeft (0.8), so changing
    // either edge means changing 0.47 too.
    constexpr float middleCell = 0.47f / 3.0f;
    constexpr float envelopeLeft = 0.8f;
    constexpr float trackHeight = 0.36f;
}

JX10SynthModule::JX10SynthModule (ModuleAPI& moduleApi) : PortedSynthModule<JX10Engine> (moduleApi)
{
    // Render passes the programReel texture to its selector; DrawHeader paints the other five and
    // skips null ones.
    for (auto& texture : textures)
        texture = api->CreateTexture (1);
}

void JX10SynthModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    // Process hands this to the MIDI conversion as its sample rate; until Prepare has run it is 0.
    rate = (double) sampleRate;
    TakeProgramChange();
    engine.SetSampleRate ((float) sampleRate);
}

SkelmorFrame* JX10SynthModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (frame == nullptr || audio == nullptr)
        return nullptr;
    frame->flags |= 1;

    // Comes before any note is handled, so notes and knob changes of one block meet in that order.
    TakeKnobs();

    const int32_t count = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    midi.clear();
    FrameToMidiSettings settings;
    settings.bendRange = 8;
    settings.maxLegatoInterval = 7;
    settings.pressureMode = 1;
    settings.sampleRate = rate;
    settings.songPosition = api->GetSongPosition();
    settings.mpe = true;
    settings.multiChannel = true;
    settings.legacyChannel = 0;
    settings.samplesPerFrame = count;
    settings.velocitySource = &velocitySource;
    settings.pressureSource = &pressureSource;
    FrameToMidi (*frame, previousFrame, activeNotes, settings, midi);
    // Stored only after the conversion, which needs the preceding block's frame; storing it sooner
    // would make both frames equal.
    previousFrame = *frame;

    auto* stereo = audio->GetStereo();
    // Clears the full buffers, not just count samples, so none of the slot's input survives past
    // the rendered part.
    std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
    std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
    // Positions within the block are dropped here, since the engine starts queued notes at the
    // block's first sample.
    for (const auto metadata : midi)
        engine.HandleMidiMessage (metadata.data, metadata.numBytes);
    engine.ProcessBlock (stereo->left, stereo->right, count);
    midi.clear();
    return nullptr;
}

std::string JX10SynthModule::KnobText (int32_t index) const
{
    // Eight characters and the terminating zero, the least FormatParameterValue accepts. An index
    // out of range is formatted with 0 and never reaches KnobValue.
    char text[9] {};
    JX10Engine::FormatParameterValue (index, index >= 0 && index < parameterCount ? KnobValue (index) : 0.0f, text);
    return text;
}

void JX10SynthModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    static const Style defaultStyle;
    const Style& style = GetStyle() != nullptr ? *GetStyle() : defaultStyle;
    const float b = style.backgroundLevel;
    const auto fill = [] (Texture* texture, uint32_t colour) {
        texture->Clear();
        texture->SetColour (colour);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    };
    // The clamp matters for dark styles: a background level of 0.03 gives -0.02, which becomes 0.
    if (textures[background] != nullptr)
        fill (textures[background], ClampedGrey (b - 0.05f));
    if (textures[track] != nullptr)
        fill (textures[track], ClampedGrey (26.0f / 255.0f));
    const struct
    {
        TextureIndex index;
        const char* text;
        float level;
    } labels[] = { { oscillatorsLabel, "OSCILLATORS", b }, { filterLabel, "FILTER", b - 0.05f }, { ampLabel, "AMP", b } };
    for (const auto& label : labels)
    {
        Texture* texture = textures[label.index];
        if (texture == nullptr)
            continue;
        fill (texture, ClampedGrey (label.level));
        texture->SetColour (ClampedGrey (style.textLevel));
        texture->DrawText (label.text, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

void JX10SynthModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index < 0 || index >= parameterCount || texture == nullptr)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    // Render gives this knob's texture to the mode reel, so a knob face must not be painted on it.
    if (index == 3)
        return;
    const Style* style = GetStyle();
    Style copy = style != nullptr ? *style : Style {};
    // These eight are slider handles, two envelopes of four stages. Index 16 gives (16 - 11) % 4 =
    // 1, the letter D.
    if (index >= 11 && index <= 18)
    {
        texture->DrawTile (&copy, highlight);
        const char letter[2] = { "ADSR"[(index - 11) % 4], 0 };
        texture->DrawTextIn (letter, ClampedGrey (26.0f / 255.0f), 0.0f, 0.0f, 1.0f, copy.flatLook != 0 ? 0.5f : 1.0f);
        return;
    }
    // With 11 to 18 already returned, this leaves 6 to 10 and 19, the knobs Render puts on the
    // darker background. Only the local copy of the style is darkened.
    if (index >= 6 && index <= 19)
        copy.backgroundLevel -= 0.05f;
    texture->DrawParameterKnob (highlight, &copy, JX10Engine::ParameterKey (index), KnobText (index).c_str(), 0,
                                KnobValue (index));
}

void JX10SynthModule::PlaceKnob (int32_t index, const Sprite& cell, const MouseState& mouse, RenderLoop& loop)
{
    // Mouse and parameter area use the whole cell, while the face is drawn in the square fitted
    // into it.
    HandleKnobMouse (*this, cell, index, mouse);
    RegisterParameterArea (*this, 0, index, cell);
    Sprite square = FitSquare (cell);
    square.meter = KnobValue (index);
    QueueTextured (loop, square, parameterTextures[index]);
}

void JX10SynthModule::PlaceSlider (int32_t index, const Sprite& column, const MouseState& mouse, RenderLoop& loop)
{
    // The handle's centre runs the track's length, top for 1.
    const float handle = 0.12f * column.h;
    // The mouse works on the range of the handle's centre, so value and drawing agree. For a
    // column 100 high at y = 0, the handle is 12 high and its centre runs from 6 to 94; value 0.5
    // puts its top at 6 + 44 - 6 = 44.
    Sprite travel = column;
    travel.y = column.y + 0.5f * handle;
    travel.h = column.h - handle;
    HandleSliderMouse (*this, travel, index, mouse, false);
    RegisterParameterArea (*this, 0, index, column);

    Sprite line = column;
    line.w = 0.1f * column.w;
    line.x = column.x + 0.5f * (column.w - line.w);
    QueueTextured (loop, line, textures[track]);

    Sprite knob = column;
    knob.h = handle;
    knob.y = travel.y + (1.0f - std::clamp (KnobValue (index), 0.0f, 1.0f)) * travel.h - 0.5f * handle;
    QueueTextured (loop, knob, parameterTextures[index]);
}

void JX10SynthModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const Style* style = GetStyle();

    // The oscillators.
    QueueTextured (loop, Area (area, 0.0f, bodyTop, leftWidth, labelHeight), textures[oscillatorsLabel]);
    PlaceSlotMachineSelector (programSelector, &loop, Area (area, 0.0f, bodyTop + labelHeight, leftWidth, 0.1f),
                              textures[programReel], mouse, style, -1);
    // Two by two, filled row by row. The 0.27 below is bodyTop + labelHeight + the reel's 0.1, so
    // it must follow changes to those.
    const int32_t oscillatorKnobs[4] = { 0, 1, 2, 21 };
    for (int32_t i = 0; i < 4; ++i)
        PlaceKnob (oscillatorKnobs[i],
                   Area (area, 0.5f * leftWidth * (float) (i % 2), 0.27f + cellHeight * (float) (i / 2), 0.5f * leftWidth,
                         cellHeight),
                   mouse, loop);

    // The filter and the LFO, on the darker background.
    QueueTextured (loop, Area (area, leftWidth, bodyTop, 3.0f * middleCell, 2.0f * cellHeight), textures[background]);
    const int32_t filterKnobs[6] = { 6, 7, 8, 9, 10, 19 };
    for (int32_t i = 0; i < 6; ++i)
        PlaceKnob (filterKnobs[i],
                   Area (area, leftWidth + middleCell * (float) (i % 3), bodyTop + cellHeight * (float) (i / 3),
                         middleCell, cellHeight),
                   mouse, loop);

    // The mode reel, glide, then pitch.
    const float lower = bodyTop + 2.0f * cellHeight;
    const Sprite modeCell = Area (area, leftWidth, lower, middleCell, cellHeight);
    // The reel takes the middle 40 percent of the cell's height, but the whole cell is registered
    // as the parameter's area.
    Sprite modeReel = modeCell;
    modeReel.y = modeCell.y + 0.3f * modeCell.h;
    modeReel.h = 0.4f * modeCell.h;
    RegisterParameterArea (*this, 0, 3, modeCell);
    PlaceSlotMachineSelector (glideSelector, &loop, modeReel, parameterTextures[3], mouse, style, -1);
    const int32_t lowerKnobs[5] = { 4, 5, 22, 23, 20 };
    for (int32_t i = 0; i < 5; ++i)
    {
        // Slot 0 is the mode reel's cell, so the knobs start one later: knob 22 (i = 2) gets slot
        // 3, the first column of the second row.
        const int32_t slot = i + 1;
        PlaceKnob (lowerKnobs[i],
                   Area (area, leftWidth + middleCell * (float) (slot % 3), lower + cellHeight * (float) (slot / 3),
                         middleCell, cellHeight),
                   mouse, loop);
    }

    // The two envelopes.
    const float columnWidth = 0.25f * (1.0f - envelopeLeft);
    // The second row starts at 0.11 + 0.06 + 0.36 + 0.02 = 0.55 and ends at 0.97.
    const float rows[2] = { bodyTop, bodyTop + labelHeight + trackHeight + 0.02f };
    const TextureIndex rowLabels[2] = { filterLabel, ampLabel };
    for (int32_t row = 0; row < 2; ++row)
    {
        QueueTextured (loop, Area (area, envelopeLeft, rows[row], 1.0f - envelopeLeft, labelHeight), textures[rowLabels[row]]);
        // Stage order must match the letters DrawParameter paints: row 1, stage 2 is knob 17,
        // lettered S.
        for (int32_t stage = 0; stage < 4; ++stage)
            PlaceSlider (11 + 4 * row + stage,
                         Area (area, envelopeLeft + columnWidth * (float) stage, rows[row] + labelHeight, columnWidth,
                               trackHeight),
                         mouse, loop);
    }
}

PanelSize JX10SynthModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 6.0f;
    size.colour = 0xff000000;
    return size;
}

std::string JX10SynthModule::GlideSelector::ItemText (int32_t item)
{
    // Items 0 and 1 share a text, as do 4 and 5, so the text alone does not identify the mode.
    switch (item)
    {
        case 0:
        case 1: return "POLY    ";
        case 2: return "POLY LEGATO";
        case 3: return "POLY GLIDE ";
        case 4:
        case 5: return "MONO    ";
        case 6: return "MONO LEGATO";
        default: return "MONO GLIDE ";
    }
}

void JX10SynthModule::GlideSelector::DoAction (int32_t item)
{
    module.SetKnob (3, (float) std::clamp ((double) item / 7.0, 0.0, 1.0));
}

int32_t JX10SynthModule::GlideSelector::Current()
{
    // Rounds to the nearest item, because item / 7 stored as a float may come back slightly low;
    // truncating could then turn item 3 into 2. Item 3 is stored as about 0.4286, and 7 * 0.4286 +
    // 0.5 floors to 3.
    return (int32_t) std::floor (7.0f * module.KnobValue (3) + 0.5f);
}

//==============================================================================
JX10Processor::JX10Processor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "JX10 AM Synth", hostId)
{
    auto* synth = new JX10SynthModule (moduleApi);
    // A null start, or an end not beyond the start, counts as no binary state.
    const bool binary = state.binaryBegin != nullptr && state.binaryEnd > state.binaryBegin;
    // A text state wins when both kinds are present.
    if (state.state != nullptr)
        synth->LoadState (state);
    else if (binary)
        synth->LoadBinaryState (state.binaryBegin, (int32_t) (state.binaryEnd - state.binaryBegin));
    if (state.state == nullptr && ! binary)
        synth->SetKnobsFromProgram();
    // Runs on every path, after the knobs have their final values.
    synth->StoreKnobsInProgram();
    // GetSynth casts this pointer back without a check, so it must stay a JX10SynthModule.
    module = synth;
}
