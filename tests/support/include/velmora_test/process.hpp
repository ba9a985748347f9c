#pragma once
// Runs a program as a child process and captures what it writes.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora_test {

struct ProcessResult {
    int status = -1;         // exit status, or 128 + signal
    bool timed_out = false;  // killed at the deadline
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables set (value) or removed (nullopt) on top of the test's own environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdin_data;
    std::optional<std::string> cwd;
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A child left running in the background (a stand-in node); killed on destruction.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Next line the child wrote on stdout, or nullopt at EOF or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Writes one line to the child's stdin (a command channel for stand-ins).
    void write_line(const std::string& line);
    int pid() const { return pid_; }
    // Sends SIGKILL and reaps the child.
    void kill();

private:
    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
};

}  // namespace velmora_test
