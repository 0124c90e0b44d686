#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <mutex>
#include <string>

class ModuleAPI;
class RenderLoop;
class Texture;

// A face's own line about what it waits for (audio, a script, a file), drawn over a part of the face while there is
// something to wait for, and the watch on the engine's blocks that tells whether audio arrives. Render thread.
class WaitingNotice
{
public:
    explicit WaitingNotice (ModuleAPI& api);

    // Whether the count of blocks moved within the last second: the engine's blocks, or the module's own where it
    // counts those it was given; asked once a frame.
    bool AudioArrives (int32_t blocks);
    bool AudioArrives();
    // Draws the text over the area, wrapped into up to maxLines lines; an empty text draws nothing.
    void Place (RenderLoop& loop, const Sprite& area, const std::string& text);
    // The text placed last; any thread.
    std::string Shown() const;

    static constexpr int maxLines = 3;

    Texture* texture = nullptr;

private:
    ModuleAPI& api;
    int32_t lastCount = 0;
    double lastChange = -1.0e9;
    std::string drawn;
    mutable std::mutex shownMutex;
    std::string shown;
};
