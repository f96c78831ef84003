// A child process for the live link's tests: its output goes to a file,
// its standard input may be a pipe the test writes commands into.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace livetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Can be called while the child still writes: it returns what is there so far, or an empty string
// before the file exists.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> slurp_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls cond about every 50 ms. The time is checked only before a call, so a slow cond can overrun
// the limit, and a limit of zero never calls it.
template <typename Cond>
inline bool until(Cond cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A child process; its output goes to a file, its input may be a pipe.
struct Child {
    pid_t pid = -1;
    int input = -1;

    // pid stays -1 when the pipe or the fork fails. Otherwise the caller has to call end(), as
    // there is no destructor to stop the child.
    static Child spawn(const std::vector<std::string>& argv, const fs::path& output, bool piped_input,
                       int keep_fd = -1) {
        Child c;
        int in_pipe[2] = {-1, -1};
        // Close-on-exec keeps the pipe's own ends out of the new program; the copy dup2 puts on
        // standard input does not inherit the flag.
        if (piped_input && pipe2(in_pipe, O_CLOEXEC) != 0) return c;
        c.pid = fork();
        if (c.pid == 0) {
            if (piped_input) dup2(in_pipe[0], STDIN_FILENO);
            else {
                const int null = open("/dev/null", O_RDONLY);
                dup2(null, STDIN_FILENO);
            }
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Both streams share one open file and its offset, so neither overwrites the other.
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            // Clears close-on-exec so that this descriptor survives the exec.
            if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only if exec fails. _exit skips the exit handlers and stream buffers copied
            // from the test process.
            _exit(127);
        }
        if (piped_input) {
            close(in_pipe[0]);
            c.input = in_pipe[1];
        }
        return c;
    }
    void say(const std::string& line) const {
        const std::string text = line + "\n";
        ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The first call after the child exits also reaps it; later calls get -1, which reads as not
    // running too.
    bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // Closing the input comes first, then SIGTERM, and SIGKILL after five seconds. Both fields end
    // as -1, so a second call does nothing.
    void end() {
        if (input >= 0) close(input);
        input = -1;
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        if (!until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, 5000ms)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }
};

}  // namespace livetest
