#pragma once

#include "ui/views/View.h"

#include <string>

class Texture;

// The screen shown instead of the rack while the data folder cannot be written: the message, the folder, and two ways
// on: "Set data folder" lets the user choose another folder (used from the next start), "Ok" closes the screen, which
// comes back while the folder stays unwritable.
class WriteAccessWarningView final : public View
{
public:
    WriteAccessWarningView (ModuleAPI& api, RenderComponent& component, const std::string& message,
                            const std::string& dataFolder);
    ~WriteAccessWarningView() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    Texture* background = nullptr;
    Texture* folderText = nullptr;
    Texture* messageText = nullptr;
    Texture* setFolderButton = nullptr;
    Texture* okButton = nullptr;
    std::string folder;
};
