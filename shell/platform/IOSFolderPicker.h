#pragma once

#include <string>

// The state a folder-selection command keeps of the folder the user chose, held by shared pointers. On Linux a
// chosen path needs no scoped access grant, so the record is the path alone.
struct IOSFolderPicker
{
    struct Impl
    {
        std::string path;
    };
};
