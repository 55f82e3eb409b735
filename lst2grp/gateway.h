// lst2grp: turns a message that a mailing list delivered into a news article.
#pragma once

#include "frame/frame.h"
#include "header/classifier.h"
#include "lst2grp/settings.h"

class ListToNewsGateway : public Gateway {
 public:
  ListToNewsGateway();

  const char* spool_name() const override { return "lst2grp.tmp"; }
  SettingsLoad load_settings(const std::string& config_path, std::string& refusal) override;
  // Drops the delivery headers, keeps a field that only a news server may set
  // under a name of its own, writes "Newsgroups: GROUP" before the first
  // header line that a route recognises, and strips the subject's tag if
  // asked to.
  void filter_line(std::string_view line, SpoolWriter& spool) override;
  void end_header(SpoolWriter&) override {}
  // "COMMAND -r < lst2grp.tmp" once a route matched; else the message is
  // filed.
  HandOff hand_off() const override;
  // The Message-ID, and the newsgroup and header name of the route taken.
  std::optional<LogFacts> log_facts() const override;
  void release_settings() override;
  // 0: the frame decides every failure.
  int exit_status() const override { return 0; }

  const ListSettings& settings() const { return settings_; }
  // The route whose "Newsgroups:" line is written, once it is.
  const ListRoute* route_taken() const { return route_; }

 private:
  const ListRoute* find_route(std::string_view line) const;

  ListSettings settings_;
  HeaderClassifier classifier_;
  const ListRoute* route_ = nullptr;  // the route taken, once its line is written
  LoggedValue message_id_;
};
