#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

// What a writer puts into a pipe, read on a thread of its own: a write end held open here as well lets the read
// end see its end only once close() gives it up, whether or not the writer ever opened the pipe.
class PipeReader
{
public:
    explicit PipeReader (const juce::File& fifo)
    {
        readEnd = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        heldWriteEnd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        ::fcntl (readEnd, F_SETFL, ::fcntl (readEnd, F_GETFL) & ~O_NONBLOCK);
        reader = std::thread ([this] {
            char buffer[4096];
            for (ssize_t count; (count = ::read (readEnd, buffer, sizeof (buffer))) != 0;)
                if (count > 0)
                    read.append (buffer, (size_t) count);
                else if (errno != EINTR)
                    break;
        });
    }
    ~PipeReader() { Close(); }

    bool Opened() const { return readEnd >= 0 && heldWriteEnd >= 0; }

    // Everything written while it was open.
    const std::string& Close()
    {
        if (heldWriteEnd >= 0)
            ::close (heldWriteEnd);
        heldWriteEnd = -1;
        if (reader.joinable())
            reader.join();
        if (readEnd >= 0)
            ::close (readEnd);
        readEnd = -1;
        return read;
    }

private:
    int readEnd = -1, heldWriteEnd = -1;
    std::string read;
    std::thread reader;
};
