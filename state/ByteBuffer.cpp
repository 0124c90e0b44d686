/*
 * Grows a byte array and writes state text into it as NUL-ended pieces, which are later turned
 * into indented lines. The line functions put a key without its NUL, then a number, then a newline
 * piece, so one line is made of several appends in a fixed order. Text appends and binary appends
 * share data, size and capacity but grow them by different rules. FormatIndentedText reads the
 * finished bytes and uses the NULs and braces to place indentation.
 */
#include "state/ByteBuffer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
    constexpr int64_t MaxCapacity = std::numeric_limits<int32_t>::max();

    // Text appends double the capacity until one byte stays free after the new bytes.
    void GrowForText (ByteBuffer& buffer, int64_t count)
    {
        // The sum is taken in 64 bits, so two large 32-bit sizes cannot wrap. Refusing a sum of
        // MaxCapacity or more also ends the loop below, whose capacity stops rising there.
        const int64_t needed = buffer.size + count;
        if (needed >= MaxCapacity)
            throw std::bad_alloc();

        int64_t capacity = buffer.capacity;
        // With 60 bytes held, a capacity of 64 and 4 more to come, needed is 64. That equals the
        // capacity, so it doubles to 128.
        while (needed >= capacity)
            capacity = std::min (capacity * 2, MaxCapacity);
        buffer.SetCapacity (capacity);
    }

    // The text must not lie inside the buffer itself, because growing frees the old array before
    // the copy reads from it.
    void AppendTextBytes (ByteBuffer& buffer, const char* text, bool withNul)
    {
        const size_t length = std::strlen (text);
        const int64_t count = static_cast<int64_t> (length) + (withNul ? 1 : 0);
        GrowForText (buffer, count);
        std::memcpy (buffer.data + buffer.size, text, length);
        if (withNul)
            buffer.data[buffer.size + static_cast<int64_t> (length)] = 0;
        buffer.size += static_cast<int32_t> (count);
    }

    // Takes back the NUL that AppendText wrote, so the next append overwrites it. "host : "
    // followed by 5 then becomes the single piece "host : 5", with no indentation between key and
    // number.
    void AppendKey (ByteBuffer& buffer, const char* key)
    {
        AppendText (buffer, key);
        if (buffer.size > 0)
            --buffer.size;
    }
}

ByteBuffer::ByteBuffer()
    : data (new uint8_t[InitialCapacity]),
      size (0),
      capacity (InitialCapacity)
{
}

ByteBuffer::~ByteBuffer()
{
    delete[] data;
}

ByteBuffer::ByteBuffer (const ByteBuffer& other)
    : data (new uint8_t[static_cast<size_t> (other.capacity)]),
      size (other.size),
      capacity (other.capacity)
{
    std::memcpy (data, other.data, static_cast<size_t> (other.size));
}

ByteBuffer& ByteBuffer::operator= (const ByteBuffer& other)
{
    if (this != &other)
    {
        // The new array is allocated before the old one is freed, so an allocation that throws
        // leaves this buffer as it was.
        auto* copy = new uint8_t[static_cast<size_t> (other.capacity)];
        std::memcpy (copy, other.data, static_cast<size_t> (other.size));
        delete[] data;
        data = copy;
        size = other.size;
        capacity = other.capacity;
    }
    return *this;
}

// Replaces the array, so pointers and views taken from data or View() before a growth are no
// longer valid after it.
void ByteBuffer::SetCapacity (int64_t newCapacity)
{
    if (newCapacity <= capacity)
        return;
    if (newCapacity > MaxCapacity)
        throw std::bad_alloc();

    auto* grown = new uint8_t[static_cast<size_t> (newCapacity)];
    std::memcpy (grown, data, static_cast<size_t> (size));
    delete[] data;
    data = grown;
    capacity = static_cast<int32_t> (newCapacity);
}

void AppendText (ByteBuffer& buffer, const char* text)
{
    AppendTextBytes (buffer, text, true);
}

