/*
 * Opens a shared library with dlopen only after its resolved path proves to lie under the plug-ins
 * folder, looks up symbols in it, and closes it on destruction.
 */
#include "modules/framework/NimbrelLibrary.h"

#include <dlfcn.h>

#include <system_error>

namespace
{
    bool IsInside (const std::filesystem::path& file, const std::filesystem::path& folder)
    {
        // Compares whole path components: /a/plugins2/x.so against /a/plugins gives
        // ../plugins2/x.so and is refused, where a text prefix test would accept it.
        const auto relative = file.lexically_relative (folder);
        return ! relative.empty() && *relative.begin() != ".." && relative != ".";
    }
}

NimbrelLibrary::~NimbrelLibrary()
{
    if (handle != nullptr)
        dlclose (handle);
}

bool NimbrelLibrary::Open (const std::filesystem::path& path, const std::filesystem::path& pluginsFolder)
{
    // A record opens one library at most, so an open handle is not overwritten.
    if (handle != nullptr || path.empty() || pluginsFolder.empty())
        return false;

    std::error_code error;
    const auto file = std::filesystem::canonical (path, error);
    if (error)
        return false;
    const auto folder = std::filesystem::canonical (pluginsFolder, error);
    if (error || ! std::filesystem::is_regular_file (file, error) || ! IsInside (file, folder))
        return false;

    handle = dlopen (file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr;
}

void* NimbrelLibrary::FindSymbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}
