// grp2lst: passes a news article on to the mailing lists that its newsgroups
// are routed to.
#pragma once

#include <vector>

#include "config/route_table.h"
#include "frame/frame.h"
#include "grp2lst/dmarc.h"
#include "grp2lst/settings.h"
#include "header/classifier.h"
#include "header/logged_value.h"
#include "header/syntax.h"

// grp2lst's settings and the table of their routes, loaded once for the
// articles of a pass that hands on many.
struct LoadedGroupSettings {
  GroupSettings settings;
  RouteTable routes;  // made of settings.routes by index_group_routes()
};

class NewsToListGateway : public Gateway {
 public:
  NewsToListGateway();
  // For one article of a run that hands on many: the gateway refers to
  // `loaded`, which outlives it, and copies nothing of it, so that an
  // article costs the same whatever the number of routes. load_settings()
  // and release_settings() are not called.
  explicit NewsToListGateway(const LoadedGroupSettings& loaded);
  // It may refer to its own settings.
  NewsToListGateway(const NewsToListGateway&) = delete;
  NewsToListGateway& operator=(const NewsToListGateway&) = delete;

  const char* spool_name() const override { return "grp2lst.tmp"; }
  SettingsLoad load_settings(const std::string& config_path, std::string& refusal) override;
  // Drops the news and transport headers, and reads the groups of the first
  // Newsgroups field, whose routes the article takes.
  void filter_line(std::string_view line, SpoolWriter& spool) override;
  // Writes the gateway's trace; the article's routes are taken.
  bool end_header(SpoolWriter& spool) override;
  // "COMMAND ADDRESS... < grp2lst.tmp" when the article was routed and is no
  // control message, once for an article (the journal tells); an article
  // that comes round is filed; else nothing, with the reason for a control
  // message.
  // A list that screening holds the article for (grp2lst/screen.h) is left
  // out; where none is left, the article is set aside ("held"), or filed
  // where its poster is denied.
  HandOff hand_off() const override;
  // With screening on: screens the article for each list (set aside in
  // held/ where a list holds it), in the store of the run's `history`.
  bool set_aside(const char* spool_name, History& history, std::string& failure) override;
  // The Message-ID, and the newsgroups and addresses of the routes taken.
  LogFacts facts() const override;
  bool logs_to_system() const override { return settings_->shared.log_to_system; }
  JournalSettings journal() const override { return settings_->shared.journal; }
  void release_settings() override;
  // 0 when routed, else kExitNotRouted; the frame decides every failure.
  int exit_status() const override { return routed_ ? 0 : kExitNotRouted; }

  const GroupSettings& settings() const { return *settings_; }
  // The routes that the article takes, in configuration order, once the
  // header has ended; none for a control message.
  std::vector<GroupRoute> routes_taken() const;
  // Makes load_settings() read the configuration's text, never its compiled
  // form, so that settings().routes holds every route, as listgate shows them.
  void read_configuration_text() { own_.routes.read_text_only(); }
  // Why a routed article is not mailed, once the header has ended; empty
  // when it is.
  const std::string& refusal() const { return refusal_; }

 private:
  void take_group(std::string_view group);
  // With DMARC mitigation on: holds the From field's lines back (true).
  bool hold_from(std::string_view line, const LineClass& line_class, SpoolWriter& spool);
  void end_newsgroups();
  // Where screening leaves no list to mail to.
  HandOff screened_hand_off(const std::string& reason) const;

  LoadedGroupSettings own_;  // what load_settings() reads
  const GroupSettings* settings_ = &own_.settings;  // own_'s, or a pass's
  const RouteTable* routes_ = &own_.routes;  // by newsgroup, the last route for it
  HeaderClassifier classifier_;
  NewsgroupsReader newsgroups_;
  bool newsgroups_seen_ = false;     // a Newsgroups field has begun
  bool header_seen_ = false;         // a header line has come
  bool reading_newsgroups_ = false;  // the first one, up to its last line
  std::vector<char> route_taken_;    // for each route: the article's groups name it
  std::string refusal_;              // a control message is never mailed
  bool loop_ = false;                // the gateway's own mark from mail to news
  bool at_line_start_ = true;
  bool routed_ = false;              // outlives the routes, for the exit status
  LoggedValue message_id_;
  FromHolder from_;            // with DMARC mitigation on
  PosterFields poster_;        // with screening on
  std::vector<ListVerdict> verdicts_;  // screening's, a list each
  std::string screen_remark_;  // what became of the confirmation requests
  std::string from_remark_;    // what became of the From field
};
