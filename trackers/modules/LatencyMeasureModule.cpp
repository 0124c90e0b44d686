/*
 * Records one pressure and one loudness value per audio block and draws both as curves with a
 * movable millisecond grid. Process shifts two private histories and, unless frozen, copies them
 * into the atomic display array, which Render reads. A note start releases the plot and starts a
 * countdown that ends in a freeze, while a press on the panel freezes it at once. The frozen flag,
 * countdown, sample rate and display values are atomics because drawing and audio share them.
 */
#include "trackers/modules/LatencyMeasureModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    constexpr uint32_t textGrey = 0xffb3b3b3; // 179 = round (178.5)
    constexpr uint32_t white = 0xffffffff;
    // Of the panel's height: the help lines' band under the title bar, which takes the header's top 0.45.
    constexpr float helpTop = 0.45f * defaultPanelHeaderHeight;
    // Five rows, each tall enough for capitals of 7 pixels on a panel 355 pixels high (a rack of two rows in a
    // window 900 pixels high).
    constexpr float helpHeight = 0.22f;

    // Drops the oldest value and appends the newest. Copying forwards suits this overlap because
    // the destination starts before the source.
    void Shift (float (&history)[LatencyMeasureModule::historyLength], float newest)
    {
        std::copy (history + 1, history + LatencyMeasureModule::historyLength, history);
        history[LatencyMeasureModule::historyLength - 1] = newest;
    }
}

LatencyMeasureModule::LatencyMeasureModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    // The black ground is painted once here; Render only sizes and places it.
    plotTexture = api->CreateTexture (1);
    if (plotTexture != nullptr)
    {
        plotTexture->SetColour (0xff000000);
        plotTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    spacingTexture = api->CreateTexture (1);
    helpTexture = api->CreateTexture (1);
}

LatencyMeasureModule::~LatencyMeasureModule() = default;

// The block length passed in is ignored; the time scale rests on the blockSize constant.
void LatencyMeasureModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate.store (rate);
}

// The order matters: a note start unfreezes before the copy to display, so its own block is shown,
// and the countdown freezes after the copy, so the last block is shown too.
SkelmorFrame* LatencyMeasureModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    float loudest = 0.0f;
    if (frame != nullptr)
        for (int32_t i = 0; i < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++i)
        {
            const auto& voice = frame->voices[i];
            // A voice in the frame counts with a pressure of at least 1.
            const float c = std::max (voice.NewestPressure(), 1.0f);
            if (voice.age == 1)
            {
                frozen.exchange (0);
                countdown.exchange (freezeCountdown);
            }
            loudest = std::max (loudest, c / 200.0f);
        }
    // Squaring flattens soft notes: a pressure of 100 gives 2 * 0.5 * 0.5 = 0.5, and the curve
    // reaches its top at about 141.
    Shift (pressureHistory, std::min (2.0f * loudest * loudest, 1.0f));

    float rms = 0.0f;
    const int32_t n = audio != nullptr ? std::clamp (audio->count, 0, AudioBlock::maxSamples) : 0;
    if (n > 0)
    {
        MixToMono (*audio, mono);
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i)
            sum += (double) mono[i] * mono[i];
        rms = (float) std::sqrt (sum / n);
    }
    // An RMS of 0.1 plots at 0.4, and 0.25 or more reaches the top. A missing or empty block plots
    // as 0.
    Shift (powerHistory, std::min (4.0f * rms, 1.0f));

    // Only this copy stops while frozen. The histories keep moving, so a released plot shows the
    // latest 128 blocks without a gap. The values are stored one by one, so a reader may catch a
    // mix of two blocks.
    if (frozen.load() == 0)
        for (int32_t i = 0; i < historyLength; ++i)
        {
            display[(size_t) i].store (pressureHistory[i], std::memory_order_relaxed);
            display[(size_t) (historyLength + i)].store (powerHistory[i], std::memory_order_relaxed);
        }

    // A new note in another thread's exchange may land between the test and the change; the later note wins.
    int32_t remaining = countdown.load();
    // The count stays at 1 after the freeze, so each later block freezes again until a note start
    // sets a new countdown. Before the first note it is 0 and does nothing. If a note start
    // replaces the count meanwhile, the exchange fails and leaves the new value alone.
    if (remaining > 1)
        countdown.compare_exchange_strong (remaining, remaining - 1);
    else if (remaining == 1)
        frozen.exchange (1);
    return frame;
}

void LatencyMeasureModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (helpTexture == nullptr)
        return;
    // The first line is drawn on two rows, so that no line has to shrink to fit the width.
    static const char* const rows[] = {
        "Tracking latency depends on the tracking model, guitar pickups, strings,",
        "picking style, INPUT GAIN and GATE, etc!",
        "White: Audio input signal power",
        "Colored: MIDI note velocity/pressure",
        "MIDI latency should be measured from where the slope begins",
    };
    helpTexture->Clear();
    helpTexture->SetColour (textGrey);
    // The count, the step of 0.2 and the row height belong together: five rows fill the texture
    // exactly.
    for (int32_t i = 0; i < 5; ++i)
        helpTexture->DrawText (rows[i], 1, 0, 0.02f, 0.2f * (float) i, 0.96f, 0.2f);
}

PanelSize LatencyMeasureModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

