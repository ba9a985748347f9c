// What the commands that read a material file leave of its mnemonic in memory they free,
// measured by watching every block this process frees while a command runs in-process.
// A copy freed unwatched lingers in the allocator and is freed again, and counted, when a later
// block reuses it: the test's own copies of the phrase are therefore made once, kept to the end
// and never pass through the heap otherwise (files written and read with plain system calls).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/commands.hpp"
#include "quillon/error.hpp"
#include "quillon_test/temp_folder.hpp"
#include "velmora_io/io.hpp"
#include "velmora_test/heap_peak.hpp"

namespace {

using Args = std::vector<std::string>;

constexpr std::string_view kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// Words of the phrase that no path, message or other member here has.
constexpr std::string_view kSecret = "sausage worth useful";

// The parts in one string, allocated once: a string grown part by part frees shorter copies.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto part : parts)
        size += part.size();
    std::string out;
    out.reserve(size);
    for (auto part : parts)
        out += part;
    return out;
}

// A material file of well-formed members; the commands here never check one against another.
std::string material_text() {
    const std::string account(64, 'a'), key(130, 'b'), signature(128, 'c'), ring_key(64, 'd');
    return joined({R"({"accountIdHex":"0x)", account, R"(","candidateSignature":"0x)", signature,
                   R"(","consumerRegistrationSignature":"0x)", signature,
                   R"(","fullUsername":"alice.1234","identifierKey":"0x)", key, R"(","mnemonic":")",
                   kPhrase, R"(","preferredDigits":"1234","proofOfOwnership":"0x)", signature,
                   R"(","ringVrfKey":"0x)", ring_key, R"(","username":"alice"})"});
}

void put(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_TRUE(velmora_io::write_all(fd, text)) << path;
    ::close(fd);
}

// The file's bytes (at most a buffer's), read into `buffer`.
std::string_view read_into(const std::string& path, std::array<char, 4096>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const auto n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    return {buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0};
}

// Standard output sent to a file while alive: the commands print what they read there.
class StdoutToFile {
  public:
    explicit StdoutToFile(const std::string& path) : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

  private:
    int saved_;
};

// A good material and refused ones, read as the command line reads them: nothing freed holds
// the mnemonic, whether the command printed it, printed another member, or refused the file.
TEST(MaterialMemory, CommandsLeaveNoCopyOfTheMnemonicInFreedMemory) {
    quillon_test::TempFolder folder("quillon-material-memory");
    const std::string text = material_text();
    std::string split_text = text;
    split_text[split_text.find(" sausage")] = '\n';  // a paste across lines
    const std::string phrase_line = joined({kPhrase, "\n"});
    const auto good = folder.path("good.json"), split = folder.path("split.json"),
               cut = folder.path("cut.json"), out_file = folder.path("stdout");
    put(good, text);
    put(split, split_text);
    put(cut, std::string_view(text).substr(0, text.find(kSecret) + kSecret.size()));
    const auto parse_error = [](const std::string& path) {
        return "Error: parse " + path + "\n\nCaused by:\n    parse error at line 1, column ";
    };

    struct Case {
        Args args;
        std::string_view out;  // on success
        std::string error;     // the error block starts with it; "" on success
    };
    const std::vector<Case> cases = {
        {{"payload-body", good}, "", ""},
        {{"payload-body", split}, "", parse_error(split)},
        {{"payload-body", cut}, "", parse_error(cut)},
        {{"payload-field", good, "mnemonic"}, phrase_line, ""},
        {{"payload-field", good, "fullUsername"}, "alice.1234\n", ""},
        {{"payload-field", good, "absent"}, "", "Error: field not found or not a string: absent\n"},
        {{"payload-field", split, "mnemonic"}, "", parse_error(split)},
        {{"payload-field", cut, "mnemonic"}, "", parse_error(cut)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto handler =
            c.args[0] == "payload-field" ? quillon::cmd_payload_field : quillon::cmd_payload_body;
        const Args rest(c.args.begin() + 1, c.args.end());
        std::string error;
        std::size_t freed = 0;
        {
            StdoutToFile capture(out_file);
            freed = velmora_test::freed_blocks_holding(kSecret, [&] {
                auto run = handler(rest);
                if (!run) error = quillon::render_error(run.error());
            });
        }
        EXPECT_EQ(freed, 0u);
        std::array<char, 4096> buffer{};
        const auto printed = read_into(out_file, buffer);
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            if (!c.out.empty()) {
                EXPECT_EQ(printed, c.out);
            }
        } else {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
            EXPECT_EQ(error.find("sausage"), std::string::npos) << error;
            EXPECT_EQ(printed, "");
        }
    }
}

}  // namespace
