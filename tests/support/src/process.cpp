/*
 * Starts child processes for tests over pipes and either runs them to completion or keeps them
 * running. spawn forks with the given pipe ends as the child's standard streams, in a process
 * group of its own, with the parent's environment changed by options.env. run_process feeds stdin
 * and drains stdout and stderr in one poll loop bound by a deadline. It then waits for the exit
 * under the same deadline and kills the whole group when the deadline passes. BackgroundProcess
 * keeps the stdin and stdout pipes open for a line-by-line exchange until kill() or destruction.
 */
#include "velmora_test/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velmora_test {
namespace {

using Clock = std::chrono::steady_clock;

// The result is sorted by name because it comes from a std::map. Entries without '=' are dropped.
// An option with a value overrides the inherited one, and nullopt removes it: {"HOME": nullopt}
// leaves HOME out.
std::vector<std::string> merged_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// A child that exits before reading all its input must give the writer EPIPE, not a SIGPIPE
// that ends the whole test program without a word.
void ignore_sigpipe() {
    // A function-local static is initialised once, even across threads, so the handler is set on
    // the first spawn only.
    static const bool once = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
}

void make_pipe(int fds[2]) {
    // O_CLOEXEC closes the unused ends at exec; the dup2 copies on 0-2 don't carry the flag.
    // Without it the child would keep, for example, the write end of its own stdin, and would
    // never see EOF.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Forks and execs argv with the given pipe ends as stdin/stdout/stderr (-1: /dev/null).
int spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int in_fd,
          int out_fd, int err_fd) {
    if (argv.empty()) throw std::invalid_argument("empty argv");
    ignore_sigpipe();
    // The C arrays are built before fork, so between fork and exec the child makes only system
    // calls.
    auto env = merged_environment(options);
    std::vector<char*> cargv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (const auto& e : env)
        cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The new group's id equals the child's pid, so kill(-pid) also reaches processes the
        // child starts, such as a shell's commands.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDWR);
        dup2(in_fd >= 0 ? in_fd : devnull, 0);
        dup2(out_fd >= 0 ? out_fd : devnull, 1);
        dup2(err_fd >= 0 ? err_fd : devnull, 2);
        // A failed chdir exits with 126 and a failed exec with 127; both come back as the status.
        if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
        // execvpe searches PATH of the parent; good enough for "node" and absolute paths.
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

// Example: a child killed by SIGKILL (9) gives 128 + 9 = 137. A raw status that shows neither an
// exit nor a signal gives -1.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    pid_t pid = spawn(argv, options, in[0], out[1], err[1]);
    // Closing the child's ends here is what lets EOF arrive once the child closes its own.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = in[1];
    // With no input, stdin closes at once, so a child that reads it sees EOF instead of waiting.
    if (options.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // Non-blocking, so a full pipe gives EAGAIN instead of stalling the loop while the child
        // waits for its output to be read.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = Clock::now() + options.timeout;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // Kills the group first, then the child by pid, which covers a child that has not yet
            // called setpgid.
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int out_idx = -1, err_idx = -1, in_idx = -1;
        if (out_open) {
            fds[n] = {out[0], POLLIN, 0};
            out_idx = n++;
        }
        if (err_open) {
            fds[n] = {err[0], POLLIN, 0};
            err_idx = n++;
        }
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            in_idx = n++;
        }
        // Waits at most a second, or the time left, so the deadline is checked again each round;
        // EINTR and an empty poll just go round again.
        int rc = poll(fds, n, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        // Does one read per ready stream per round. A hangup also sets revents and then reads 0,
        // which closes the stream; so does a hard error.
        auto drain = [&](int idx, int fd, std::string& sink, bool& open_flag) {
            if (idx < 0 || fds[idx].revents == 0) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                open_flag = false;
            }
        };
        drain(out_idx, out[0], result.out, out_open);
        drain(err_idx, err[0], result.err, err_open);
        if (in_idx >= 0 && fds[in_idx].revents != 0) {
            ssize_t put = write(in_fd, options.stdin_data.data() + written,
                                options.stdin_data.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            // A hard error such as EPIPE from a child that exited without reading (the 1 MiB "exit
            // 4" case) counts as everything written, so stdin closes and the rest is dropped.
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = options.stdin_data.size();
            if (written == options.stdin_data.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // Both outputs can close while input is still unwritten.
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    // A child may close its output and go on running: the deadline holds for its exit too.
    int raw = 0;
    // Polls every 10 ms with WNOHANG so the deadline still applies to a child that closed its
    // output but keeps running.
    while (true) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // After SIGKILL a blocking wait is bounded; it retries only on EINTR.
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(10000);
    }
    result.status = decode_status(raw);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options) {
    int in[2], out[2];
    make_pipe(in);
    make_pipe(out);
    // stderr goes to the test's own stderr so stand-in logs show up in ctest output.
    pid_ = spawn(argv, options, in[0], out[1], 2);
    close(in[0]);
    close(out[1]);
    // The parent keeps only these two ends. The child's stderr is passed as 2, so dup2 leaves it
    // on the test's stderr.
    in_fd_ = in[1];
    out_fd_ = out[0];
}

BackgroundProcess::~BackgroundProcess() {
    kill();
}

// Can be called again: pid_ and the descriptors become -1 after the first call, so the
// destructor's call does nothing more.
void BackgroundProcess::kill() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
    }
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    in_fd_ = out_fd_ = -1;
}

// buffer_ keeps bytes read past the last returned line, so a line already buffered returns without
// touching the pipe. On time-out a partial line stays for the next call; at EOF it is never
// returned.
std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    char buf[4096];
    while (true) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // After kill() only lines already buffered can be returned.
        if (out_fd_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_fd_, POLLIN, 0};
        int rc = poll(&fd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return std::nullopt;
        ssize_t got = read(out_fd_, buf, sizeof buf);
        if (got <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(got));
    }
}

// Blocks until the whole line is written. Because SIGPIPE is ignored from the first spawn, a child
// that has died gives EPIPE here and this throws.
void BackgroundProcess::write_line(const std::string& line) {
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t put = write(in_fd_, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to background process failed");
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace velmora_test
