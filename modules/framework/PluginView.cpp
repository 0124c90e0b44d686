/*
 * Shows a rack slot's processor, either as knobs laid out here or by handing the frame to the
 * module's own drawing. On each frame the knob view asks the processor for its layout, turns that
 * into cells and draws a knob per cell. A knob's value comes from the processor, may be replaced
 * by a drag and then by a cable, and changes are written back. Knob textures are kept between
 * frames and redrawn only when the modulation source differs from the cached copy or the texture
 * has been cleared.
 */
#include "modules/framework/PluginView.h"

#include "rack_api/ModuleAPI.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/VSTHostProcessor.h"
#include "ui/render/SecretTexture.h"
#include "common/Utf8Text.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint32_t separatorGrey = 0xff262626;

    bool SameSource (const ModulationSource& a, const ModulationSource& b)
    {
        if (a.kind != b.kind || a.value != b.value || a.x1 != b.x1 || a.floor != b.floor || a.x2 != b.x2
            || a.ceil != b.ceil || a.x3 != b.x3 || a.curve != b.curve)
            return false;
        // The link fields count only for controllers, so a difference in them alone does not
        // redraw a knob of another kind.
        return a.kind != ModulationSource::Controller || (a.link == b.link && a.linkNumber == b.linkNumber);
    }
}

PluginView::PluginView (ModuleAPI& api, RenderComponent& component, std::shared_ptr<VSTHostProcessor> slotProcessor,
                        int32_t slotIndex)
    : View (api, component, 1), processor (std::move (slotProcessor)), slot (slotIndex)
{
    for (auto& source : cache)
        source.value = 0.0f;
}

PluginView::~PluginView() = default;

// Draws nothing: it only records where the view is and that a frame has passed. GenericPluginView
// repeats both steps in its own version.
bool PluginView::_Draw (const Sprite& area, const MouseState&, const KeyState&, RenderLoop&)
{
    sprite = area;
    firstFrame = false;
    return true;
}

