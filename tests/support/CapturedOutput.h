#pragma once

// What a piece of code writes to the process's standard output and error while an object of this
// class lives (the library is to print nothing).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace r7qx::test {

class CapturedOutput {
public:
    CapturedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        char pattern[] = "/tmp/r7qx-output-XXXXXX";
        file = ::mkstemp(pattern);
        if (file < 0)
            return;
        ::unlink(pattern);
        savedOut = ::dup(1);
        savedErr = ::dup(2);
        ::dup2(file, 1);
        ::dup2(file, 2);
    }
    ~CapturedOutput()
    {
        restore();
        if (file >= 0)
            ::close(file);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    bool ok() const { return file >= 0; }

    // Ends the capture; returns everything written meanwhile.
    std::string finish()
    {
        restore();
        std::string text;
        if (file < 0)
            return text;
        char buffer[4096];
        ssize_t n = 0;
        off_t at = 0;
        while ((n = ::pread(file, buffer, sizeof(buffer), at)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }

private:
    void restore()
    {
        if (savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        ::close(savedOut);
        ::close(savedErr);
        savedOut = savedErr = -1;
    }

    int file = -1;
    int savedOut = -1;
    int savedErr = -1;
};

} // namespace r7qx::test
