/*
 * Lays a program tree out in character cells, edits it through a cursor and writes it as the text
 * of a stack program. The editor owns its tree and keeps a layout map keyed by node address, so a
 * change to names or children is followed by Relayout. ChooseCurrentNode reads that map to find
 * the node at the cursor, and HandleKey edits the node chosen last, so a caller runs the two in
 * turn.
 */
#include "modules/scripting/CodeTree.h"

#include "state/TextTree.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace
{
    std::span<TextTreeNode* const> Children (const TextTreeNode& node)
    {
        return { node.children, (size_t) node.childCount };
    }

    bool IsKeyValue (const TextTreeNode& node)
    {
        return node.childCount == 1 && node.children[0]->childCount == 0;
    }

    // Numbers from 1 the first appearance of each name among the children of every block node, depth first from the
    // node, up to the target; true once the target was counted.
    bool CountNameSlots (const TextTreeNode& node, const TextTreeNode& target, int32_t& counter)
    {
        // Leaves and key-value lines open no scope, so a line's value takes no number.
        if (node.childCount == 0 || IsKeyValue (node))
            return false;
        // With a root holding a, a block b of c and d, then e, the slots are a 1, b 2, c 3, d 4
        // and e 5; a second c inside b would add none. The counter runs on through subtrees that
        // miss the target.
        std::set<std::string> seen;
        for (const TextTreeNode* child : Children (node))
        {
            if (seen.insert (child->name).second)
                ++counter;
            if (child == &target || CountNameSlots (*child, target, counter))
                return true;
        }
        return false;
    }

    struct Generation
    {
        const TextTreeNode& root;
        std::vector<std::string>& texts;
        std::vector<const TextTreeNode*> scopes;

        // The slot of the innermost name among the children of the enclosing blocks, 0 for none.
        int32_t FindNameSlot (const std::string& name) const
        {
            // An inner name hides an outer one, but the slot itself is still counted from the
            // root.
            for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope)
                for (const TextTreeNode* child : Children (**scope))
                    if (child->name == name)
                    {
                        int32_t counter = 0;
                        return CountNameSlots (root, *child, counter) ? counter : 0;
                    }
            return 0;
        }

        void Function (const TextTreeNode& node)
        {
            // Each function's text has a place in the list before its children's, which follow it.
            const size_t index = texts.size();
            texts.emplace_back();
            const std::string prefix = "\n    ";
            std::string text = "O* " + node.name + "(O* stack) {";
            scopes.push_back (&node);
            if (! node.typeName.empty())
                text += prefix + "stack = " + node.typeName + "(stack);";
            for (const TextTreeNode* child : Children (node))
            {
                text += prefix;
                // A block or typed child becomes a function of its own and a call to it, an
                // untyped child with one value pushes that value, and a bare leaf overwrites the
                // top without pushing.
                if (child->childCount >= 2 || ! child->typeName.empty())
                {
                    Function (*child);
                    text += "stack = " + child->name + "(stack);";
                }
                else if (child->childCount == 1)
                {
                    const TextTreeNode& value = *child->children[0];
                    text += "*stack++ = ";
                    if (value.kind == '#')
                        text += value.name + ";";
                    else if (const int32_t slot = FindNameSlot (value.name); slot != 0)
                        text += "stack[" + std::to_string (slot - FindNameSlot (node.name)) + "];";
                    else
                        text += value.name + ";";
                }
                else
                    text += "stack[-1] = " + child->name + ";";
            }
            text += prefix + "return stack;\n}";
            scopes.pop_back();
            // Stored by index at the end, as the nested calls append to the list and may move its
            // strings.
            texts[index] = std::move (text);
        }
    };
}

// Column comes back unchanged, while row is left on the subtree's last row, from which the caller
// steps on. A block at column 0, row 0 holding "a : 1" and "b" puts a at (1, 1), its value at (5,
// 1) and b at (1, 2), and gets height 3.
void LayoutCodeTree (const TextTreeNode& node, CodeLayout& layout, int32_t& column, int32_t& row)
{
    const int32_t firstRow = row;
    layout[&node] = { column, row, 1 };
    if (IsKeyValue (node))
    {
        const int32_t shift = (int32_t) node.name.size() + 3;
        column += shift;
        LayoutCodeTree (*node.children[0], layout, column, row);
        column -= shift;
    }
    else if (node.childCount > 0)
    {
        ++column;
        ++row;
        for (int32_t i = 0; i < node.childCount; ++i)
        {
            if (i > 0)
                ++row;
            LayoutCodeTree (*node.children[i], layout, column, row);
        }
        --column;
    }
    layout[&node].height = row - firstRow + 1;
}

TextTreeNode* FindParentNode (TextTreeNode& root, const TextTreeNode& node)
{
    for (TextTreeNode* child : Children (root))
        if (child == &node)
            return &root;
    for (TextTreeNode* child : Children (root))
        if (TextTreeNode* found = FindParentNode (*child, node))
            return found;
    return nullptr;
}

