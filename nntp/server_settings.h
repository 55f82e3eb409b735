// Where and how to reach the news server, from the News* keys of a
// gateway's configuration: lst2grp-post reads them from lst2grp.cfg to post,
// listgate pull from grp2lst.cfg to read.
#pragma once

#include <string>

#include "config/config.h"

struct ServerSettings {
  enum class Tls { kNone, kStartTls, kImplicit };
  enum class Method { kPost, kIhave };
  std::string host = "localhost";
  int port = 0;  // 0: 119, or 563 with implicit TLS
  Tls tls = Tls::kNone;
  std::string ca_file;  // empty: the system's store
  Method method = Method::kPost;
  std::string user;           // empty: no AUTHINFO
  std::string password_file;  // with `user`: the file that holds its password
  std::string password;       // read from `password_file` by read_password()
  int timeout_ms = 60 * 1000;

  int port_or_default() const { return port != 0 ? port : tls == Tls::kImplicit ? 563 : 119; }
  // "HOST:PORT", as lines and logs name the server.
  std::string name() const { return host + ":" + std::to_string(port_or_default()); }
};

// Reads the entries of the news server's keys (kNewsServerKeys) into a
// ServerSettings, telling the observer and refusing a value that is not
// one the key takes, as a gateway's loader does.
class NewsServerReader {
 public:
  NewsServerReader(ServerSettings& server, ConfigRefusals& refusals, ConfigObserver* observer)
      : server_(server), refusals_(refusals), observer_(observer) {}

  // False when the entry's key is not one of the news server's.
  bool read(const ConfigEntry& entry);

  // Once every entry is read: why the keys do not go together (a NewsUser
  // without NewsPasswordFile); empty when they do.
  std::string mismatch() const;

 private:
  ServerSettings& server_;
  ConfigRefusals& refusals_;
  ConfigObserver* observer_;
};

// Reads the password of `server.user` into `server.password`: the first
// line of `server.password_file`, a regular file of at most 4096 bytes
// (opened without waiting for whatever stands there) that belongs to the
// user that reads it, or to root, and that only its owner may read. Without
// a user there is nothing to read. False, with `failure` set, when it is not
// so.
bool read_password(ServerSettings& server, std::string& failure);
