#pragma once

#include "tests/support/CabledModuleAPI.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/Style.h"

#include <memory>
#include <string>
#include <vector>

// A one-module API that hands the face real drawing textures, for faces drawn through FaceSnapshot.
class FaceModuleAPI : public CabledModuleAPI
{
public:
    explicit FaceModuleAPI (int host, int32_t instrumentNumber = 0) : CabledModuleAPI (host), instrument (instrumentNumber) {}

    // Of the kind asked for, as the interface hands them out: an image surface keeps its own pixel size and is drawn
    // scaled to its sprite.
    Texture* CreateTexture (int kind) override
    {
        textures.push_back (std::make_unique<SecretTexture>());
        textures.back()->kind = kind;
        return textures.back().get();
    }
    Texture* CreateButtonTexture (const std::string& text, int) override
    {
        auto* texture = CreateTexture (1);
        texture->DrawMetalButton (text.c_str());
        return texture;
    }
    Style* GetStyle() override { return &style; }
    int32_t GetInstrument() override { return instrument; }

    const int32_t instrument;
    Style style;
    std::vector<std::unique_ptr<SecretTexture>> textures;
};
