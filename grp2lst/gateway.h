// grp2lst: passes a news article on to the mailing list that its newsgroup is
// routed to.
#pragma once

#include "frame/frame.h"
#include "grp2lst/settings.h"
#include "header/classifier.h"

class NewsToListGateway : public Gateway {
 public:
  NewsToListGateway();

  const char* spool_name() const override { return "grp2lst.tmp"; }
  bool load_settings(const std::string& config_path) override;
  // Drops the news and transport headers, and routes the article by the first
  // "Newsgroups:" header line whose value is a route's newsgroup.
  void filter_line(std::string_view line, SpoolWriter& spool) override;
  // "COMMAND ADDRESS < grp2lst.tmp" when the article was routed.
  std::optional<std::string> handoff_command() const override;
  // The Message-ID, and the newsgroup and address of the route taken.
  std::optional<LogFacts> log_facts() const override;
  void release_settings() override;
  // 0 when routed, else 255; the frame decides every failure.
  int exit_status() const override { return routed_ ? 0 : 255; }

  const GroupSettings& settings() const { return settings_; }
  // The route that matched, once one has.
  const GroupRoute* route_taken() const { return target_; }

 private:
  GroupSettings settings_;
  HeaderClassifier classifier_;
  const GroupRoute* target_ = nullptr;  // the route that matched, if any
  bool routed_ = false;                 // outlives the routes, for the exit status
  LoggedValue message_id_;
};
