// The DNS look-up of a name's TXT records (platform/resolver_posix.cc): with
// platform.h, the only way the rest of the code reaches the system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Asks the system's resolver for the TXT records of `name`, each record's
// strings joined, within a few seconds whatever resolv.conf says.
TxtLookup look_up_txt(const std::string& name, std::vector<std::string>& records,
                      std::string& failure);

}  // namespace platform
