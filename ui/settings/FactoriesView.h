#pragma once

#include "state/PatchRepository.h"
#include "ui/views/ScrollState.h"
#include "ui/views/View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Texture;

// The patch repositories screen: the repositories of the list file and the running downloads, each with its address,
// its button (Download, Downloading, Retry or Refresh), its web page and licence files; an empty last row takes a
// typed address. "DONE" closes it; downloads go on without it.
class FactoriesView final : public View
{
public:
    struct Row
    {
        RepositoryInfo repository;
        std::shared_ptr<RepositoryDownload> download;
        Texture* texture = nullptr;
        std::string drawnText;
        std::vector<std::string> licenceFiles;
        bool retry = false;
    };

    FactoriesView (ModuleAPI& api, RenderComponent& component);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // "Downloading", "Retry", "Download" or "Refresh".
    static const char* ButtonLabel (const Row& row);

    std::vector<Row> rows;
    ScrollState scroll;
    int32_t editIndex = -1;
    Texture* status = nullptr;
    Texture* doneButton = nullptr;

private:
    void AddRow (RepositoryInfo repository);
    void FindLicences (Row& row);
    void ShowStatus (const std::string& text);
    void DrawRow (Row& row);
    void ClickRow (Row& row, size_t index, float xFraction);

    ModuleAPI& motherApi;
    Texture* backdrop = nullptr;
    Texture* title = nullptr;
    Texture* helpButton = nullptr;
};
