/*
 * Generates the saxophone tables once, then derives both the C++ source and the manifest from that
 * one set, so the two describe the same values.
 */
#include "tools/sax_tables/SaxTableGenerator.h"

#include <cstdio>
#include <fstream>
#include <string>

// sax-tables FOLDER: writes SaxTables.cpp and SaxTables.manifest into FOLDER (instruments/reeds).
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: sax-tables FOLDER\n");
        return 2;
    }
    const auto tables = saxTables::Generate();
    const std::string folder = argv[1];
    // Binary mode keeps line ends as a bare newline on Windows too.
    std::ofstream (folder + "/SaxTables.cpp", std::ios::binary) << saxTables::Source (tables);
    std::ofstream (folder + "/SaxTables.manifest", std::ios::binary) << saxTables::Manifest (tables);
    return 0;
}
