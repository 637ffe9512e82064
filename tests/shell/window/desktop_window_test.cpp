// The window module's opening of the display, loaded as the program loads it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "comma_locale.hpp"
#include "shell/window.hpp"

namespace qlm::shell {
namespace {

// A desktop whose language writes decimals with a comma: the window takes the desktop's
// language for its texts but leaves the numeric locale at "C". Run in a child of its own
// (opening the display changes the whole process), with no display to open: the toolkit
// sets the locale before it looks for one.
TEST(DesktopWindow, OpeningTheDisplayKeepsNumbersInTheCLocale) {
  auto module = load_window_module();
  if (!module) GTEST_SKIP() << "the window module does not load here: " << module.error().what();
  const auto locpath = test::CommaDecimals::locale_path();
  if (!locpath) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  auto scenario = [&] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("LC_NUMERIC");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LC_ALL", test::CommaDecimals::kLocale, 1);
    ::setenv("LANG", test::CommaDecimals::kLocale, 1);
    if (!locpath->empty()) ::setenv("LOCPATH", locpath->c_str(), 1);
    char arg0[] = "quillmere";
    char* args[] = {arg0, nullptr};
    char** argv = args;
    int argc = 1;
    (void)(*module)->open_display(&argc, &argv);
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 3.5);  // what any library in the process would write
    std::fprintf(stderr, "numeric=%s messages=%s printed=%s\n", numeric.c_str(), messages.c_str(), printed);
    std::_Exit(numeric == "C" && messages == test::CommaDecimals::kLocale && std::string(printed) == "3.50" ? 0 : 1);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "numeric=C messages=de_DE.UTF-8 printed=3.50");
}

}  // namespace
}  // namespace qlm::shell
