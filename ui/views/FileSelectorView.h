#pragma once

#include "ui/views/ListView.h"

#include <juce_core/juce_core.h>

#include <memory>

class MoveToTrashWarningView;

// A browser of three columns over a list of full paths, not over the file system itself, so that entries that exist
// only as names can stand beside real files: column 0 lists the root folder (after the fixed entries), columns 1 and
// 2 the folders chosen to their left. A path's parent is its text up to the last "/"; paths compare ignoring case; a
// path is a folder only when the file system has a directory there. Holding the button still on a file below the root
// for over two seconds asks whether to move it to the trash.
class FileSelectorView : public ListView
{
public:
    FileSelectorView (ModuleAPI& api, RenderComponent& renderComponent, juce::StringArray fixedEntries = {});
    ~FileSelectorView() override;

    // What a click on a path does; true keeps the view open. A row past the end gives an empty path.
    virtual bool ChooseFile (const juce::String& path) = 0;
    // Told after a file went to the trash and left the list.
    virtual void FileTrashed (const juce::String&) {}

    // Takes the paths and the root and builds the columns around the current path. A full current path keeps the root
    // when it is a fixed entry or lies one to three levels below it; deeper, the root moves down to its grandparent;
    // outside, with follow, the root becomes its folder. A current path that is no full path selects the root.
    void SetLocation (const juce::StringArray& paths, const juce::String& rootFolder, const juce::String& currentPath,
                      bool follow);
    // Makes the path the selection and rebuilds the columns.
    void ShowSelection (const juce::String& path);

    bool Draw (const Sprite& area, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
               RenderLoop& loop) override;
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t column, float xFraction) override;
    // The hold-to-trash gesture; always true.
    bool HoverItem (int32_t item, int32_t column, float xFraction, float restSeconds) override;
    bool FocusItem (int32_t item, int32_t column) override;
    int32_t GetItemCount (int32_t column) override;
    // The first row from start on, then from the top, whose upper-cased file name begins with the text.
    int32_t FindItem (int32_t column, int32_t start, const std::string& text) override;

    // The path of a row; empty past the end.
    juce::String PathAt (int32_t column, int32_t item) const;
    static juce::String ParentOf (const juce::String& path);
    // Whether the file system has a directory at the full path.
    static bool IsFolder (const juce::String& path);

    juce::StringArray allPaths;
    juce::StringArray fixedEntries;
    juce::StringArray columnPaths[3];
    juce::String selection;
    juce::String root;
    juce::String heldPath;
    float heldSeconds = 0.0f;
    // The question shown instead of the list while a file waits to go to the trash.
    std::unique_ptr<MoveToTrashWarningView> trashQuestion;

private:
    juce::StringArray ChildrenOf (const juce::String& folder) const;
    // Whether the path may go to the trash: a file (not a folder) that lies below the root.
    bool MayTrash (const juce::String& path) const;
    void Trash (const juce::String& path);
};
