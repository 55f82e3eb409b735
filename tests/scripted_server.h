// The scripted news server (nntp_script_server) for the tests of the
// programs that talk to a news server: started before a run, ended after it.
#pragma once

#include <filesystem>
#include <string>

#include "tests/harness.h"

// A certificate for 127.0.0.1 and localhost and its key, another that the
// server does not hold, and one for another name alone (DNS:other.example)
// with its key, made once for the whole run.
struct Certificates {
  std::filesystem::path directory;
  std::filesystem::path certificate, key, other;
  std::filesystem::path elsewhere, elsewhere_key;
};
const Certificates& certificates();

// The server, following `script`, with its files in the sandbox's io/; on
// `port`, or on one that the system chooses.
class ScriptedServer {
 public:
  // The server's certificate for TLS: the one for 127.0.0.1, or the one
  // for another name.
  enum class Certificate { kOwn, kAnotherName };
  ScriptedServer(const Sandbox& sandbox, const std::string& script, int port = 0,
                 Certificate certificate = Certificate::kOwn);
  ~ScriptedServer() { end(); }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

  // Ends the server, which a run that never connected leaves waiting, and
  // gives what the client sent it.
  std::string end();

 private:
  const Sandbox& sandbox_;
  int process_ = -1;
  int port_ = 0;
};
