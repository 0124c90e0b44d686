#pragma once

#include <filesystem>

// One opened external module library; the library is closed when the record goes.
class NimbrelLibrary
{
public:
    NimbrelLibrary() = default;
    ~NimbrelLibrary();

    NimbrelLibrary (const NimbrelLibrary&) = delete;
    NimbrelLibrary& operator= (const NimbrelLibrary&) = delete;

    // Binds every symbol at once and keeps them local. Only a regular file that lies inside pluginsFolder, after
    // links are resolved, is opened; anything else leaves the record closed.
    bool Open (const std::filesystem::path& path, const std::filesystem::path& pluginsFolder);
    bool IsOpen() const { return handle != nullptr; }
    // Null when the library is closed or lacks the symbol.
    void* FindSymbol (const char* name) const;

private:
    void* handle = nullptr;
};
