/*
 * Marks patch texts with a keyed hash and later tells whether such a mark was made with this data
 * folder's key for the same text. Mark and Read both go through KeyedHash, which loads the key
 * through LoadKey, and that creates the key file on first use. When no hash can be made the answer
 * falls to "elsewhere", in writing as in reading.
 */
#include "state/PatchOrigin.h"

#include "common/DataFolder.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr size_t keyBytes = 32;
    constexpr const char* notVouched = "elsewhere";

    bool ReadKey (const std::string& path, std::array<unsigned char, keyBytes>& key)
    {
        // O_NOFOLLOW makes the open fail when the key's name is a symbolic link.
        const int in = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return false;
        const auto count = ::read (in, key.data(), key.size());
        ::close (in);
        // A file with fewer than 32 bytes does not count as a key.
        return count == (ssize_t) key.size();
    }

    // The data folder's key, made once with the system's random source and readable by the user alone. It is
    // written whole under a name of its own and then linked into place, so that processes starting together all end
    // up with the one key that won.
    bool LoadKey (std::array<unsigned char, keyBytes>& key)
    {
        // The draft's name holds only the process number, so threads of one process would share
        // it; the lock keeps them apart.
        static std::mutex mutex;
        const std::lock_guard<std::mutex> lock (mutex);
        const auto path = ResolveDataFolder ("Preferences") + "/patch-origin.key";
        if (ReadKey (path, key))
            return true;
        if (RAND_bytes (key.data(), (int) key.size()) != 1)
            return false;
        const auto draft = path + "." + std::to_string (::getpid()) + ".new";
        const int out = ::open (draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0)
            return false;
        const bool written = ::write (out, key.data(), key.size()) == (ssize_t) key.size();
        const bool closed = ::close (out) == 0;
        // A hard link fails when the name already exists, where a rename would replace the key
        // another process has just placed.
        const bool placed = written && closed && ::link (draft.c_str(), path.c_str()) == 0;
        ::unlink (draft.c_str());
        // After losing that race, the winner's key is read over the one drafted here.
        return placed || ReadKey (path, key);
    }

    // The hash as 64 lower-case hex digits, or an empty string when there is no key or the hash
    // fails.
    std::string KeyedHash (const char* text, int size)
    {
        std::array<unsigned char, keyBytes> key {};
        if (size < 0 || ! LoadKey (key))
            return {};
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        const bool made = HMAC (EVP_sha256(), key.data(), (int) key.size(), reinterpret_cast<const unsigned char*> (text),
                                (size_t) size, digest, &length)
                          != nullptr;
        // Wiped before either return below, so no copy of the key stays on the stack.
        OPENSSL_cleanse (key.data(), key.size());
        if (! made)
            return {};
        static constexpr char hex[] = "0123456789abcdef";
        std::string result;
        for (unsigned int i = 0; i < length; ++i)
        {
            result += hex[digest[i] >> 4];
            result += hex[digest[i] & 15];
        }
        return result;
    }
}

std::string PatchOrigin::EntryName (const std::string& patchName)
{
    return patchName + ".origin";
}

std::string PatchOrigin::Mark (const char* text, int size, bool vouch)
{
    auto mark = vouch ? KeyedHash (text, size) : std::string();
    // "elsewhere" has nine characters and a hash 64, so this text can never match in Read.
    return mark.empty() ? notVouched : mark;
}

PatchOrigin::Kind PatchOrigin::Read (FileTree* archive, const std::string& patchName, const ByteBuffer& text)
{
    if (archive == nullptr || ! archive->Exists (EntryName (patchName)))
        return Kind::unmarked;
    ByteBuffer stored;
    if (! archive->ReadFile (EntryName (patchName), stored).empty())
        return Kind::elsewhere;
    const auto expected = KeyedHash (reinterpret_cast<const char*> (text.data), text.size);
    // An empty expected hash must not count as a match, or an empty entry would pass whenever the
    // key cannot be loaded. The sizes are compared first, as CRYPTO_memcmp reads the full length
    // from both buffers.
    const bool same = ! expected.empty() && stored.size == (int32_t) expected.size()
                   && CRYPTO_memcmp (stored.data, expected.data(), expected.size()) == 0;
    return same ? Kind::here : Kind::elsewhere;
}
