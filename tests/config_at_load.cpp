// Tests and benchmarks start as the program does: the configuration read from the
// environment and handed to the lookups that keep it (app/setup hand_out_config). A test
// that changes a variable hands it over again (env_guard.hpp).
#include "app/setup.hpp"

namespace {
const bool kHandedOut = (qlm::hand_out_config(qlm::read_config()), true);
}  // namespace
