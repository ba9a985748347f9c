#pragma once
// Standard error of the test process, captured in a file while the capture lives.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quillon_test {

// Standard error of the process, captured while alive.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, file_))
            out.append(buf, n);
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::FILE* file_;
    int saved_;
};

}  // namespace quillon_test
