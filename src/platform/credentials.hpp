#pragma once
// The system credential store that keeps the hosted gateway key out of the database.
// On Linux: the Secret Service through libsecret. IN_MEMORY (the configuration's
// memory_credentials, QLM_CREDENTIAL_STORE=memory) selects an in-process store (tests); the
// key is never written to a clear-text file.
#include <optional>
#include <string>

#include "util/error.hpp"

namespace qlm::platform {

// The stored gateway key, or nullopt when there is none (or the store cannot be reached).
Result<std::optional<std::string>> credential_get(bool in_memory);
// Stores the key, replacing any earlier one.
Status credential_set(const std::string& secret, bool in_memory);
// Removes the entry; removing a missing entry is not an error.
Status credential_remove(bool in_memory);

}  // namespace qlm::platform
