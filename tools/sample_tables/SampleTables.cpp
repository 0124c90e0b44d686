// Writes the piano's and the electric piano's synthesised recordings as a C++ source file.
#include "tools/sample_tables/SampleTableGenerator.h"

#include <cstdio>

namespace
{
    // Both array sizes come from the vectors' lengths, so each declared size matches the number of
    // values printed after it.
    void WriteTable (std::FILE* out, const char* name, const char* rootsName, const SynthesisedTable& table)
    {
        std::fprintf (out, "const int16_t %s[%zu] = {\n", name, table.samples.size());
        // A line breaks after every twentieth value (i = 19, 39, ...); the comma left after the
        // last value is legal in an initialiser list.
        for (size_t i = 0; i < table.samples.size(); ++i)
            std::fprintf (out, "%d,%s", (int) table.samples[i], i % 20 == 19 ? "\n" : "");
        std::fprintf (out, "\n};\n\nconst double %s[%zu] = {\n", rootsName, table.roots.size());
        // Seventeen significant digits let a double read back as exactly the same value.
        for (double root : table.roots)
            std::fprintf (out, "%.17g,\n", root);
        std::fprintf (out, "};\n\n");
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: sample-tables OUTPUT.cpp\n");
        return 2;
    }
    std::FILE* out = std::fopen (argv[1], "w");
    if (out == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }
    std::fprintf (out, "// Written by tools/sample_tables: synthesised recordings, not to be edited.\n"
                       "#include \"modules/synths/ported/SampleTables.h\"\n\nnamespace SampleTables\n{\n");
    WriteTable (out, "piano", "pianoRoots", SynthesisePianoTable());
    WriteTable (out, "ePiano", "ePianoRoots", SynthesiseEPianoTable());
    std::fprintf (out, "}\n");
    // The error flag has to be read before fclose ends the stream's life; fclose flushes what is
    // still buffered, so its own failure also gives exit code 1.
    const bool failed = std::ferror (out) != 0;
    return std::fclose (out) != 0 || failed ? 1 : 0;
}
