// The command logic builds and runs without windows: no window-system header may creep
// into it (the window layer lives in app/qt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/TestSupport.h"

TEST(NoWindow, TheCommandLogicIncludesNoWindowSystemHeader) {
  namespace fs = std::filesystem;
  fs::path app = fs::path(tw::test::SourceDir()) / "app";
  ASSERT_TRUE(fs::is_directory(app));
  std::regex windowInclude(R"(#\s*include\s*[<"](Q[A-Za-z]|Qt[A-Za-z]*/|windows\.h|X11/|gtk/))");
  size_t files = 0;
  for (const auto &entry : fs::directory_iterator(app)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) EXPECT_FALSE(std::regex_search(line, windowInclude)) << entry.path() << ": " << line;
  }
  EXPECT_GT(files, 10u);
}