//==============================================================================
GenericPluginView::GenericPluginView (ModuleAPI& api, RenderComponent& component,
                                      std::shared_ptr<VSTHostProcessor> slotProcessor, int32_t slotIndex)
    : PluginView (api, component, std::move (slotProcessor), slotIndex)
{
    // All 32 pairs of textures exist from the start, however few parameters there are, so DrawKnob
    // can use them without a null test.
    for (auto& knob : knobs)
        knob = std::make_unique<SecretTexture>();
    for (auto& label : labels)
        label = std::make_unique<SecretTexture>();
    cells.reserve (knobCount);
    // Without an API the view keeps its knobs but has no title or body texture; the drawing code
    // tests for both cases.
    if (Api() == nullptr)
        return;
    const Style& style = component.GetStyle();
    background = Api()->CreateTexture (1);
    if (background != nullptr)
    {
        background->SetColour (GreyColour (style.backgroundLevel));
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        background->SetColour (GreyColour (style.textLevel));
        // The argument slotProcessor was moved into the base class, so the member has to be read
        // here.
        if (processor != nullptr)
            background->DrawText (Title (processor->GetDisplayName()).c_str(), 1, 0, 0.05f, 0.1f, 0.9f, 0.4f);
    }
    body = Api()->CreateTexture (1);
    if (body != nullptr)
    {
        body->SetColour (GreyColour (0.8f * style.backgroundLevel));
        body->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

GenericPluginView::~GenericPluginView() = default;

std::string GenericPluginView::Title (const std::string& name)
{
    const juce::String text = TextFromUtf8 (name);
    if (text.length() <= 30)
        return name;
    // The four characters in front and the last 26 make exactly the 30 that an unshortened title
    // may have.
    return ("... " + text.getLastCharacters (26)).toStdString();
}

// Returns -1 whenever the knob is not being turned, which cannot be mistaken for a value since
// results are clamped to 0..1. Only the knob under the press position gets past the first test, so
// one dragOrigin serves them all.
float GenericPluginView::TurnedValue (const Sprite& knob, float value, const MouseState& mouse, const RenderLoop& loop)
{
    if (mouse.mouseTaken != 0 || ! PressInside (mouse, knob))
        return -1.0f;
    // The value is taken once, at the press. The drag distance is measured from there, so adding
    // it to the current value each frame would count it repeatedly.
    if (mouse.pressed != 0)
        dragOrigin = value;
    if (mouse.dragging == 0 || mouse.dragReleased != 0 || mouse.rightButton != 0)
        return -1.0f;
    // At 160 dots per inch a centimetre is about 63 dots, so 315 dots to the right, or upwards
    // where y falls, cover the range. That density also stands in when the loop reports none.
    const double perCm = (loop.dotsPerInch > 0.0f ? loop.dotsPerInch : 160.0f) / 2.54;
    const double v = dragOrigin + (mouse.dragDistanceX / perCm) / 5.0 - (mouse.dragDistanceY / perCm) / 5.0;
    return static_cast<float> (std::clamp (v, 0.0, 1.0));
}

// Four bands high and as many columns as n needs, at least one. When cells would come out wider
// than high, half of the spare width goes into the two margins.
Sprite GenericPluginView::ParameterArea (const Sprite& area, int32_t n)
{
    const float height = 0.88f * area.h;
    const float columns = static_cast<float> (std::max (1, (n + 3) / 4));
    float margin = 0.0f;
    if (height > 0.0f && columns / 4.0f < area.w / height)
    {
        // Here t is how many square cells would fit across. With 8 knobs (2 columns) and a width
        // twice the height, t is 8, the margin (1 - 2/8) / 4 = 0.1875, and the knobs get 0.625 of
        // the width.
        const float t = std::max (4.0f * area.w / height, columns);
        margin = (1.0f - columns / t) / 4.0f;
    }
    Sprite parameters = area;
    parameters.x = area.x + margin * area.w;
    parameters.w = (1.0f - 2.0f * margin) * area.w;
    parameters.y = area.y + 0.11f * area.h;
    parameters.h = height;
    return parameters;
}

// Replaces the contents of out but appends to separators. It never yields more than knobCount
// cells, which keeps the caller's indices into the texture arrays in range.
void GenericPluginView::PlaceKnobs (const std::vector<int>& entries, int32_t parameterCount, const Sprite& p,
                                    std::vector<Cell>& out, std::vector<float>* separators)
{
    out.clear();
    const int32_t n = std::min (parameterCount, knobCount);
    if (entries.empty())
    {
        // Rounding up keeps the grid within four rows, filled row by row: 10 parameters make 3
        // columns, and number 7 lands in column 1 of row 2, both counted from 0.
        const int32_t columns = std::max (1, (n + 3) / 4);
        for (int32_t i = 0; i < n; ++i)
            out.push_back ({ i, PartOf (p, static_cast<float> (i % columns) / static_cast<float> (columns),
                                      static_cast<float> (i / columns) / 4.0f, 1.0f / static_cast<float> (columns),
                                      0.25f) });
        return;
    }

    std::vector<std::pair<size_t, size_t>> groups;
    size_t begin = 0;
    // The loop runs one step past the end so that the last group, which no -2 follows, is closed
    // too. The size test must come first, as it guards the element access.
    for (size_t i = 0; i <= entries.size(); ++i)
        if (i == entries.size() || entries[i] == -2)
        {
            groups.emplace_back (begin, i);
            begin = i + 1;
        }
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const bool last = g + 1 == groups.size();
        // The last group always takes the bottom band and the others fill from the top: two groups
        // use bands 0 and 3, a single one band 3.
        const float band = last ? 3.0f : std::min (3.0f, static_cast<float> (g));
        const auto [from, to] = groups[g];
        const auto count = std::count_if (entries.begin() + (long) from, entries.begin() + (long) to,
                                          [] (int e) { return e >= 0; });
        // Each parameter gets an equal share of the band, so a column is as wide as its count: 0,
        // -1, 1, 2 gives columns of 1/3 and 2/3 with a line between. The minimum of 1 covers a
        // group without parameters.
        const float perParameter = 1.0f / static_cast<float> (std::max<long> (1, count));
        if (separators != nullptr && ! last)
            separators->insert (separators->end(), { 0.0f, 0.25f * (band + 1.0f), 1.0f, 0.25f * (band + 1.0f) });
        float x = 0.0f;
        size_t column = from;
        while (column < to)
        {
            size_t end = column;
            while (end < to && entries[end] != -1)
                ++end;
            const auto k = std::count_if (entries.begin() + (long) column, entries.begin() + (long) end,
                                          [] (int e) { return e >= 0; });
            const float width = perParameter * static_cast<float> (k);
            int32_t j = 0;
            for (size_t e = column; e < end; ++e)
            {
                // Skipping negative entries also protects the divisions by k below: an entry that
                // gets past this proves that k is at least 1.
                if (entries[e] < 0)
                    continue;
                if (static_cast<int32_t> (out.size()) < knobCount)
                    out.push_back ({ entries[e], PartOf (p, x + width * static_cast<float> (j) / static_cast<float> (k),
                                                       0.25f * band, width / static_cast<float> (k), 0.25f) });
                ++j;
            }
            x += width;
            // A line needs a -1 that ended the column and a place strictly inside the band, so a
            // leading -1 draws none.
            if (separators != nullptr && end < to && x > 0.0f && x < 1.0f)
                separators->insert (separators->end(), { x, 0.25f * band, x, 0.25f * (band + 1.0f) });
            column = end + 1;
        }
    }
}

Sprite GenericPluginView::InsetCell (const Sprite& cell)
{
    Sprite inset = cell;
    inset.x += 0.02f * cell.w;
    inset.y += 0.02f * cell.h;
    inset.w *= 0.96f;
    inset.h *= 0.96f;
    return inset;
}

void GenericPluginView::DrawKnob (const Cell& cell, int32_t knob, const MouseState& mouse, RenderLoop& loop)
{
    double low = 0.0, high = 1.0, step = 0.0;
    bool hidden = false;
    processor->GetParameterRange (cell.parameter, low, high, step, hidden);
    // A hidden parameter leaves its cell blank; the other knobs do not close up, because the cells
    // are already placed.
    if (hidden)
        return;
    const auto [square, labelBand] = SplitKnobCell (InsetCell (cell.area), twoLineLabels);

    auto* api = Api();
    auto value = static_cast<float> (std::clamp (processor->GetParameter (cell.parameter), 0.0, 1.0));
    // The drag is applied before the cable below, so on a cabled knob the cable's value has the
    // last word in the same frame.
    if (const float turned = TurnedValue (square, value, mouse, loop); turned >= 0.0f)
    {
        processor->SetParameter (cell.parameter, turned);
        value = turned;
    }
    const ModulationSource* source = api != nullptr ? api->SetParameterValue (slot, cell.parameter, value) : nullptr;
    // A cable into the knob: the plug-in follows the knob at the cable's other end.
    if (source != nullptr && source->kind == ModulationSource::Cable)
    {
        const float cabled = std::clamp (EvaluateModulationSource (source, api->GetSongPosition()), 0.0f, 1.0f);
        // Writes only on a difference, so a cable at rest does not set the parameter again every
        // frame.
        if (cabled != value)
            processor->SetParameter (cell.parameter, cabled);
        value = cabled;
    }
    if (api != nullptr)
    {
        // The view is the processor's only face, so its knobs both start and take cables, as a module's do.
        if (api->GetParameterState (slot, cell.parameter) == 0)
            api->SetParameterState (slot, cell.parameter, 4);
        ::ParameterArea place { slot, cell.parameter, api->GetParameterState (slot, cell.parameter), square };
        place.area.texture = nullptr;
        loop.parameterAreas.push_back (place);
    }
    auto* texture = knobs[static_cast<size_t> (knob)].get();
    PlaceTexture (loop, square, texture, value);
    auto* label = labels[static_cast<size_t> (knob)].get();
    PlaceTexture (loop, labelBand, label);

    // The index test guards the cache array. A source can only have come from the API, so api
    // needs no test of its own further down.
    if (source == nullptr || cell.parameter < 0 || cell.parameter >= cachedParameters)
        return;
    auto& cached = cache[static_cast<size_t> (cell.parameter)];
    // The empty test matters as much as the comparison: it forces the first drawing, and a new one
    // after _Draw clears the knobs.
    if (SameSource (*source, cached) && ! texture->IsEmpty())
        return;
    cached = *source;
    texture->Clear();
    const std::string name = processor->GetParameterName (cell.parameter);
    texture->DrawParameterKnob (false, &renderComponent->GetStyle(), nullptr, "", 0,
                                EvaluateModulationSource (source, api->GetSongPosition()));
    DrawKnobLabel (*label, &renderComponent->GetStyle(), name.c_str(), twoLineLabels);
}

bool GenericPluginView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    sprite = area;
    const float mx = static_cast<float> (mouse.x);
    const float my = static_cast<float> (mouse.y);
    const bool overTitle = area.x <= mx && mx < area.x + area.w && area.y <= my && my < area.y + 0.1f * area.h;
    PlaceButton (loop, PartOf (area, 0.0f, 0.0f, 1.0f, 0.22f), background, overTitle);
    if (background != nullptr && ! background->IsEmpty())
        PlaceTexture (loop, PartOf (area, 0.0f, 0.21f, 1.0f, 0.79f), body);
    if (processor == nullptr)
        return true;

    // The base GetParameterLayout appends, so without this clear the layout would grow with every
    // frame.
    layout.clear();
    processor->GetParameterLayout (4, layout);
    const int32_t n = std::min (processor->GetNumParameters(), static_cast<int32_t> (knobCount));
    const Sprite parameters = ParameterArea (area, n);
    lines.clear();
    // Separators are requested on the first frame only, because they are drawn into the body
    // texture and stay there.
    PlaceKnobs (layout, processor->GetNumParameters(), parameters, cells, firstFrame ? &lines : nullptr);
    if (firstFrame && body != nullptr)
    {
        // The body spans the parameter area's bands from 0.21 of the sprite down.
        const float top = (parameters.y - (area.y + 0.21f * area.h)) / (0.79f * area.h);
        // Lines come in fractions of the parameter area and the texture wants fractions of the
        // body. A line at 0.25 lies at 0.11 + 0.25 * 0.88 = 0.33 of the view's height, which is
        // (0.33 - 0.21) / 0.79, about 0.15, of the body.
        const float scale = parameters.h / (0.79f * area.h);
        const float left = (parameters.x - area.x) / area.w;
        const float width = parameters.w / area.w;
        for (size_t i = 0; i + 3 < lines.size(); i += 4)
            body->DrawLineIn (separatorGrey, left + lines[i] * width, top + lines[i + 1] * scale,
                              left + lines[i + 2] * width, top + lines[i + 3] * scale, 0.005f);
    }
    // Measuring every name is repeated only when the parameter area changes size.
    if (parameters.w != labelsMeasuredFor.w || parameters.h != labelsMeasuredFor.h)
    {
        labelsMeasuredFor = parameters;
        // One label that does not fit puts all of them on two lines, so the dials keep a common
        // size.
        const bool twoLines = std::any_of (cells.begin(), cells.end(), [&] (const Cell& cell) {
            return ! KnobLabelFitsOneLine (processor->GetParameterName (cell.parameter), &renderComponent->GetStyle(),
                                           InsetCell (cell.area));
        });
        if (twoLines != twoLineLabels)
        {
            twoLineLabels = twoLines;
            // Clearing the knobs is enough to renew the labels, since DrawKnob redraws both
            // together.
            for (auto& knob : knobs)
                knob->Clear();
        }
    }
    for (size_t k = 0; k < cells.size(); ++k)
        DrawKnob (cells[k], static_cast<int32_t> (k), mouse, loop);
    firstFrame = false;
    return true;
}

//==============================================================================
NimbrelPluginView::NimbrelPluginView (ModuleAPI& api, RenderComponent& component,
                                      std::shared_ptr<VSTHostProcessor> slotProcessor, int32_t slotIndex)
    : PluginView (api, component, std::move (slotProcessor), slotIndex)
{
    slideOffset = 0.0f;
}

bool NimbrelPluginView::DrawContent (const Sprite& area, const Sprite& extra, const MouseState& mouse,
                                     const KeyState& keys, RenderLoop& loop)
{
    auto* host = dynamic_cast<ModuleHostProcessor*> (processor.get());
    if (host == nullptr)
        return true;
    // An unprepared module is not drawn, except the one named here, which shows its face
    // regardless.
    if (! host->prepared.load() && host->GetName() != "Patch Settings")
        return true;
    // The reset happens once per view, on the first frame that gets past the tests above, and
    // comes before the module's first Draw from this view.
    if (! viewReset)
    {
        viewReset = true;
        host->ResetView (&loop);
    }
    sprite = area;
    firstFrame = false;
    host->Draw (area, extra, mouse, keys, loop);
    return true;
}
