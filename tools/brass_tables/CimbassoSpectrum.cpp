/*
 * Generates the table once and writes it out as source and as manifest, so the hash belongs to
 * exactly those values; exits with 2 on a wrong argument count and 1 when a stream has failed.
 */
#include "tools/brass_tables/CimbassoSpectrumModel.h"

#include <cstdio>
#include <fstream>
#include <string>

// cimbasso-spectrum FOLDER: writes CimbassoSpectrumTable.cpp and CimbassoSpectrumTable.manifest into FOLDER
// (instruments/brass).
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: cimbasso-spectrum FOLDER\n");
        return 2;
    }
    const auto table = cimbassoSpectrum::Generate();
    const std::string folder = argv[1];
    // Binary mode keeps the line ends the same on each platform.
    std::ofstream source (folder + "/CimbassoSpectrumTable.cpp", std::ios::binary);
    source << cimbassoSpectrum::Source (table);
    std::ofstream manifest (folder + "/CimbassoSpectrumTable.manifest", std::ios::binary);
    manifest << cimbassoSpectrum::Manifest (table);
    return source.good() && manifest.good() ? 0 : 1;
}
