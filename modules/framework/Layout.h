#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>

namespace UI
{
    // A generator of cells (relative rectangles) inside an area; the base is one cell covering all of it.
    class Layout
    {
    public:
        struct Cell
        {
            float x = 0.0f;
            float y = 0.0f;
            float w = 1.0f;
            float h = 1.0f;
        };

        virtual ~Layout() = default;
        virtual void Next() {}
        virtual Cell Rect() const { return {}; }
        virtual void Reset() {}

        Sprite area;
    };

    // Equal cells in columns and rows, visited row by row or column by column; the margins are fractions of a cell.
    class GridLayout : public Layout
    {
    public:
        GridLayout (int32_t columns, int32_t rows, float marginX, float marginY, bool rowMajor);

        void Next() override;
        Cell Rect() const override;
        void Reset() override;

        int32_t columns;
        int32_t rows;
        int32_t column = 0;
        int32_t row = 0;
        float marginX;
        float marginY;
        bool rowMajor;
    };
}
