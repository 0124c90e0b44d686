/*
 * Draws an outline for each sounding MIDI channel over a row of key lanes. DeliverMidi decodes the
 * converted messages into atomics per channel, and Render reads them through UpdateOutlines and
 * GetChannel, so neither side waits for a lock. DrawHeader paints the lanes into the body texture,
 * and UpdateOutlines has to follow the same geometry: the first lane starts at 0.25 of the width
 * and each takes 1/32. A stored note of 0 stands for a silent channel.
 */
#include "modules/midi/MIDITroubleshootModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "ui/render/CommandBuffer.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"
#include "ui/views/RenderLoop.h"

#include <cmath>

MIDITroubleshootModule::MIDITroubleshootModule (ModuleAPI& moduleApi, ModuleEngine& owningEngine,
                                                const juce::PluginDescription& pluginDescription)
    : AbstractMIDIOutputModule (moduleApi, owningEngine, pluginDescription, true)
{
}

// Keeps only the latest values, one note per channel: a new note-on replaces the old note, and a
// note-off ends it whatever its key.
void MIDITroubleshootModule::DeliverMidi (AudioBlock*, const SkelmorFrame&, const juce::MidiBuffer& midi,
                                          juce::MidiBuffer&)
{
    // Read once, so one buffer is scaled by one range. A 14-bit bend of 8192 gives 0. With a range
    // of 48, a = 0 and b = 96 make 12288, so 0.75 * 2 - 1 = 0.5, or 24 semitones.
    const float range = (float) processor->bendRange.load();
    for (const auto event : midi)
    {
        // From 0xF0 up the low four bits are no channel number. The length is tested first because
        // data[0] is read next.
        if (event.numBytes < 1 || event.data[0] >= 0xF0)
            continue;
        const int32_t status = event.data[0] & 0xF0;
        const int32_t index = event.data[0] & 0x0F;
        if (index >= channelCount)
            continue;
        auto& channel = channels[(size_t) index];
        // Absent data bytes count as 0; channel pressure, for one, carries a single data byte.
        const int32_t a = event.numBytes > 1 ? event.data[1] : 0;
        const int32_t b = event.numBytes > 2 ? event.data[2] : 0;

        if (status == 0x90 && b > 0)
        {
            channel.note.store ((float) a);
            channel.velocity.store ((float) b);
        }
        else if (status == 0x80 || status == 0x90)
        {
            // A note-on with velocity 0 lands here too, as MIDI treats it as a note-off.
            channel.note.store (0.0f);
            channel.velocity.store ((float) b);
        }
        else if (status == 0xE0)
            channel.bend.store (range * ((float) (b * 128 + a) / 16384.0f * 2.0f - 1.0f));
        else if (status == 0xD0)
            channel.pressure.store ((float) a);
        else if (status == 0xB0 && a == 74)
            channel.brightness.store ((float) b);
    }
}

PanelSize MIDITroubleshootModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 9.0f;
    size.colour = 0xff202020;
    return size;
}

void MIDITroubleshootModule::DrawHeader (const std::string& newTitle)
{
    AbstractMIDIOutputModule::DrawHeader (newTitle);
    if (bodyTexture == nullptr)
        return;
    // The lanes stand behind the outlines, in the body: the framework's header is only the panel's top, nearly all
    // of it the title bar. Each lane is a shade darker than the body as well as raised, or the atlas would keep the
    // body, one grey, at a resolution too coarse for its relief.
    static const Style defaults;
    const Style* style = GetStyle();
    const uint32_t shade = GreyColour ((style != nullptr ? style : &defaults)->backgroundLevel - 0.03f);
    // Converts fractions of the whole face to fractions of the body. If the body began at 0.2 and
    // the lanes at 0.6, top would be 0.4 / 0.8 = 0.5.
    const float top = (lanesTop - defaultPanelBodyTop) / (1.0f - defaultPanelBodyTop);
    const float height = lanesHeight / (1.0f - defaultPanelBodyTop);
    for (int32_t k = 0; k < laneCount; ++k)
    {
        const float x = 0.25f + (float) k / 32.0f;
        // The fill leaves 5% of the lane's width free on either side, while the bevel spans the
        // full lane.
        bodyTexture->DrawRoundedRectIn (shade, x + 0.05f / 32.0f, top, 0.9f / 32.0f, height, 0.2f, 0.0f);
        bodyTexture->DrawReliefBevel (x, top, 1.0f / 32.0f, height, 0.2f, 0.6f, 0.2f, 0.0f, 0.5f);
    }
}

void MIDITroubleshootModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite panel;
    SubSprite (panel, area, 0.0f, 0.0f, 0.4f, 1.0f);
    // The right column stands beside the left one, clear of the lanes, which begin at a quarter of the face.
    RenderPanel (panel, mouse, loop, { 0.255f, 0.345f });

    // Each channel is evaluated once and the answer kept, so both drawing passes agree even if a
    // note ends between them.
    std::array<bool, channelCount> sounding {};
    for (int32_t i = 0; i < channelCount; ++i)
        sounding[(size_t) i] = UpdateOutlines (i);
    const uint32_t colour = loop.currentColour;
    Sprite outlines = area;
    outlines.texture = nullptr;
    loop.currentColour = 0xffffffff;
    for (int32_t i = 0; i < channelCount; ++i)
        if (sounding[(size_t) i])
            loop.DrawPolyline (outlines, velocityOutlines[(size_t) i].data(), outlinePoints, 0.005f, 0.0f, 1.0f, false);
    loop.currentColour = 0xff000080;
    for (int32_t i = 0; i < channelCount; ++i)
        if (sounding[(size_t) i])
            loop.DrawPolyline (outlines, pressureOutlines[(size_t) i].data(), outlinePoints, 0.015f, 0.0f, 1.0f, false);
    // The loop's colour is put back, since whatever is drawn next shares it.
    loop.currentColour = colour;
}

// The index is not checked: it must lie between 0 and channelCount - 1.
MIDITroubleshootModule::ChannelState MIDITroubleshootModule::GetChannel (int32_t index) const
{
    const auto& channel = channels[(size_t) index];
    return { channel.note.load(), channel.bend.load(), channel.velocity.load(), channel.pressure.load(),
             channel.brightness.load() };
}

// Computes both outlines of a channel as x, y pairs in fractions of the face. A silent channel
// returns false and keeps its old points, so Render must not draw them. The added 1/48 becomes
// 1/64 of the width after scaling, half a lane: firstLaneKey without bend sits at 0.265625. The
// step 0.75 / laneCount matches the painted 1/32 only with 24 lanes.
bool MIDITroubleshootModule::UpdateOutlines (int32_t index)
{
    const auto state = GetChannel (index);
    if (state.note == 0.0f)
        return false;

    // The middle of the note's lane, moved by the bend: 1/32 of the width per semitone.
    const float x = ((state.note + state.bend - (float) firstLaneKey) / (float) laneCount + 1.0f / 48.0f) * 0.75f + 0.25f;
    // More brightness moves the outline up: 0 gives 0.57 and 64 gives 0.45.
    const float y = 0.57f - 0.24f * state.brightness / 128.0f;
    // A velocity of 64 gives a radius of 0.05 vertically and a third of that horizontally.
    const float velocityRadius = state.velocity / 128.0f / 10.0f;
    const float pressureRadius = state.pressure / 128.0f / 10.0f;
    auto& velocity = velocityOutlines[(size_t) index];
    auto& pressure = pressureOutlines[(size_t) index];
    for (int32_t k = 0; k < outlinePoints; ++k)
    {
        // The last point equals the first and closes the outline.
        const float angle = juce::MathConstants<float>::twoPi * (float) k / (float) (outlinePoints - 1);
        velocity[(size_t) (2 * k)] = x + std::cos (angle) * velocityRadius / 3.0f;
        velocity[(size_t) (2 * k + 1)] = y + std::sin (angle) * velocityRadius;
        pressure[(size_t) (2 * k)] = x + std::cos (angle) * pressureRadius / 3.0f;
        pressure[(size_t) (2 * k + 1)] = y + std::sin (angle) * pressureRadius;
    }
    return true;
}

MIDITroubleshootProcessor::MIDITroubleshootProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                                                      const juce::PluginDescription& description)
    : ModuleHostProcessor (motherApi, "MIDI Troubleshooter", "", hostId)
{
    module = new MIDITroubleshootModule (moduleApi, engine, description);
}
