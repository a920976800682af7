// Opening the files: a regular file (or a link to one) opens, any
// other kind of file is one that cannot be opened, and none of them waits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "tests/support/helpers.h"

namespace {

namespace fs = std::filesystem;

TEST(FopenRegular, OpensRegularFilesOnlyAndNeverWaits) {
  const harness::TempDir dir("kel-files");
  harness::write_file(dir / "plain", "AB");
  fs::create_symlink(dir / "plain", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink("/dev/zero", dir / "zero");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    const char* name;
    bool opens;
  } cases[] = {
      {"plain", true}, {"link", true},  {"fifo", false},    {"folder", false},
      {"zero", false}, {"sock", false}, {"missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = console::fopen_regular((dir / c.name).c_str(), "rb");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(f != nullptr, c.opens);
    if (f != nullptr) {
      EXPECT_EQ(std::fgetc(f), 'A');  // reads as a plain stream, blocking as usual
      EXPECT_EQ(std::fgetc(f), 'B');
      EXPECT_EQ(std::fgetc(f), EOF);
      std::fclose(f);
    }
  }
  ::close(sock);
}

}  // namespace
