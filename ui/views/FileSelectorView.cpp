/*
 * Browses a flat list of paths as three columns of folder levels and can move a file to the trash.
 * ShowSelection derives the columns from allPaths, root, the fixed entries and the selected path,
 * so it has to run again after a change to any of them. SetLocation chooses root and selection,
 * clicks and focus move the selection, and HoverItem raises the trash question after a long rest.
 * While that question stands, it is drawn and gets the mouse instead of the list, and its answer
 * can lead to Trash.
 */
#include "ui/views/FileSelectorView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MoveToTrashWarningView.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>

namespace
{
    bool SamePath (const juce::String& a, const juce::String& b)
    {
        return a.equalsIgnoreCase (b);
    }

    bool IsFullPath (const juce::String& path)
    {
        return path.startsWithChar ('/') || path.startsWithChar ('~');
    }

    // Whether the path's parent is the folder of that length, without building the parent's text.
    bool IsChildOf (const juce::String& path, const juce::String& folder, int folderLength)
    {
        // The last slash has to sit right at the folder's end: for "/a/b" (length 4), "/a/b/c"
        // matches, "/a/b/c/d" has its last slash at 6, and "/a/x/c" fails on the prefix. An empty
        // folder stands for the top level, where the slash is at 0 or absent.
        const int slash = path.lastIndexOfChar ('/');
        if (folderLength == 0)
            return slash <= 0;
        return slash == folderLength && path.startsWithIgnoreCase (folder);
    }
}

FileSelectorView::FileSelectorView (ModuleAPI& api, RenderComponent& component, juce::StringArray fixed)
    : ListView (api, component, 3, false), fixedEntries (std::move (fixed))
{
}

FileSelectorView::~FileSelectorView() = default;

bool FileSelectorView::IsFolder (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).isDirectory();
}

juce::String FileSelectorView::ParentOf (const juce::String& path)
{
    // "/a/b" gives "/a", while "/a" gives empty text, as empty text itself does, so a walk upwards
    // ends there.
    const int slash = path.lastIndexOfChar ('/');
    return slash < 0 ? juce::String() : path.substring (0, slash);
}

juce::String FileSelectorView::PathAt (int32_t column, int32_t item) const
{
    if (column < 0 || column > 2 || item < 0 || item >= columnPaths[column].size())
        return {};
    return columnPaths[column][item];
}

juce::StringArray FileSelectorView::ChildrenOf (const juce::String& folder) const
{
    juce::StringArray children;
    const int length = folder.length();
    for (const auto& path : allPaths)
        if (IsChildOf (path, folder, length))
            children.add (path);
    return children;
}

void FileSelectorView::ShowSelection (const juce::String& path)
{
    selection = path;
    columnPaths[0] = fixedEntries;
    columnPaths[0].addArray (ChildrenOf (root));
    columnPaths[1].clear();
    columnPaths[2].clear();
    if (path.isEmpty())
        return;
    // The depth below root decides the columns. With root "/r", "/r/a" puts its children in column
    // 1; "/r/a/b" puts its siblings in 1 and its children in 2; "/r/a/b/c" puts the children of
    // "/r/a" in 1 and its own siblings in 2. For a path elsewhere both stay empty.
    const auto parent = ParentOf (path);
    const auto grandparent = ParentOf (parent);
    if (SamePath (parent, root))
        columnPaths[1] = ChildrenOf (path);
    else if (SamePath (grandparent, root))
    {
        columnPaths[1] = ChildrenOf (parent);
        columnPaths[2] = ChildrenOf (path);
    }
    else if (SamePath (ParentOf (grandparent), root))
    {
        columnPaths[1] = ChildrenOf (grandparent);
        columnPaths[2] = ChildrenOf (parent);
    }
}

void FileSelectorView::SetLocation (const juce::StringArray& paths, const juce::String& rootFolder,
                                    const juce::String& currentPath, bool follow)
{
    if (&paths != &allPaths)
        allPaths = paths;
    root = rootFolder;

    juce::String target = root;
    if (IsFullPath (currentPath))
    {
        const auto parent = ParentOf (currentPath);
        const auto grandparent = ParentOf (parent);
        const bool keepRoot = fixedEntries.contains (currentPath, true) || SamePath (parent, root)
                              || SamePath (grandparent, root) || SamePath (ParentOf (grandparent), root);
        // A path more than three levels below root pulls root down to its grandparent and so lands
        // in column 1: from root "/r", "/r/a/b/c/d" makes root "/r/a/b". A path that is not below
        // root moves root to its parent only when follow is set.
        if (! keepRoot)
        {
            bool below = false;
            for (auto folder = ParentOf (grandparent); folder.isNotEmpty() && ! below; folder = ParentOf (folder))
                below = SamePath (folder, root);
            if (below)
                root = grandparent;
            else if (follow)
                root = parent;
        }
        target = currentPath;
    }
    ShowSelection (target);

    currentColumn = 0;
    if (! fixedEntries.contains (selection, true))
    {
        const auto grandparent = ParentOf (ParentOf (selection));
        if (SamePath (grandparent, root))
            currentColumn = 1;
        else if (SamePath (ParentOf (grandparent), root))
            currentColumn = 2;
    }
    currentItem = std::max (0, columnPaths[currentColumn].indexOf (selection));
    for (int32_t k = 0; k < 3; ++k)
        if (columns[k].initialised)
            CentreOn (k, currentItem);
    ForgetRows();
}

int32_t FileSelectorView::GetItemCount (int32_t column)
{
    return column >= 0 && column <= 2 ? columnPaths[column].size() : 0;
}

