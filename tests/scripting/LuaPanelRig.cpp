/*
 * Drives one Lua processor for the tests: a script is written, a processor is built on it, then
 * blocks and frames run in whatever order a test needs. Build must come first, since Block and
 * Frame dereference the processor it makes.
 */
#include "tests/scripting/LuaPanelRig.h"

namespace LuaPanel
{
    MouseState At (int x, int y)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        return m;
    }

    MouseState Click (int x, int y)
    {
        MouseState m = At (x, y);
        m.clicked = 1;
        return m;
    }

    std::string Rig::Write (const std::string& name, const std::string& text, bool allow)
    {
        const auto file = folder.GetChild (name);
        file.replaceWithData (text.data(), text.size());
        if (allow)
            ScriptAllowList::AllowPath (file.getFullPathName().toStdString());
        return file.getFullPathName().toStdString();
    }

    void Rig::Build (const std::string& path, const LoadData& state)
    {
        // Destroys the old processor first; assignment alone would construct the new one while the
        // old still lived.
        processor.reset();
        processor = std::make_unique<LuaProcessor> (api, host, state, path);
        Module().SetLauncher (std::make_unique<RecordingLauncher> (launches));
        processor->ResetView (&loop);
    }

    void Rig::Block()
    {
        SkelmorFrame* out = Module().ProcessNotes (&in);
        Module().Process (nullptr, out, nullptr);
    }

    std::vector<Sprite> Rig::Frame (const MouseState& mouse, Texture* texture)
    {
        for (auto& layer : loop.layers)
            layer.clear();
        loop.parameterAreas.clear();
        processor->Draw (panel, {}, mouse, KeyState {}, loop);
        // Counted after drawing, so the first frame draws at count 0.
        ++loop.frames;
        std::vector<Sprite> drawn;
        // Only layer 0 is searched, and a null texture gives an empty list although the panel was
        // drawn.
        for (const Sprite& sprite : loop.layers[0])
            if (texture != nullptr && sprite.texture == texture)
                drawn.push_back (sprite);
        return drawn;
    }
}
