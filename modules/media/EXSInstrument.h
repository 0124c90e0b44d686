#pragma once

#include "modules/media/SampleBank.h"

#include <string>

// Appends the groups of an EXS instrument file to bank: one group a group chunk, in file order, each with the zones
// that name it. Both byte orders read alike. False, appending nothing, for a file that is missing, of another kind
// or breaks the chunk rules; it reports no text.
bool ReadEXSInstrument (const std::string& path, SampleBank& bank);

// The same over the file's bytes; bankFolder resolves relative sample folders.
bool ReadEXSInstrument (const uint8_t* data, int64_t size, const std::string& bankFolder, SampleBank& bank);
