/*
 * Runs the scripted news server as a child process and makes the TLS certificates that it serves.
 * The constructor writes the script, forks, and waits for the port file to appear; end() reaps the
 * child, killing it if it still runs, and returns the transcript. Both work on fixed names in the
 * sandbox's io/, so the sandbox must outlive the server.
 */
#include "tests/scripted_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

const Certificates& certificates() {
  static const Certificates made = [] {
    Certificates c;
    std::string pattern = (fs::temp_directory_path() / "post-test-tls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    c.directory = pattern;
    c.certificate = c.directory / "server.pem";
    c.key = c.directory / "server.key";
    c.other = c.directory / "other.pem";
    c.elsewhere = c.directory / "elsewhere.pem";
    c.elsewhere_key = c.directory / "elsewhere.key";
    auto make = [&](const fs::path& certificate, const fs::path& key, const std::string& names) {
      // The CN is the text between the first colon and the first comma: "localhost" from the first
      // list. Without a comma the length is huge and substr() stops at the end, giving
      // "other.example".
      std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" +
                            names.substr(names.find(':') + 1, names.find(',') - names.find(':') - 1) +
                            " -addext subjectAltName=" + names + " -keyout '" + key.string() +
                            "' -out '" + certificate.string() + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) std::abort();
    };
    make(c.certificate, c.key, "DNS:localhost,IP:127.0.0.1");
    make(c.other, c.directory / "other.key", "DNS:localhost,IP:127.0.0.1");
    make(c.elsewhere, c.elsewhere_key, "DNS:other.example");
    std::atexit([] { fs::remove_all(certificates().directory); });
    return c;
  }();
  return made;
}

ScriptedServer::ScriptedServer(const Sandbox& sandbox, const std::string& script, int port,
                               Certificate certificate)
    : sandbox_(sandbox) {
  fs::path io = sandbox.root() / "io";
  write_file(io / "script", script);
  fs::path port_file = io / "port";
  // A port file left by an earlier server would end the wait below at once, with the old port.
  fs::remove(port_file);
  fs::remove(io / "transcript");
  const Certificates& tls = certificates();
  bool own = certificate == Certificate::kOwn;
  const fs::path& served = own ? tls.certificate : tls.elsewhere;
  const fs::path& key = own ? tls.key : tls.elsewhere_key;
  process_ = ::fork();
  // If exec fails, _exit() skips the exit handlers, which would remove the certificates that the
  // parent still uses.
  if (process_ == 0) {
    if (port != 0) ::setenv("NNTP_SCRIPT_PORT", std::to_string(port).c_str(), 1);
    ::execl(NNTP_SERVER_PATH, NNTP_SERVER_PATH, (io / "script").c_str(), port_file.c_str(),
            (io / "transcript").c_str(), served.c_str(), key.c_str(), nullptr);
    ::_exit(127);
  }
  // Bounded: the server writes its port at once, or has failed.
  for (int tries = 0; tries < 1000 && !fs::exists(port_file); ++tries) {
    // 1000 tries of 10 ms: about ten seconds at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  port_ = std::stoi(read_file(port_file));
}

std::string ScriptedServer::end() {
  if (process_ > 0) {
    int status;
    // 0 means still running; any child that has already exited is reaped by this call.
    if (::waitpid(process_, &status, WNOHANG) == 0) {
      ::kill(process_, SIGKILL);
      ::waitpid(process_, &status, 0);
    }
    // A second call, such as the destructor's, then signals no process and only reads the
    // transcript.
    process_ = -1;
  }
  return read_file(sandbox_.root() / "io" / "transcript");
}
