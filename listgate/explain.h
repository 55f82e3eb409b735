// listgate explain: what a gateway would do with a message, found by running
// the gateway's own code over it, without a spool file or a hand-off.
#pragma once

#include <string>

#include "listgate/report.h"

struct ExplainRequest {
  std::string config_path;
  std::string origin;  // how config_path was found, when it was not named
  const char* message_name = nullptr;  // standard input when null
  bool article = false;  // print the bytes that the hand-off would get, and nothing else
};

// Gives 0 when the message is explained (with `article`: when the gateway
// would hand it off), 1 with `article` when it would not, kExitUnreadable
// when the configuration or the message cannot be read or the output not
// written.
int explain_message(const GatewayKind& gateway, const ExplainRequest& request);
