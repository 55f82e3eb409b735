// listgate pull: the articles of every newsgroup that grp2lst.cfg routes,
// read from the news server of its News* keys and handed on through
// grp2lst's own filter and routes, each once.
//
// For each group a mark, the number of the last article handed on, lies in
// grp2lst's directory under pull/HOST:PORT/GROUP. It moves on only once an
// article's hand-off has succeeded (or the article is not to be mailed, or
// was filed for good), at most once a second and when the group's pull
// ends, and is written so that a crash leaves the old mark or the new one;
// the journal, read once a pass and synced with each article's line, knows
// an article that was mailed before its mark moved, so that a pull killed
// at any point and started again mails it once.
#pragma once

#include <optional>
#include <string>

struct PullRequest {
  std::string config_path;  // grp2lst's configuration
  std::string directory;    // grp2lst's directory, where the articles are handed on
  // For a group without a mark: the first article number to hand on. Without
  // it a group's first pull starts after its newest article.
  std::optional<long long> start;
  bool once = false;      // one pass, with a line for each group; else a pass every ...
  int every_seconds = 300;
};

// Pulls as asked. Gives 0 when every group is through, kExitTemporaryFailure
// when a group stopped at an article (to be tried again) or the server could
// not be reached or the configuration not used; loops for ever without
// `once`.
int pull_groups(const PullRequest& request);
