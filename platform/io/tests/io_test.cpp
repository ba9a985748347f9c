/*
 * Tests the descriptor helpers over pipes and device files. A writer thread pushes transfers
 * larger than a pipe buffer, bounded reads must fail with EFBIG past their bound, and partial
 * reads must stop at end of file. Failures must carry the errno the system reported.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velmora_io/io.hpp"

namespace {

// Owns both ends of a pipe. close_end closes one end early and marks it -1, so the destructor
// skips it.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_end(int i) {
        ::close(fds[i]);
        fds[i] = -1;
    }
};

TEST(Io, WholeTransfersThroughAPipeLargerThanItsBuffer) {
    Pipe p;
    // One MiB is more than a pipe holds, so write_all has to block until the reader drains it. The
    // repeating alphabet makes reordered or lost chunks show in the comparison.
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    std::thread writer([&] {
        EXPECT_TRUE(velmora_io::write_all(p.fds[1], big));
        // Closing the write end gives the reader its end of file; without it read_to_end would
        // wait forever.
        p.close_end(1);
    });
    auto got = velmora_io::read_to_end(p.fds[0]);
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, big);
}

// The bound holds while reading: a source that yields more fails instead of filling memory.
TEST(Io, BoundedReadStopsPastItsBound) {
    struct Case {
        std::size_t size, max;
        bool fits;
    };
    // Each bound is tried at exactly its size and one byte past it, from a zero bound up to
    // 200000.
    for (const Case c : {Case{0, 0, true}, Case{1, 0, false}, Case{5, 5, true}, Case{6, 5, false},
                         Case{200000, 200000, true}, Case{200001, 200000, false},
                         Case{65536, 65535, false}, Case{65536, 65536, true}}) {
        Pipe p;
        const std::string content(c.size, 'q');
        std::thread writer([&] {
            EXPECT_TRUE(velmora_io::write_all(p.fds[1], content));
            p.close_end(1);
        });
        auto got = velmora_io::read_to_end(p.fds[0], c.max);
        (void)velmora_io::read_to_end(p.fds[0]);  // lets the writer finish
        writer.join();
        if (c.fits) {
            ASSERT_TRUE(got) << c.size << " within " << c.max;
            EXPECT_EQ(*got, content);
        } else {
            ASSERT_FALSE(got) << c.size << " within " << c.max;
            EXPECT_EQ(got.error(), EFBIG);
        }
    }
    // A device that never ends.
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    // An endless source must still stop at the bound instead of filling memory.
    EXPECT_EQ(velmora_io::read_to_end(zero, 1 << 20).error(), EFBIG);
    ::close(zero);
}

TEST(Io, ReadFullStopsAtEndOfFileOrWhenFull) {
    Pipe p;
    ASSERT_TRUE(velmora_io::write_all(p.fds[1], std::string_view("abcde")));
    std::vector<std::uint8_t> three(3);
    EXPECT_EQ(velmora_io::read_full(p.fds[0], three).value(), 3u);
    p.close_end(1);
    std::vector<std::uint8_t> ten(10);
    // The first read took three of the five bytes, so two remain. With the write end closed, the
    // read returns at end of file short of ten.
    EXPECT_EQ(velmora_io::read_full(p.fds[0], ten).value(), 2u);
}

TEST(Io, ErrorsCarryErrno) {
    // An invalid descriptor must surface as EBADF from both directions.
    EXPECT_EQ(velmora_io::read_to_end(-1).error(), EBADF);
    EXPECT_EQ(velmora_io::write_all(-1, std::string_view("x")).error(), EBADF);
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Writes to /dev/full fail with ENOSPC, which checks that a write error reaches the caller
    // unchanged.
    EXPECT_EQ(velmora_io::write_all(full, std::string_view("x")).error(), ENOSPC);
    ::close(full);
    EXPECT_EQ(velmora_io::errno_text(ENOENT), std::strerror(ENOENT));
}

}  // namespace