void AppendRawText (ByteBuffer& buffer, const char* text)
{
    AppendTextBytes (buffer, text, false);
}

// Grows by count on top of the old capacity, without doubling: 10 bytes held, a capacity of 64 and
// 54 more give 118. Many small appends can therefore reallocate often, and a caller that knows the
// total sets the capacity first.
void AppendBytes (ByteBuffer& buffer, const void* bytes, int32_t count)
{
    if (count <= 0)
        return;
    if (static_cast<int64_t> (buffer.size) + count >= buffer.capacity)
        buffer.SetCapacity (static_cast<int64_t> (buffer.capacity) + count);
    std::memcpy (buffer.data + buffer.size, bytes, static_cast<size_t> (count));
    buffer.size += count;
}

void AppendIntLine (ByteBuffer& buffer, const char* key, int32_t value, bool newline)
{
    AppendKey (buffer, key);
    char number[16] {};
    // The last byte is kept out of to_chars, which writes no terminator, so the zero already there
    // ends the text. The longest value, -2147483648, takes 11 characters.
    std::to_chars (number, number + sizeof (number) - 1, value);
    AppendText (buffer, number);
    if (newline)
        AppendText (buffer, "\n");
}

void AppendFloatLine (ByteBuffer& buffer, const char* key, double value)
{
    AppendKey (buffer, key);
    AppendText (buffer, FormatFixed2 (value).c_str());
    AppendText (buffer, "\n");
}

std::string FormatFixed2 (double value)
{
    if (! std::isfinite (value))
        value = 0.0;
    // The largest double needs 309 digits before the point.
    char number[352];
    const auto result = std::to_chars (number, number + sizeof (number), value, std::chars_format::fixed, 2);
    return std::string (number, result.ptr);
}

std::string FormatIndentedText (const ByteBuffer& buffer, int32_t& depth)
{
    std::string result;
    result.reserve (static_cast<size_t> (buffer.size) + 64);

    // Adds nothing at depth zero or below, so surplus closing braces cannot turn into a huge
    // unsigned count.
    const auto indent = [&result, &depth]
    {
        if (depth > 0)
            result.append (static_cast<size_t> (depth) * 3, ' ');
    };

    // The first piece has no NUL before it and gets its indentation here. The last NUL gets none,
    // so when depth is carried into another buffer, that buffer's first line is not indented
    // twice.
    if (buffer.size > 0)
        indent();

    for (int32_t i = 0; i < buffer.size; ++i)
    {
        const char c = static_cast<char> (buffer.data[i]);
        if (c == 0)
        {
            if (i != buffer.size - 1)
                indent();
        }
        else if (c == '{')
        {
            ++depth;
            result += c;
        }
        else if (c == '}')
        {
            --depth;
            // The indentation before this brace was written at the deeper level, so one step of
            // three spaces is taken off again. "a {\n", "b\n" and "}\n" as pieces from depth 0
            // give "a {", then "   b", then "}" at the margin. The brace has to come first in its
            // piece, since the cut removes whatever three characters stand last.
            if (result.size() >= 3)
                result.resize (result.size() - 3);
            result += c;
        }
        else
        {
            result += c;
        }
    }
    return result;
}

// Each byte is replaced by exactly one byte, so the result is the length of the text plus the two
// quotes: a"b becomes "a'b" and sets replaced.
std::string QuoteStateText (std::string_view text, bool* replaced)
{
    std::string quoted;
    quoted.reserve (text.size() + 2);
    quoted += '"';
    bool changed = false;
    for (const char c : text)
    {
        if (c == '"')
        {
            quoted += '\'';
            changed = true;
        }
        else if (c == '\n' || c == '\r' || c == 0)
        {
            quoted += ' ';
            changed = true;
        }
        else
        {
            quoted += c;
        }
    }
    quoted += '"';
    if (replaced != nullptr)
        *replaced = changed;
    return quoted;
}
