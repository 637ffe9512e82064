#pragma once
// The scripts the window injects into every page load, before the page's own scripts,
// in the plugins' order (opener, dialog, shell): outside links to the default
// application, and window.alert / window.confirm as native boxes (confirm answers a
// promise of the user's choice).
#include <string_view>

namespace qlm::shell {

std::string_view opener_page_script();
std::string_view dialog_page_script();
std::string_view shell_page_script();

}  // namespace qlm::shell
