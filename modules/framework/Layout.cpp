/*
 * Walks a grid of equal cells in relative units: Rect gives the current cell, Next moves on, Reset
 * returns to the first.
 */
#include "modules/framework/Layout.h"

#include <algorithm>

namespace UI
{
    GridLayout::GridLayout (int32_t columnCount, int32_t rowCount, float mx, float my, bool byRows)
        : columns (std::max (1, columnCount)), rows (std::max (1, rowCount)), marginX (mx), marginY (my),
          rowMajor (byRows)
    {
    }

    void GridLayout::Next()
    {
        if (rowMajor)
        {
            if (++column >= columns)
            {
                column = 0;
                ++row;
            }
        }
        else if (++row >= rows)
        {
            row = 0;
            ++column;
        }
    }

    Layout::Cell GridLayout::Rect() const
    {
        const float cw = 1.0f / static_cast<float> (columns);
        const float ch = 1.0f / static_cast<float> (rows);
        // The margin comes off both sides: with 4 columns and marginX 0.1, column 1 gives x = 0.25
        // + 0.025 and w = 0.2.
        return { column * cw + marginX * cw, row * ch + marginY * ch, (1.0f - 2.0f * marginX) * cw,
                 (1.0f - 2.0f * marginY) * ch };
    }

    void GridLayout::Reset()
    {
        column = 0;
        row = 0;
    }
}
