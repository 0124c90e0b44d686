#pragma once

#include "modules/media/SampleBank.h"

#include <cstdint>
#include <string>
#include <vector>

class ByteBuffer;
class FileTree;
class ResourceConfinement;

// The sample files the bank's regions name, each once, in bank order (a spectral archive or a sliced FLAC file names
// itself).
std::vector<std::string> BankSampleFiles (const SampleBank& bank);

// The refusal of the first sample file outside the confinement's folders; empty when every one lies inside.
std::string SampleRefusal (const SampleBank& bank, const ResourceConfinement& confinement);

// A bank taken out of a patch's resources lies in bankFolder: the samples it names below that folder are written
// there from the same places below the resources, where the patch carries them. Samples named elsewhere are left
// alone. The reason the first one could not be written, empty when all were.
std::string ExtractBankSamples (const SampleBank& bank, const std::string& bankFolder, FileTree& resources);

// Stores the bank file and the samples it names below its folder into the archive (a patch's resource folder), each
// at its place relative to the bank, and writes the "file" line naming the stored bank. Empty on success; otherwise
// why the bank cannot go with the patch (a sample outside its folder, a link leading out of it, unreadable, more than
// sizeLimit bytes in all, a place already holding other bytes), and nothing was stored.
std::string StoreBankInArchive (const std::string& bankPath, const SampleBank& bank, ByteBuffer& writer,
                                FileTree& archive, int64_t sizeLimit);
