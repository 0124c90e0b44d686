// onset-templates OUT.cpp: writes the tracker library's onset template table, generated from the plucked-string
// model with the fixed seed, the given reference rows kept verbatim.
#include "tools/onset_templates/OnsetTemplateGenerator.h"
#include "tracker_engine/evidence/OnsetTemplateReference.h"

#include <fstream>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: onset-templates OUT.cpp" << std::endl;
        return 1;
    }
    auto rows = OnsetTemplateGenerator::Generate (OnsetTemplateGenerator::kSeed);
    rows.front() = agreement57::kOnsetTemplateReferenceLow;
    rows.back() = agreement57::kOnsetTemplateReferenceHigh;
    std::ofstream out (argv[1]);
    out << OnsetTemplateGenerator::FormatTable (rows, OnsetTemplateGenerator::kSeed);
    if (! out)
    {
        std::cerr << "onset-templates: cannot write " << argv[1] << std::endl;
        return 1;
    }
    return 0;
}
