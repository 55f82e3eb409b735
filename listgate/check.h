// listgate check: every line of a gateway's configuration and what the
// gateway makes of it.
#pragma once

#include <string>

#include "listgate/report.h"

// Reads the configuration at `path` as `gateway` does and prints each line's
// fate. Gives 0 when every line is used, 1 when some line is ignored or
// overridden, kExitUnreadable when the configuration cannot be read.
int check_configuration(const GatewayKind& gateway, const std::string& path);
