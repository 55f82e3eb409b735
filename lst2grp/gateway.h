// lst2grp: turns a message that a mailing list delivered into a news article.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "frame/frame.h"
#include "text/text.h"
#include "header/classifier.h"
#include "header/logged_value.h"
#include "lst2grp/gathering.h"
#include "lst2grp/proof.h"
#include "lst2grp/route_finder.h"
#include "lst2grp/settings.h"

class ListToNewsGateway : public Gateway {
 public:
  // The most bytes of a header that the DKIM check takes; a larger one
  // fails it.
  static constexpr std::size_t kSignedHeaderLimit = 1024 * 1024;

  ListToNewsGateway();

  const char* spool_name() const override { return "lst2grp.tmp"; }
  SettingsLoad load_settings(const std::string& config_path, std::string& refusal) override;
  // Drops the delivery headers, keeps a field that only a news server may set
  // under a name of its own, writes "Newsgroups: GROUP" before the first
  // header line that a route recognises, and strips the subject's tag if
  // asked to.
  void filter_line(std::string_view line, SpoolWriter& spool) override;
  // Writes the gateway's trace, a Message-ID where the message has none that
  // is valid (made from the message once its body is read) and References
  // from In-Reply-To where the message has none.
  bool end_header(SpoolWriter& spool) override;
  // The body, for the made Message-ID's digest and the DKIM check.
  void body_read(std::string_view bytes) override;
  void end_body(SpoolWriter& spool) override;
  // With "Gather": a message to be posted waits in the gathering folder
  // for the copies that other lists deliver under its Message-ID, or joins
  // the article of the copy that came first; the articles waiting there
  // whose time has come get later turns.
  bool set_aside(const char* spool_name, History& history, std::string& failure) override;
  std::optional<std::int64_t> next_turn() const override;
  // The waiting article, with every gathered copy's group in its Newsgroups
  // line; nothing when another run has posted it.
  TurnStart begin_turn(SpoolWriter& spool) override;
  // Once posted, the article's entry joins those posted.
  bool end_turn(bool handed_off, std::string& failure) override;
  // In the waiter (lst2grp --post-gathered): every article waiting that
  // this waiter has not tried yet, while it holds the waiter's lock.
  bool find_later_turns() override;
  // "COMMAND -r < lst2grp.tmp" once a route matched; a message that comes
  // round, one from a robot, one that no route matched and one that lacks
  // the proof that its route requires are filed.
  HandOff hand_off() const override;
  // The Message-ID, and the newsgroup and header name of the route taken;
  // in a later turn, the article's groups and how many copies they came from.
  LogFacts facts() const override;
  bool logs_to_system() const override { return settings_.shared.log_to_system; }
  JournalSettings journal() const override { return settings_.shared.journal; }
  // The news server's history refuses a repeated post: a run asks no
  // history of its own, and the store is listgate status's.
  bool keeps_history() const override { return false; }
  void release_settings() override;
  // 0: the frame decides every failure.
  int exit_status() const override { return 0; }

  const ListSettings& settings() const { return settings_; }
  // The route whose "Newsgroups:" line is written, once it is.
  const ListRoute* route_taken() const { return route_; }
  // Each proof that the route taken requires, and whether the message gave
  // it; none when the route requires none.
  std::vector<ProofStep> proof_steps() const;
  // The DKIM checker to run in place of lst2grp-dkim beside the
  // configuration (listgate explain: the one beside the installed gateway).
  void use_signature_checker(std::string path) { signature_checker_ = std::move(path); }
  // Makes load_settings() read the configuration's text, never its compiled
  // form, so that settings().routes holds every route, as listgate shows them.
  void read_configuration_text() { routes_.read_text_only(); }

