// What check and explain share: the gateways that listgate knows, where the
// installed ones read their configuration.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "frame/diagnostics.h"
#include "frame/exit_status.h"
#include "frame/frame.h"
#include "text/text.h"

// A gateway as listgate shows it.
struct GatewayKind {
  std::string_view name;
  std::span<const std::string_view> token_names;  // of a route's tokens, in order
  // The program that reads the news server's keys (kNewsServerKeys) of the
  // gateway's configuration, which the gateway leaves to it.
  std::string_view news_program;
  // Loads the gateway's settings from `path` as the gateway does, telling
  // `observer`; `reason` as the gateway's loader gives it.
  SettingsLoad (*load)(const std::string& path, ConfigObserver* observer, std::string& reason);
  // Loads them as a run of the gateway does, which makes the compiled form
  // of the routes beside `path` where it is missing or older than the text
  // and may be written (config/route_table.h).
  SettingsLoad (*compile)(const std::string& path, std::string& reason);
};

// The gateway called `name`, or null.
const GatewayKind* find_gateway(std::string_view name);

// The configuration that the gateway `name` reads once installed: the
// program found on PATH, taken at its real path (the gateway finds itself
// so), and the configuration beside it. Empty, with a line on standard
// error, when there is no such program. `origin` gets a line that says how
// it was found, and which file a link there leads to.
std::string installed_config_path(const std::string& name, std::string& origin);

// 1st, 2nd, 3rd, 4th, ..., 11th, 12th, 13th, 21st, ...
std::string ordinal(std::size_t number);
