#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A growable byte array. It carries state text as NUL-separated pieces (each NUL marks where FormatIndentedText puts
// indentation) and every binary payload: file contents, archive images and compressed archives.
class ByteBuffer
{
public:
    static constexpr int32_t InitialCapacity = 64;

    ByteBuffer();
    ~ByteBuffer();
    ByteBuffer (const ByteBuffer& other);
    ByteBuffer& operator= (const ByteBuffer& other);

    // Grows the array to exactly newCapacity bytes, keeping the contents; a smaller capacity changes nothing.
    // Throws std::bad_alloc when the memory cannot be had.
    void SetCapacity (int64_t newCapacity);

    std::string_view View() const { return { reinterpret_cast<const char*> (data), static_cast<size_t> (size) }; }

    uint8_t* data;
    int32_t size;
    int32_t capacity;
};

void AppendText (ByteBuffer& buffer, const char* text);
void AppendRawText (ByteBuffer& buffer, const char* text);
void AppendBytes (ByteBuffer& buffer, const void* bytes, int32_t count);

// The key holds its own separator ("host : "); key and number form one piece.
void AppendIntLine (ByteBuffer& buffer, const char* key, int32_t value, bool newline);
void AppendFloatLine (ByteBuffer& buffer, const char* key, double value);

// Turns the NUL piece boundaries into three spaces per open block. depth is the starting depth and comes back as the
// depth after the last byte.
std::string FormatIndentedText (const ByteBuffer& buffer, int32_t& depth);

// The number as "%.2f" writes it in the C locale. A value that is not finite is written as 0.00, so a saved state
// never carries "nan" or "inf" into the next load.
std::string FormatFixed2 (double value);

// Quotes a value for state text. The reader knows no escapes, so a double quote inside the value would end the quoted
// text early and make the whole document unreadable: double quotes become single quotes, and line breaks and NULs
// become spaces. replaced (when given) tells whether anything had to change.
std::string QuoteStateText (std::string_view text, bool* replaced = nullptr);