 private:
  // What hand_off() gives before the filters of the article's newsgroups
  // are added.
  HandOff decide_hand_off() const;
  // The route that the line (which begins `field`, if any) selects.
  std::optional<std::size_t> find_route(std::string_view line,
                                        const std::optional<FieldStart>& field) const;
  // The steps of filter_line(), in its order. A field's first line, whose
  // value is `value`: what the made Message-ID, the robot and loop checks
  // and the References written at the header's end take from it.
  void look_at_field(std::string_view line, const LineClass& line_class, std::string_view value);
  // A line of In-Reply-To, `text` its value on the field's first line.
  void keep_in_reply_to(std::string_view text);
  // Writes "Newsgroups: GROUP" where the line selects a route.
  void take_route(std::string_view line, const std::optional<FieldStart>& field,
                  SpoolWriter& spool);
  // Writes the line as it came, and notes whether it ended: a dropped line
  // writes nothing.
  void write_line(std::string_view line, SpoolWriter& spool);
  // A Message-ID line, a line of a field that only a news server may set and
  // a Subject line, as the article holds them.
  void write_message_id_line(std::string_view line, const LineClass& line_class,
                             std::string_view value, SpoolWriter& spool);
  void write_news_server_field_line(std::string_view line, const LineClass& line_class,
                                    SpoolWriter& spool);
  void write_subject_line(std::string_view line, const LineClass& line_class, SpoolWriter& spool);
  // The Message-ID field whose value stood on its continuation lines has
  // ended: that value is the article's where it is valid.
  void end_folded_message_id();
  // The article's Message-ID: the message's own, or the one made for it.
  std::string_view article_id() const;
  // Keeps a header line as it came, for the DKIM check.
  void keep_header_line(std::string_view line);
  // Whether the message is to be posted: routed, neither looping nor a
  // robot's that is filed.
  bool is_posted() const;
  // Why the message lacks the proof that its route requires; empty when it
  // has it, or the route requires none.
  std::string proof_refusal() const;
  // The value of the Newsgroups line of `article`: its groups in the order
  // of the routes, then those that no route names any more, each once.
  std::string gathered_groups(const GatheredArticle& article) const;
  // Whether a waiter posts the articles waiting in the gathering folder
  // when their time comes: one holds its lock, or one is started now.
  bool ensure_waiter() const;
  // The waiter's later turns: the articles waiting that it has not tried.
  bool take_untried_waiting();

  // A later turn: the article to post, and whether it holds the run's own
  // message.
  struct LaterTurn {
    GatheredArticle article;
    bool own = false;
  };
  enum class Gathering {
    kNone,     // posted as it is
    kMade,     // it waits in an entry of its own
    kJoined,   // its group joined the entry of the copy that came first
    kTooLate,  // the first copy's article was posted without its group
    kUnreadable,  // its entry cannot be read, or is none of ours: posted alone
  };
  Gathering gathering_ = Gathering::kNone;
  std::optional<GatheredArticle> gathered_;  // the entry made, joined or posted
  std::string unreadable_entry_;             // kUnreadable: what stands at the entry
  std::vector<LaterTurn> later_turns_;       // not yet taken
  std::optional<GatheredArticle> turn_;      // the later turn under way
  std::optional<EntryToPost> posting_;       // its post, readied
  std::size_t newsgroups_at_ = 0;            // where the Newsgroups line stands
  platform::File waiter_lock_;               // held while this run is the waiter
  std::vector<std::string> tried_keys_;      // the entries the waiter took turns for
  std::vector<std::string> told_unreadable_;  // the waiter's lines of entries that are none

  ListSettings settings_;
  // The proof of the sender: the delivery's envelope, the DKIM check where a
  // route requires a signature, and what it found.
  Envelope envelope_;
  // Where some route requires a signature: the header as the message holds
  // it, for lst2grp-dkim (beside the configuration), which gets it and the
  // body when the route taken requires one.
  bool keeps_header_ = false;
  bool checks_signature_ = false;  // the route taken requires a signature
  std::string original_header_;
  bool header_too_large_ = false;
  bool header_out_of_memory_ = false;
  std::string signature_checker_;
  std::unique_ptr<SignatureChecker> signatures_;
  SignatureFindings signature_findings_;
  // "+SECRET" of the envelope recipient, where a route requires a secret: a
  // header field that holds it is kept out of the article.
  std::string hidden_extension_;
  bool hiding_field_ = false;
  RouteTable routes_;
  ListRoute taken_route_;  // its strings hold kMaxTokenLength bytes from the load on
  HeaderClassifier classifier_;
  const ListRoute* route_ = nullptr;  // the route taken, once its line is written
  LoggedValue message_id_;
  bool has_message_id_ = false;  // a valid one, written as it is
  // A Message-ID field whose value begins on a continuation line (as
  // Exchange writes it) is kept under the prefix, and its value, gathered
  // from those lines, written unfolded at the header's end.
  std::array<char, 250> folded_id_{};
  std::size_t folded_id_length_ = 0;
  bool gathering_id_ = false;
  bool folded_id_too_long_ = false;
  bool write_folded_id_ = false;
  bool has_references_ = false;
  std::array<char, 250> in_reply_to_{};  // the last msg-id of In-Reply-To
  std::size_t in_reply_to_length_ = 0;
  bool loop_ = false;           // the gateway's own mark from news to mail
  LoggedValue robot_mark_;      // the first field that marks a robot's mail
  bool robot_ = false;
  bool at_line_start_ = true;
  Digest digest_;               // of From, Date, Subject and the body
  std::size_t made_id_at_ = 0;  // where the made Message-ID's digits stand
  std::array<char, 128> made_id_{};
  std::size_t made_id_length_ = 0;
};