std::vector<std::string> GenerateStackProgram (const TextTreeNode& root)
{
    std::vector<std::string> texts;
    texts.reserve (100);
    texts.push_back ("\nint main()\n{\n   O stack[1900];\n   " + root.name + "(stack);\n}\n");
    Generation { root, texts, {} }.Function (root);
    return texts;
}

// Defined here, where TextTreeNode is complete, since the header only declares it and the owning
// pointer must delete it.
CodeTreeEditor::CodeTreeEditor() = default;
CodeTreeEditor::~CodeTreeEditor() = default;

void CodeTreeEditor::SetTree (std::unique_ptr<TextTreeNode> root)
{
    tree = std::move (root);
    // The old current node belonged to the old tree, so its pointer must not outlive the swap.
    current = nullptr;
    Relayout();
}

void CodeTreeEditor::Relayout()
{
    layout.clear();
    int32_t column = 0;
    int32_t row = 0;
    if (tree != nullptr)
        LayoutCodeTree (*tree, layout, column, row);
}

void CodeTreeEditor::ChooseCurrentNode()
{
    const TextTreeNode* best = nullptr;
    CodeLayoutEntry bestEntry;
    // Depth first, so that of two of equal height the earlier in the tree wins.
    std::vector<const TextTreeNode*> pending;
    if (tree != nullptr)
        pending.push_back (tree.get());
    while (! pending.empty())
    {
        const TextTreeNode* node = pending.back();
        pending.pop_back();
        for (int32_t i = node->childCount - 1; i >= 0; --i)
            pending.push_back (node->children[i]);
        const auto found = layout.find (node);
        if (node->kind != 's' || found == layout.end())
            continue;
        const CodeLayoutEntry& entry = found->second;
        // The lowest height wins: on a line of height 1 inside a block of height 3 the line is
        // chosen, but with the cursor left of the line's first column the block is.
        if (entry.row <= cursorRow && cursorRow < entry.row + entry.height && entry.column <= cursorColumn
            && (best == nullptr || entry.height < bestEntry.height))
        {
            best = node;
            bestEntry = entry;
        }
    }
    if (best != nullptr)
    {
        current = const_cast<TextTreeNode*> (best);
        currentEntry = bestEntry;
    }
}

void CodeTreeEditor::HandleKey (const KeyEvent& key)
{
    const int32_t code = key.keyCode;
    if (code == juce::KeyPress::upKey)
        cursorRow = std::max (0, cursorRow - 1);
    else if (code == juce::KeyPress::downKey)
        ++cursorRow;
    else if (code == juce::KeyPress::leftKey)
        cursorColumn = std::max (0, cursorColumn - 1);
    else if (code == juce::KeyPress::rightKey)
        cursorColumn = std::min (maxColumn, cursorColumn + 1);
    else if (code == juce::KeyPress::returnKey || code == 127 || code == juce::KeyPress::backspaceKey
             || code == juce::KeyPress::deleteKey)
    {
        TextTreeNode* parent = tree != nullptr && current != nullptr ? FindParentNode (*tree, *current) : nullptr;
        // The root has no parent, so it can be neither deleted nor given a sibling.
        if (parent == nullptr)
            return;
        std::vector<TextTreeNode*> children (parent->children, parent->children + parent->childCount);
        const auto at = std::find (children.begin(), children.end(), current);
        if (code == juce::KeyPress::returnKey)
        {
            // The new line reads "_ : _". The cursor goes onto its key, so that once the node is
            // chosen the first letter typed replaces the underscore.
            auto* line = new TextTreeNode ('s');
            line->name = "_";
            auto* value = new TextTreeNode ('#');
            value->name = "_";
            line->SetChildren ({ value });
            children.insert (at + 1, line);
            parent->SetChildren (children);
            Relayout();
            cursorColumn = layout[line].column;
            cursorRow = layout[line].row;
        }
        else
        {
            // Taken out of the parent before it is freed, so that the Relayout below does not walk
            // into it.
            children.erase (at);
            parent->SetChildren (children);
            delete current;
            current = nullptr;
            Relayout();
        }
    }
    else if (key.character >= 'a' && key.character <= 'z' && current != nullptr)
    {
        // A name "abc" at column 2 has its letters replaced at columns 2 to 4 and gains one at
        // column 5; at other columns the key is dropped.
        const int32_t x = layout[current].column;
        const int32_t n = (int32_t) current->name.size();
        if (cursorColumn < x || cursorColumn > x + n)
            return;
        if (cursorColumn == x + n)
            current->name += (char) key.character;
        else
            current->name[(size_t) (cursorColumn - x)] = (char) key.character;
        Relayout();
        cursorColumn = std::min (maxColumn, cursorColumn + 1);
    }
}
