// listgate check: every line of a gateway's configuration and what the
// gateway makes of it.
#pragma once

#include <string>

#include "listgate/report.h"

// Reads the configuration at `path` as `gateway` does and prints the fate of
// each line that holds a route or a setting or is not used as written (with
// `every_line`, of every line: comments and empty lines too), then a line
// that counts them. Gives 0 when every line is used, 1 when some line is
// ignored or overridden, kExitUnreadable when the configuration cannot be
// read.
int check_configuration(const GatewayKind& gateway, const std::string& path, bool every_line);