void FileSelectorView::DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t)
{
    const auto path = PathAt (column, item);
    if (path.isEmpty() || texture == nullptr)
        return;
    const bool folder = IsFolder (path);
    auto label = juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
    if (folder)
        label << "/";
    // A short label such as the separator keeps the list's own background.
    if (label.length() >= 3)
    {
        texture->SetColour (0xff000000u);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    texture->SetColour (folder ? Grey (153) : 0xffffffffu);
    texture->DrawTextLeft (label.toRawUTF8(), 1, 1, 0.05f, 0.0f, 0.9f, 1.0f);
}

bool FileSelectorView::ClickItem (int32_t item, int32_t column, float)
{
    if (column > 2 || ChooseFile (PathAt (column, item)))
    {
        FocusItem (item, column);
        return true;
    }
    return false;
}

bool FileSelectorView::FocusItem (int32_t item, int32_t column)
{
    if (column < 0 || column > 2)
        return true;
    // PathAt answers a copy, which matters here: ShowSelection rebuilds the very column the path
    // came from.
    ShowSelection (PathAt (column, item));
    ForgetRows();
    return true;
}

int32_t FileSelectorView::FindItem (int32_t column, int32_t start, const std::string& text)
{
    if (column < 0 || column > 2)
        return -1;
    const auto& paths = columnPaths[column];
    const int32_t n = paths.size();
    const juce::String wanted (text);
    const auto matches = [&] (int32_t i)
    {
        // The name is upper-cased but the wanted text is not, so the text has to arrive in upper
        // case to match.
        const auto name = juce::File::createFileWithoutCheckingPath (paths[i]).getFileName().toUpperCase();
        return name.isNotEmpty() && name.startsWith (wanted);
    };
    // The search begins at start and wraps round: with 5 rows and start 3 it tests 3, 4, 0, 1, 2.
    for (int32_t i = std::max (0, start); i < n; ++i)
        if (matches (i))
            return i;
    for (int32_t i = 0; i < std::min (start, n); ++i)
        if (matches (i))
            return i;
    return -1;
}

bool FileSelectorView::HoverItem (int32_t item, int32_t column, float, float restSeconds)
{
    const auto path = PathAt (column, item);
    // A path is taken up only while the rest is shorter than a second, then timed for as long as
    // it stays the same. Raising the question clears it, and as the rest is over 2 seconds by
    // then, no path is taken up again until a new rest begins.
    if (restSeconds < 1.0f && heldPath.isEmpty())
        heldPath = path;
    else if (SamePath (heldPath, path))
        heldSeconds = restSeconds;
    else
        heldPath.clear();

    if (heldSeconds > 2.0f && heldPath.isNotEmpty())
    {
        if (MayTrash (heldPath) && Api() != nullptr)
        {
            trashQuestion = std::make_unique<MoveToTrashWarningView> (*Api(), *renderComponent, heldPath);
            trashQuestion->slideOffset = 0.0f;
        }
        heldPath.clear();
        heldSeconds = 0.0f;
    }
    return true;
}

bool FileSelectorView::MayTrash (const juce::String& path) const
{
    if (root.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File::isAbsolutePath (root))
        return false;
    // Dot segments are refused before the containment test: "/r/../x" begins with the root "/r"
    // but lies outside it.
    for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
        if (part == "." || part == "..")
            return false;
    const juce::File file (path);
    return file.existsAsFile() && ! file.isDirectory() && file.isAChildOf (juce::File (root));
}

void FileSelectorView::Trash (const juce::String& path)
{
    // Only what the question was asked about, and only while it is still a file below the root.
    if (! MayTrash (path))
        return;
    // JUCE moves into the first of these trash folders that exists; a fresh account has neither yet.
    const juce::File trashFolder ("~/.local/share/Trash/files");
    if (! juce::File ("~/.Trash").isDirectory() && ! trashFolder.isDirectory())
        trashFolder.createDirectory();
    const juce::File file (path);
    if (! file.moveToTrash() || file.existsAsFile())
    {
        if (Api() != nullptr)
            Api()->Log ("Could not move " + path.toStdString() + " to the trash", true);
        return;
    }
    // The path leaves allPaths first, because ShowSelection rebuilds the columns from that list;
    // FileTrashed is called last, when list and selection agree again.
    allPaths.removeString (path, true);
    ShowSelection (ParentOf (path));
    ForgetRows();
    FileTrashed (path);
}

bool FileSelectorView::Draw (const Sprite& area, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
                             RenderLoop& loop)
{
    // Escape takes back the question, not the browser.
    if (trashQuestion != nullptr)
        for (const auto& event : keys.events)
            if (event.keyCode == 27 && event.modifiers == 0)
            {
                // Nothing is drawn in this frame; answering true keeps the browser open for the
                // next one.
                trashQuestion.reset();
                return true;
            }
    return View::Draw (area, extra, mouse, keys, loop);
}

bool FileSelectorView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    if (trashQuestion == nullptr)
        return ListView::_Draw (area, mouse, keys, loop);
    // The question gets the mouse but an empty KeyState, so typing reaches neither it nor the
    // list.
    if (! trashQuestion->Draw (area, Sprite {}, mouse, KeyState {}, loop))
    {
        if (trashQuestion->answer == MoveToTrashWarningView::Answer::trash)
            Trash (trashQuestion->path);
        // The reset has to follow Trash, which takes the question's path by reference.
        trashQuestion.reset();
    }
    return true;
}
