/*
 * Saves, restores and opens the media file of a backing module, and adds a tempo line to the
 * header of the loop variant. A file from a patch and one picked by the user take the same path:
 * record it as current, open a player, pass the outcome on, then resolve the resource. The
 * processors at the end each build a module, store the parameter defaults, bring in state or a
 * file, and start the timer last.
 */
#include "modules/media/BackingMediaModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

bool BackingMediaModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    WriteModuleParameter (*this, writer, "enable", 0);
    // Without a current file the patch holds only the play switch, and saving still counts as a
    // success.
    if (currentPath.isEmpty())
        return true;
    return StoreResourceInPatch (*this, writer, patchArchive, embedResources, "", embedLimitBytes);
}

bool BackingMediaModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return true;
    for (int32_t c = 0; c < state.state->childCount; ++c)
    {
        const TextTreeNode& child = *state.state->children[c];
        if (child.name == "enable")
            ReadModuleParameter (*this, child, 0, ScalarSource (1.0f));
        else if (child.name == "file")
        {
            const std::string path = RestoreFile (&child, state, "Backing Track", "");
            // An entry that yields no path is skipped, leaving the current file as it was, and the
            // remaining children are still read. If several entries yield one, the last becomes
            // the current file.
            if (path.empty())
                continue;
            currentPath = juce::String::fromUTF8 (path.c_str());
            // OpenPlayer returns the reason a file cannot be played, empty on success. The path
            // was recorded above regardless, so an unplayable file remains the current one.
            KeepUnplayableFile (path, OpenPlayer (path));
            ResolveResourceFile (*this, "backingtracks", "", false);
        }
    }
    return true;
}

void BackingMediaModule::LoadFile (const std::string& path)
{
    currentPath = juce::String::fromUTF8 (path.c_str());
    KeepUnplayableFile (path, OpenPlayer (path));
    ResolveResourceFile (*this, "backingtracks", "", false);
}

// Each candidate brings its own leading space after the one in the prefix, so 90 and 120 give
// "BPM:", two spaces, "90 120". A player without candidates still yields the bare prefix; only a
// missing player yields an empty label.
std::string LoopMediaModule::TempoLabel() const
{
    const Player* current = CurrentPlayer();
    if (current == nullptr)
        return {};
    std::string label = "BPM: ";
    for (const int32_t tempo : current->tempoCandidates)
        label += " " + std::to_string (tempo);
    return label;
}

void LoopMediaModule::DrawHeader (const std::string& newTitle)
{
    // The base header is drawn first so that the tempo line lands on top of it.
    MediaModule::DrawHeader (newTitle);
    const std::string label = TempoLabel();
    if (label.empty() || headerTexture == nullptr)
        return;
    const Style* style = api->GetStyle();
    // The level is limited to 0 to 1 so the grey fits one byte; without a style the text is white.
    const double level = style != nullptr ? std::clamp ((double) style->textLevel, 0.0, 1.0) : 1.0;
    const auto g = (uint32_t) std::lround (255.0 * level);
    // Multiplying by 0x010101 copies the grey into red, green and blue: level 0.5 gives 128, hence
    // 0xff808080, fully opaque.
    headerTexture->SetColour (0xff000000u + g * 0x010101u);
    headerTexture->DrawText (label.c_str(), 1, 1, 0.0f, 0.44f, 1.0f, 0.25f);
}

BackingTrackProcessor::BackingTrackProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Backing Track", hostId)
{
    auto* media = new BackingMediaModule (moduleApi);
    module = media;
    // Stored before the patch state is loaded, so the patch's values are not yet in the module
    // when the defaults are taken.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        media->LoadState (state);
    media->StartTimer();
}

BackingLoopProcessor::BackingLoopProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Backing Loop", hostId)
{
    auto* media = new LoopMediaModule (moduleApi);
    module = media;
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        media->LoadState (state);
    media->StartTimer();
}

LoopFileProcessor::LoopFileProcessor (ModuleAPI& motherApi, PluginHostID hostId, const juce::String& path)
    : ModuleHostProcessor (motherApi, path, juce::File::createFileWithoutCheckingPath (path).getFileName(), hostId)
{
    auto* media = new LoopMediaModule (moduleApi);
    module = media;
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    // Opens the player directly instead of through LoadFile, which would set currentPath; as that
    // stays empty, SaveState writes no file for this module. A non-empty reason is turned into the
    // problem text noted on the module.
    if (const auto reason = media->OpenPlayer (path.toStdString()); ! reason.empty())
        media->NoteFileProblem (FileBasedSkelmorModule::PlayProblemText (path.toStdString(), reason));
    media->StartTimer();
}
