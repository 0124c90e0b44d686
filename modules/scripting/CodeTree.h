#pragma once

#include "ui/views/KeyState.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TextTreeNode;

// Where a node of a program tree stands in the editor, in character cells; height counts the rows of its subtree.
struct CodeLayoutEntry
{
    int32_t column = 0;
    int32_t row = 0;
    int32_t height = 1;
};

using CodeLayout = std::map<const TextTreeNode*, CodeLayoutEntry>;

// A node's entry at (column, row), its children on the rows below one column in, each subtree below the one before;
// a node whose one child is a leaf is a key-value line, its value on the same row after the key and " : ".
void LayoutCodeTree (const TextTreeNode& node, CodeLayout& layout, int32_t& column, int32_t& row);
// The node whose children hold the node: a node's own children first, then each child's subtree in order.
TextTreeNode* FindParentNode (TextTreeNode& root, const TextTreeNode& node);

// The program a tree stands for, as C++ text of a stack machine over values of a type O: the main function, then one
// function per block node in the order their writing begins.
std::vector<std::string> GenerateStackProgram (const TextTreeNode& root);

// The editing of a program tree: a cursor in character cells (column 0..50, row 0 and down), the node under it,
// renaming by typed letters, a key-value line inserted after the current node and the current node deleted.
class CodeTreeEditor
{
public:
    static constexpr int32_t maxColumn = 50;

    CodeTreeEditor();
    ~CodeTreeEditor();

    // Takes the tree; null leaves the editor empty.
    void SetTree (std::unique_ptr<TextTreeNode> root);
    const TextTreeNode* Tree() const { return tree.get(); }
    const CodeLayout& Layout() const { return layout; }

    void HandleKey (const KeyEvent& key);
    // The smallest named node whose rows hold the cursor row and that starts at or left of the cursor column; the
    // previous one stays when none does.
    void ChooseCurrentNode();
    const TextTreeNode* CurrentNode() const { return current; }
    // The current node's place, as it was when chosen.
    const CodeLayoutEntry& CurrentEntry() const { return currentEntry; }

    // Lays the tree out afresh.
    void Relayout();

    int32_t cursorColumn = 0;
    int32_t cursorRow = 0;

private:

    std::unique_ptr<TextTreeNode> tree;
    CodeLayout layout;
    TextTreeNode* current = nullptr;
    CodeLayoutEntry currentEntry;
};