// At 48000 Hz this is 128 / 48000 * 1000 * 128, about 341 ms. The result is 0 before Prepare,
// which Render takes as a sign to draw no grid.
float LatencyMeasureModule::PlotMilliseconds() const
{
    const int32_t rate = sampleRate.load();
    return rate > 0 ? (float) blockSize / (float) rate * 1000.0f * (float) historyLength : 0.0f;
}

// Uses the plot's own time scale: 50 pixels on a plot 1000 pixels wide and 341 ms long give about
// 17 ms. A width of 0 gives the minimum of 5.
float LatencyMeasureModule::GridSpacing (float dragPixels, float panelWidth, float plotMilliseconds)
{
    const float spacing = panelWidth > 0.0f ? dragPixels * plotMilliseconds / panelWidth : 0.0f;
    return std::clamp (spacing, 5.0f, 40.0f);
}

void LatencyMeasureModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);

    // The help lines under the title bar, the plot under them.
    const Sprite help { area.x, area.y + helpTop * area.h, area.w, helpHeight * area.h, helpTexture, 1.0f, area.kind,
                        loop.currentColour };
    if (helpTexture != nullptr)
    {
        helpTexture->SetSize (help.w, help.h);
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (help);
    }
    const float plotTop = helpTop + helpHeight;
    const Sprite plot { area.x, area.y + plotTop * area.h, area.w, (1.0f - plotTop) * area.h, plotTexture, 1.0f,
                        area.kind, loop.currentColour };
    if (plotTexture != nullptr)
    {
        plotTexture->SetSize (plot.w, plot.h);
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (plot);
    }

    // The curves: the notes' pressure in the chain's colour, the input power in white over it.
    for (int32_t i = 0; i < 2 * historyLength; ++i)
        plotValues[i] = GetDisplayValue (i);
    // Kept so that it can be put back after the white curve and again after the grid; otherwise
    // later drawing would inherit those colours.
    const uint32_t colour = loop.currentColour;
    Sprite curves = plot;
    curves.texture = nullptr;
    loop.DrawPlot (curves, plotValues, historyLength, 0.02f, 1.0f, -1.0f);
    loop.currentColour = white;
    loop.DrawPlot (curves, plotValues + historyLength, historyLength, 0.005f, 1.0f, -1.0f);
    loop.currentColour = colour;

    // A press anywhere on the panel counts, not just on the plot, and holds until the next note
    // start.
    if (mouse.pressed != 0 && MouseInside (mouse, area))
        Freeze();

    const float total = PlotMilliseconds();
    if (total <= 0.0f || area.w <= 0.0f)
        return;

    const float drag = (float) mouse.dragDistanceX;
    // Only a drag to the right changes the spacing. The first pass that gets this far also sets
    // it, and without a drag that yields the minimum of 5 ms.
    if ((mouse.dragging != 0 && drag > 0.0f) || drawnSpacing == 0.0f)
        gridSpacing = GridSpacing (mouse.dragging != 0 ? drag : 0.0f, area.w, total);
    // The label is redrawn only when the spacing changes. It shows whole milliseconds, while the
    // grid uses the exact value.
    if (gridSpacing != drawnSpacing)
    {
        drawnSpacing = gridSpacing;
        if (spacingTexture != nullptr)
        {
            spacingTexture->Clear();
            spacingTexture->SetColour (white);
            const std::string label = std::to_string ((int32_t) std::floor (gridSpacing + 0.5f)) + "ms";
            spacingTexture->DrawText (label.c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        }
    }

    if (! MouseInside (mouse, plot))
        return;

    // The marker at the pointer, then a grid line every spacing to the right, as one zigzag down and up the plot.
    const float markerX = std::clamp ((mouse.x + mouse.dragDistanceX - plot.x) / plot.w, 0.0f, 1.0f);
    // The spacing as a fraction of the plot's width: 5 ms of 341 ms is about 0.0147.
    const float step = gridSpacing / total;
    int32_t lines = 0;
    // The cap keeps writes inside gridPoints. At 48000 Hz the finest grid needs at most 69 lines,
    // but a plot of 512 ms at 32000 Hz would ask for over 100.
    for (float x = markerX; x <= 1.0f && lines < maxGridLines; x += step, ++lines)
    {
        // Alternating the direction makes each joining stroke run along the plot's top or bottom
        // edge, so one polyline draws all the lines without diagonals.
        const bool down = lines % 2 == 0;
        float* point = gridPoints + 4 * lines;
        point[0] = x;
        point[1] = down ? 0.0f : 1.0f;
        point[2] = x;
        point[3] = down ? 1.0f : 0.0f;
    }
    loop.currentColour = 0x60ffffff;
    loop.DrawPolyline (plot, gridPoints, 2 * lines, 0.002f, 0.0f, 1.0f, true);
    loop.currentColour = colour;

    if (spacingTexture != nullptr)
    {
        const float labelWidth = 0.08f * area.w;
        const float labelHeight = 0.06f * area.h;
        spacingTexture->SetSize (labelWidth, labelHeight);
        auto& layer = loop.layers[loop.currentLayer == 1 ? 1 : 0];
        layer.push_back ({ plot.x + markerX * plot.w, plot.y + 0.03f * area.h, labelWidth, labelHeight, spacingTexture,
                           1.0f, area.kind, white });
    }
}

LatencyMeasureProcessor::LatencyMeasureProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Latency Measure", hostId)
{
    // moduleApi comes from the base class, which is already constructed when this body runs.
    module = new LatencyMeasureModule (moduleApi);
}
