// The news server's word on a delayed article (grp2lst/screen_release.h):
// whether it still has it, asked with STAT over one session of reading,
// opened at the first question, with the server settings (News* keys) of
// grp2lst's configuration that `listgate pull` reads too.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "grp2lst/screen_release.h"
#include "nntp/server_settings.h"

// Reads the News* keys of the configuration at `config_path` into `server`.
SettingsLoad load_server_settings(const std::string& config_path, ServerSettings& server,
                                  std::string& refusal);

class NewsPresence {
 public:
  explicit NewsPresence(std::string config_path);
  ~NewsPresence();

  // kUnknown, with a line said once, where the server cannot be asked.
  ArticlePresence operator()(std::string_view message_id);

 private:
  struct Session;
  bool connect();

  std::string config_path_;
  std::unique_ptr<Session> session_;
  bool failed_ = false;  // the server could not be reached: asked no more
};
