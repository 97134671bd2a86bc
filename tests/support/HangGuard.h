#pragma once

// Calls that must return at once on paths that could block them (a FIFO, a device, a folder):
// a regression fails the test instead of hanging the run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace r7qx::test {

// Runs fn on a thread of its own and waits at most `limit` for it. When it has not returned by
// then, every FIFO in `fifos` is opened for writing and closed again, which wakes a reader that
// waits in opening one and gives it the end of the file; a call that still does not return stops
// the process with a message. Returns whether fn returned within the limit.
template <class Fn>
bool returnsWithin(std::chrono::milliseconds limit, Fn fn, const std::vector<std::string>& fifos = {})
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([&fn, done] {
        fn();
        done->set_value();
    });
    if (finished.wait_for(limit) == std::future_status::ready) {
        worker.join();
        return true;
    }
    for (const std::string& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        worker.join();
        return false;
    }
    std::fprintf(stderr, "a call given a FIFO, device or folder hung; stopping the test run\n");
    std::fflush(stderr);
    std::_Exit(1);
}

// A folder of its own holding a FIFO and a folder, removed with the object; /dev/zero stands for
// a device that never ends.
struct UnreadablePaths {
    UnreadablePaths()
    {
        char pattern[] = "/tmp/r7qx-paths-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root = made ? made : "";
        fifo = root + "/pipe";
        folder = root + "/folder";
        ok = made && ::mkfifo(fifo.c_str(), 0600) == 0 && ::mkdir(folder.c_str(), 0700) == 0;
    }
    ~UnreadablePaths()
    {
        std::error_code ec;
        if (!root.empty())
            std::filesystem::remove_all(root, ec);
    }
    UnreadablePaths(const UnreadablePaths&) = delete;
    UnreadablePaths& operator=(const UnreadablePaths&) = delete;

    struct Case {
        const char* name;
        std::string path;
    };
    std::vector<Case> cases() const { return {{"fifo", fifo}, {"device", "/dev/zero"}, {"folder", folder}}; }

    std::string root, fifo, folder;
    bool ok = false;
};

} // namespace r7qx::test
