/*
 * Times the CPU side of rendering with no graphics device behind it. A ModuleFace draws into
 * textures it owns and hands out sprites that point at them; a RenderBatch places those textures
 * in the atlas and uploads their pixels to a callback that drops them; a DrawCallBuilder turns the
 * sprites into groups and draw calls. Each benchmark draws, places and uploads in that order. They
 * differ in what is done once before the loop and what is repeated inside it.
 */
#include "ui/render/DrawCallBuilder.h"
#include "ui/render/FontCache.h"
#include "ui/render/RenderBatch.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/Style.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // The surfaces of one typical module face: a panel, eight knobs, buttons, labels, meters and a switch.
    class ModuleFace
    {
    public:
        // Sets the sizes only; Draw fills the textures. It makes 1 + 8 + 4 + 6 + 2 + 1 = 22
        // textures, and Draw walks them by position, so a surface added, dropped or moved here
        // needs the same change there.
        explicit ModuleFace (int index)
            : name ("Module " + std::to_string (index))
        {
            Add (400, 300);
            for (int i = 0; i < 8; ++i)
                Add (60, 60);
            for (int i = 0; i < 4; ++i)
                Add (80, 24);
            for (int i = 0; i < 6; ++i)
                Add (80, 20);
            for (int i = 0; i < 2; ++i)
                Add (120, 16);
            Add (30, 30);
        }

        void Draw (const Style& style, float value)
        {
            static const char* const labels[] { "Gain", "Drive", "Tone", "Mix", "Attack", "Release", "Depth", "Rate" };
            size_t t = 0;
            // Hands out the textures in the order the constructor added them, each cleared first
            // so that a redraw does not land on the old content. There is no range check: one call
            // more than there are textures reads past the vector.
            auto next = [&] () -> SecretTexture& { auto& texture = *textures[t++]; texture.Clear(); return texture; };

            auto& panel = next();
            panel.DrawPanel (0.0f, 0.0f, 1.0f, 1.0f, &style);
            panel.SetColour (GreyColour (style.textLevel));
            panel.DrawTextLeft (name.c_str(), 1, 0, 0.05f, 0.02f, 0.9f, 0.08f);
            // The knobs are spread from the given value in steps of 0.1, so a value of 0.2 gives
            // 0.2 to 0.9 and one change of value moves all eight.
            for (int i = 0; i < 8; ++i)
                next().DrawParameterKnob (i == 0, &style, labels[i], nullptr, 0, value + 0.1f * static_cast<float> (i));
            for (const char* text : { "Bypass", "Reset", "Load", "Save" })
                next().DrawButton (text, true, &style, 1, 1);
            for (const char* text : { "Input", "Output", "Threshold", "Ratio 4:1", "Knee 2.5", "Sidechain" })
                next().DrawLabel (text);
            for (int i = 0; i < 2; ++i)
                next().DrawLevelStrip (i == 0, 0, &style, "Level");
            next().DrawGlyphButton (' ', true, 1, &style);
        }

        void AddSprites (std::vector<Sprite>& layer)
        {
            for (auto& texture : textures)
            {
                Sprite sprite;
                // A plain pointer: the face keeps the texture and has to outlive the layer. Moving
                // a face's unique_ptr inside a vector leaves the texture where it is, so the
                // pointer stays good as more faces are added.
                sprite.texture = texture.get();
                sprite.w = static_cast<float> (texture->width);
                sprite.h = static_cast<float> (texture->height);
                layer.push_back (sprite);
            }
        }

    private:
        void Add (int w, int h)
        {
            textures.push_back (std::make_unique<SecretTexture>());
            textures.back()->SetSize (static_cast<float> (w), static_cast<float> (h));
        }

        std::string name;
        std::vector<std::unique_ptr<SecretTexture>> textures;
    };

    void IgnoreUpload (int, int, int, int, const uint8_t* pixels, int)
    {
        // Marks the pointer as used, so the compiler cannot treat the pixels as unwanted.
        benchmark::DoNotOptimize (pixels);
    }
}

// A whole rack of 30 faces (630 surfaces) rebuilt from scratch, as on opening a view.
static void BM_FullAtlasRebuild (benchmark::State& state)
{
    Style style;
    FontCache fonts (style);
    RenderBatch batch;
    std::vector<std::unique_ptr<ModuleFace>> faces;
    std::vector<Sprite> layer;
    for (int i = 0; i < 30; ++i)
    {
        faces.push_back (std::make_unique<ModuleFace> (i));
        faces.back()->Draw (style, 0.2f);
        faces.back()->AddSprites (layer);
    }

    for (auto _ : state)
    {
        // The faces were drawn before the loop, so an iteration covers placing and uploading but
        // no drawing. The flag is true every time here, where the other benchmarks pass it once
        // and then pass false.
        if (! batch.PlaceTextures (layer, true))
            state.SkipWithError ("atlas full");
        batch.Upload (false, 1.0f, fonts, IgnoreUpload);
    }
}
BENCHMARK (BM_FullAtlasRebuild)->Unit (benchmark::kMillisecond);

