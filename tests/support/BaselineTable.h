#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>

// A file of measured figures that a tracking test holds its tracker to: one row per case, its name and then the
// figures in the order of the given members; blank lines and lines starting with '#' are skipped, as is a row that
// does not read whole.
template <typename Row, typename... Figures>
std::map<std::string, Row> ReadBaselineTable (const std::string& path, Figures Row::*... figures)
{
    std::map<std::string, Row> rows;
    std::ifstream file (path);
    std::string line;
    while (std::getline (file, line))
    {
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream fields (line);
        std::string name;
        Row row;
        if ((fields >> name) && (... && (fields >> (row.*figures))))
            rows[name] = row;
    }
    return rows;
}
