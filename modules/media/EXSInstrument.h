#pragma once

#include "modules/media/SampleBank.h"

#include <string>

// Appends the groups of an EXS instrument file to bank: one group a group chunk, in file order, each with the zones
// that name it. Both byte orders read alike. False, appending nothing, for a file that is missing, of another kind,
// breaks the chunk rules or holds a group of more than mostChosenRegions zones or more than mostBankRegions zones in
// all; problem, when asked, then names the file and the rule it breaks (FileRefusal), unless the file is missing or
// unreadable.
bool ReadEXSInstrument (const std::string& path, SampleBank& bank, std::string* problem = nullptr);

// The same over the file's bytes; bankFolder resolves relative sample folders. problem is given the rule alone.
bool ReadEXSInstrument (const uint8_t* data, int64_t size, const std::string& bankFolder, SampleBank& bank,
                        std::string* problem = nullptr);
