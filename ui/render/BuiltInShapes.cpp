/*
 * Picks an SVG outline by instrument number from strings built once, on the first call, and kept
 * until the program ends, so callers may hold the returned reference instead of copying the path.
 */
#include "ui/render/BuiltInShapes.h"

const std::string& BuiltInShapePath (int shape)
{
    static const std::string saxophone =
        "M30 2 L36 2 L38 10 C40 16 44 18 44 26 L44 70 C44 84 50 92 58 92 C66 92 70 86 70 78 L68 62 L80 56 "
        "L84 62 L78 66 L80 80 C82 94 72 100 58 100 C42 100 34 90 34 72 L34 28 C34 20 30 16 30 10 Z";
    static const std::string bassGuitar =
        "M47 20 L45 2 Q50 -1 55 2 L53 20 L53 60 C57 57 62 50 66 53 C69 57 64 64 68 69 C78 76 80 91 69 97 "
        "C59 102 41 102 31 97 C20 91 22 77 32 70 C36 65 31 59 35 55 C39 52 44 57 47 60 Z";
    static const std::string electricGuitar =
        "M46 14 L44 2 Q50 -1 56 2 L54 14 L54 52 C58 48 64 40 68 44 C72 50 66 58 70 64 C80 72 82 90 70 97 "
        "C60 102 40 102 30 97 C18 90 20 74 30 66 C34 60 28 52 34 48 C38 45 44 50 46 52 Z";
    static const std::string violin =
        "M47 2 C44 2 43 6 46 8 L47 30 C38 30 30 32 30 42 C30 48 36 50 36 54 C36 58 28 60 28 72 C28 90 40 98 50 98 "
        "C60 98 72 90 72 72 C72 60 64 58 64 54 C64 50 70 48 70 42 C70 32 62 30 53 30 L54 8 C57 6 56 2 53 2 Z";

    switch (shape)
    {
        case 50: return saxophone;
        case 20: return bassGuitar;
        case 1: return electricGuitar;
        // Numbers outside the three cases, zero and negative ones included, land here, so a caller
        // gets a drawable outline for whatever number it passes.
        default: return violin;
    }
}