// One face redrawn and rasterised into its cells, as when its values move.
static void BM_RasteriseModuleFace (benchmark::State& state)
{
    Style style;
    FontCache fonts (style);
    RenderBatch batch;
    ModuleFace face (1);
    std::vector<Sprite> layer;
    face.Draw (style, 0.2f);
    // One layer serves the whole run, since redrawing a face changes the content of its textures
    // but neither their addresses nor their sizes.
    face.AddSprites (layer);
    batch.PlaceTextures (layer, true);
    batch.Upload (false, 1.0f, fonts, IgnoreUpload);

    float value = 0.0f;
    for (auto _ : state)
    {
        // Climbs in steps of 0.01 and returns to 0 after the first value above 0.9, so no two
        // frames in a row show the same value.
        value = value > 0.9f ? 0.0f : value + 0.01f;
        face.Draw (style, value);
        batch.PlaceTextures (layer, false);
        batch.Upload (false, 1.0f, fonts, IgnoreUpload);
    }
}
BENCHMARK (BM_RasteriseModuleFace)->Unit (benchmark::kMillisecond);

// The CPU part of one frame of a rack of 30 faces once their textures sit in the atlas: the atlas step finding
// nothing changed, the grouping of the sprites (each face with a metered knob and a plotted line) and the building
// of the vertices and draw calls.
static void BM_RenderPassCpuFrame (benchmark::State& state)
{
    Style style;
    FontCache fonts (style);
    RenderBatch batch;
    std::vector<std::unique_ptr<ModuleFace>> faces;
    std::vector<Sprite> layer;
    std::vector<float> plot (64);
    for (size_t i = 0; i < plot.size(); ++i)
        plot[i] = 0.5f + 0.4f * std::sin (static_cast<float> (i) * 0.2f);
    for (int i = 0; i < 30; ++i)
    {
        faces.push_back (std::make_unique<ModuleFace> (i));
        faces.back()->Draw (style, 0.2f);
        const size_t first = layer.size();
        faces.back()->AddSprites (layer);
        for (size_t k = first; k < layer.size(); ++k)
        {
            // Six faces to a row, 420 by 320 apart, which leaves 20 between panels of 400 by 300.
            // Face 8 lands at 840, 320.
            layer[k].x += static_cast<float> ((i % 6) * 420);
            layer[k].y += static_cast<float> ((i / 6) * 320);
            // The panel is the face's first sprite, so first + 1 is its first knob. Face 7 meters
            // at 0.7; the sprites without a meter carry -999.
            layer[k].meter = k == first + 1 ? 0.1f * static_cast<float> (i % 10) : -999.0f;
            layer[k].colour = k == first + 1 ? 0xff3060c0u : 0xffffffffu;
        }
        // Copied by value, because the push_back calls below can move the layer's storage.
        Sprite area = layer[first];
        area.texture = nullptr;
        Sprite line;
        const float* data = plot.data();
        const int32_t count = static_cast<int32_t> (plot.size());
        // A plot sprite reuses the fields for other data: the address of the points lies over x
        // and y, the bits of an integer count in w, and two floats in the place of the texture
        // pointer. None of these may be read as their declared types. The address also means that
        // plot must stay alive and keep its size while the layer is in use.
        std::memcpy (&line.x, &data, sizeof (data));
        std::memcpy (&line.w, &count, sizeof (count));
        line.h = 0.01f;
        const float transform[2] { 1.0f, 0.0f };
        std::memcpy (&line.texture, transform, sizeof (transform));
        line.kind = static_cast<uint8_t> (SpriteKind::Plot);
        line.colour = area.colour;
        layer.push_back (area);
        layer.push_back (line);
    }
    // Done once up front, so that the placing inside the loop meets textures that already have
    // their cells.
    batch.PlaceTextures (layer, true);
    batch.Upload (false, 1.0f, fonts, IgnoreUpload);

    std::vector<DrawGroup> groups;
    DrawCallBuilder builder;
    for (auto _ : state)
    {
        // Cleared at the start of an iteration rather than the end, so the last frame's draw calls
        // are still there to be counted after the loop. The vector of groups also keeps its
        // capacity.
        groups.clear();
        builder.Clear();
        if (! batch.PlaceTextures (layer, false))
            state.SkipWithError ("atlas full");
        DrawCallBuilder::BuildGroups (layer, groups);
        builder.AddGroups (groups, layer, 0, 2560, 1440);
        benchmark::DoNotOptimize (builder.calls.data());
    }
    // 30 faces of 22 textures plus an area and a line each: 720 sprites.
    state.counters["sprites"] = static_cast<double> (layer.size());
    state.counters["drawCalls"] = static_cast<double> (builder.calls.size());
}
BENCHMARK (BM_RenderPassCpuFrame)->Unit (benchmark::kMillisecond);
