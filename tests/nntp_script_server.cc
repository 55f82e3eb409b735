// A news server that follows a script, for the posting program's tests: it
// takes one connection on 127.0.0.1 and, line by line of the script, sends
// a reply, expects a command, reads an article, starts TLS, falls silent or
// drops the connection. What the client sent goes to TRANSCRIPT.
//
// Usage: nntp_script_server SCRIPT PORT_FILE TRANSCRIPT [CERTIFICATE KEY]
// Script lines:
//   send LINE       LINE and CR LF
//   expect PREFIX   a command line that begins with PREFIX (else "500" and exit 3)
//   article         the lines up to the terminating ".", kept whole
//   read BYTES      that many bytes of the article, then the connection is dropped
//   tls             TLS from here on (the certificate and key given)
//   silent          nothing more is sent; waits for the client to go
//   close           the connection is dropped
// After the last line it reads until the client goes. It ends by itself after
// 30 seconds whatever happens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int client = -1;
SSL* tls = nullptr;
std::ofstream transcript;

long receive(char* buffer, std::size_t size) {
  if (tls != nullptr) {
    int count = SSL_read(tls, buffer, static_cast<int>(size));
    return count > 0 ? count : 0;
  }
  ssize_t count = ::recv(client, buffer, size, 0);
  return count > 0 ? count : 0;
}

void transmit(const std::string& bytes) {
  if (tls != nullptr) {
    SSL_write(tls, bytes.data(), static_cast<int>(bytes.size()));
  } else {
    ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

std::string pending;

// One line with its CR LF, or what came before the client went.
bool read_line(std::string& line) {
  for (;;) {
    std::size_t end = pending.find("\r\n");
    if (end != std::string::npos) {
      line = pending.substr(0, end + 2);
      pending.erase(0, end + 2);
      return true;
    }
    char buffer[4096];
    long count = receive(buffer, sizeof buffer);
    if (count == 0) return false;
    pending.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: nntp_script_server SCRIPT PORT_FILE TRANSCRIPT [CERT KEY]\n");
    return 2;
  }
  ::alarm(30);
  std::ifstream script(argv[1]);
  transcript.open(argv[3], std::ios::binary);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("nntp_script_server");
    return 2;
  }
  {
    std::string written = std::string(argv[2]) + ".new";
    std::ofstream(written) << ntohs(address.sin_port) << "\n";
    std::rename(written.c_str(), argv[2]);
  }
  client = ::accept(listener, nullptr, nullptr);
  if (client < 0) return 2;

  SSL_CTX* context = nullptr;
  for (std::string step; std::getline(script, step);) {
    std::string word = step.substr(0, step.find(' '));
    std::string rest = step.size() > word.size() ? step.substr(word.size() + 1) : "";
    std::string line;
    if (word == "send") {
      transmit(rest + "\r\n");
    } else if (word == "expect") {
      if (!read_line(line)) return 0;
      transcript << line << std::flush;
      if (line.compare(0, rest.size(), rest) != 0) {
        transmit("500 unexpected\r\n");
        return 3;
      }
    } else if (word == "article") {
      while (read_line(line)) {
        transcript << line << std::flush;
        if (line == ".\r\n") break;
      }
    } else if (word == "read") {
      std::size_t wanted = std::stoul(rest);
      while (pending.size() < wanted) {
        char buffer[4096];
        long count = receive(buffer, sizeof buffer);
        if (count == 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
      }
      transcript << pending.substr(0, wanted) << std::flush;
      ::close(client);
      return 0;
    } else if (word == "tls") {
      if (argc != 6) return 2;
      context = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_chain_file(context, argv[4]) != 1 ||
          SSL_CTX_use_PrivateKey_file(context, argv[5], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 2;
      }
      tls = SSL_new(context);
      SSL_set_fd(tls, client);
      if (SSL_accept(tls) != 1) {
        transcript << "(TLS refused by the client)\n" << std::flush;
        return 0;
      }
    } else if (word == "silent") {
      break;
    } else if (word == "close") {
      ::close(client);
      return 0;
    }
  }
  // Whatever the client still says (QUIT), until it goes.
  for (std::string line; read_line(line);) transcript << line << std::flush;
  return 0;
}
