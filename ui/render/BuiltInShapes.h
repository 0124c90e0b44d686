#pragma once

#include <string>

// SVG path data of the instrument silhouettes: 50 a saxophone, 20 a four-string bass guitar, 1 a six-string
// electric guitar, any other number a violin-family instrument. Each is one closed outline.
const std::string& BuiltInShapePath (int shape);
