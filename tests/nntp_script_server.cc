// A news server that follows a script, for the tests of the programs that
// talk to one: it takes one connection on 127.0.0.1 and, line by line of the
// script, sends a reply, expects a command, reads an article, starts TLS,
// falls silent, drops the connection or serves a group. What the client
// sent goes to TRANSCRIPT.
//
// Usage: nntp_script_server SCRIPT PORT_FILE TRANSCRIPT [CERTIFICATE KEY]
// It listens on the port that NNTP_SCRIPT_PORT names, else on one that the
// system chooses, and writes the port to PORT_FILE once it listens.
// Script lines:
//   send LINE       LINE and CR LF
//   burst A|B|...   the lines A, B, ... each with CR LF, in one write
//   trickle LINE    LINE and CR LF, a byte every tenth of a second
//   endless LINE    LINE and CR LF again and again, until the client goes
//   flood TEXT      TEXT again and again, no line end, until the client goes
//   expect PREFIX   a command line that begins with PREFIX (else "500" and exit 3)
//   article         the lines up to the terminating ".", kept whole
//   read BYTES      that many bytes of the article, then the connection is dropped
//   tls             TLS from here on (the certificate and key given)
//   silent          nothing more is sent; waits for the client to go
//   close           the connection is dropped
//   serve GROUP DIRECTORY... [drop=N] [nolistgroup] [high=N] [listing=KIND]
//                   from here on answers a reader's commands (MODE READER,
//                   GROUP, LISTGROUP, ARTICLE and STAT by number, STAT by
//                   Message-ID over every GROUP, QUIT) for
//                   each GROUP, whose articles are the files of its DIRECTORY
//                   named by their numbers, with LF line ends; a file NUMBER.gone is an
//                   article that is listed but no longer there. The reply to
//                   ARTICLE and STAT carries the file's Message-ID. With drop=N
//                   the connection is dropped half-way through article N;
//                   with large=N:BYTES article N's own lines are followed
//                   by BYTES more (lines of 1,023 "x"), made as they are
//                   sent, a MiB at a time; with nolistgroup LISTGROUP is
//                   not known (500); with
//                   high=N GROUP claims N as the newest article. A listing of
//                   KIND "reversed" gives the numbers from the highest down,
//                   "junk" a line that is no number in place of the last,
//                   "endless" the first number again and again until the
//                   client goes. With misname=GROUP=OTHER the 211 replies
//                   of GROUP name OTHER (a server that lies, or mixes up its
//                   groups); misname-listing=GROUP=OTHER, only LISTGROUP's;
//                   low=N, GROUP claims N as its oldest article.
// After the last line it reads until the client goes. It ends by itself after
// 30 seconds whatever happens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <vector>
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

// False once the client is gone.
bool transmit(const std::string& bytes) {
  if (tls != nullptr) return SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) > 0;
  return ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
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

// The article numbers of `directory` (a NUMBER.gone file among them), sorted.
std::vector<long> article_numbers(const std::string& directory) {
  std::vector<long> numbers;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    std::string stem = name.substr(0, name.find('.'));
    if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) continue;
    if (stem != name && name != stem + ".gone") continue;
    numbers.push_back(std::stol(stem));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Answers commands for the groups until the client goes; gives the exit
// status.
// Whether a file of a group's directory is the article `id`.
bool holds_message_id(const std::map<std::string, std::string>& directories,
                      const std::string& id) {
  for (const auto& [group, directory] : directories) {
    if (directory.empty()) continue;  // no group's: none selected yet
    for (long number : article_numbers(directory)) {
      std::ifstream file(directory + "/" + std::to_string(number), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (text.find("\nMessage-ID: " + id + "\n") != std::string::npos ||
          text.rfind("Message-ID: " + id + "\n", 0) == 0) {
        return true;
      }
    }
  }
  return false;
}

int serve(const std::string& arguments) {
  std::istringstream words(arguments);
  std::map<std::string, std::string> directories;  // of each group
  long drop_at = -1;
  long large_at = -1;
  long long large_bytes = 0;
  bool listgroup = true;
  long long claimed_high = -1;
  std::string listing_kind;
  long long claimed_low = -1;
  // What the 211 replies to GROUP and LISTGROUP, or to LISTGROUP alone, name
  // for a group.
  std::map<std::string, std::string> named, named_listing;
  auto misname = [](const std::string& word, std::map<std::string, std::string>& names) {
    std::size_t equals = word.find('=', word.find('=') + 1);
    names[word.substr(word.find('=') + 1, equals - word.find('=') - 1)] = word.substr(equals + 1);
  };
  for (std::string word; words >> word;) {
    if (word.rfind("drop=", 0) == 0) {
      drop_at = std::stol(word.substr(5));
    } else if (word.rfind("large=", 0) == 0) {
      large_at = std::stol(word.substr(6));
      large_bytes = std::stoll(word.substr(word.find(':') + 1));
    } else if (word.rfind("high=", 0) == 0) {
      claimed_high = std::stoll(word.substr(5));
    } else if (word.rfind("low=", 0) == 0) {
      claimed_low = std::stoll(word.substr(4));
    } else if (word.rfind("misname=", 0) == 0) {
      misname(word, named);
    } else if (word.rfind("misname-listing=", 0) == 0) {
      misname(word, named_listing);
    } else if (word.rfind("listing=", 0) == 0) {
      listing_kind = word.substr(8);
    } else if (word == "nolistgroup") {
      listgroup = false;
    } else {
      words >> directories[word];
    }
  }
  std::string group;  // the one selected
  for (std::string line; read_line(line);) {
    transcript << line << std::flush;
    std::istringstream command(line.substr(0, line.size() - 2));
    std::string verb, operand, range;
    command >> verb >> operand >> range;
    bool selecting = verb == "GROUP" || (verb == "LISTGROUP" && listgroup);
    if (selecting && directories.count(operand) == 1) group = operand;
    const std::string& directory = directories[group];
    std::vector<long> numbers;
    if (selecting && !group.empty()) numbers = article_numbers(directory);
    if (verb == "MODE") {
      transmit("200 reader ready\r\n");
    } else if (verb == "QUIT") {
      transmit("205 bye\r\n");
      return 0;
    } else if (selecting && operand != group) {
      transmit("411 no such group\r\n");
    } else if (selecting) {
      long long low = claimed_low >= 0 ? claimed_low : numbers.empty() ? 1 : numbers.front();
      long long high = claimed_high >= 0 ? claimed_high : numbers.empty() ? 0 : numbers.back();
      std::string name = group;
      if (named.count(group) == 1) name = named[group];
      if (verb == "LISTGROUP" && named_listing.count(group) == 1) name = named_listing[group];
      transmit("211 " + std::to_string(numbers.size()) + " " + std::to_string(low) + " " +
               std::to_string(high) + " " + name + "\r\n");
      if (verb == "GROUP") continue;
      long long first = range.empty() ? 0 : std::stoll(range);
      std::size_t dash = range.find('-');
      long long last = dash == std::string::npos || dash + 1 == range.size()
                           ? high
                           : std::stoll(range.substr(dash + 1));
      std::vector<std::string> lines;
      for (long number : numbers) {
        if (number >= first && number <= last) lines.push_back(std::to_string(number));
      }
      if (listing_kind == "reversed") std::reverse(lines.begin(), lines.end());
      if (listing_kind == "junk" && !lines.empty()) lines.back() = "Junk " + lines.back();
      if (listing_kind == "endless") {
        std::string again = lines.empty() ? "1\r\n" : lines.front() + "\r\n";
        for (int i = 0; i < 10; ++i) again += again;
        while (transmit(again)) {
        }
        return 0;
      }
      std::string listed;
      for (const std::string& number : lines) listed += number + "\r\n";
      transmit(listed + ".\r\n");
    } else if (verb == "STAT" && operand.rfind('<', 0) == 0) {
      transmit(holds_message_id(directories, operand) ? "223 0 " + operand + "\r\n"
                                                      : std::string("430 no such article\r\n"));
    } else if ((verb == "ARTICLE" || verb == "STAT") && !group.empty()) {
      std::ifstream file(directory + "/" + operand, std::ios::binary);
      if (!file) {
        transmit("423 no article with that number\r\n");
        continue;
      }
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      std::string id = "<" + operand + "@" + group + ">";
      if (std::size_t at = text.find("\nMessage-ID: "); at != std::string::npos) {
        id = text.substr(at + 13, text.find('\n', at + 1) - at - 13);
      }
      if (verb == "STAT") {
        transmit("223 " + operand + " " + id + "\r\n");
        continue;
      }
      std::string wire = "220 " + operand + " " + id + " article\r\n";
      for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string body_line = text.substr(start, next - start);
        if (body_line.back() == '\n') body_line.pop_back();
        wire += (body_line.rfind('.', 0) == 0 ? "." : "") + body_line + "\r\n";
        start = next;
      }
      if (std::stol(operand) == large_at) {
        const std::string filler = std::string(1023, 'x') + "\r\n";
        const long long lines_a_write = (1 << 20) / static_cast<long long>(filler.size());
        std::string full;
        for (long long i = 0; i < lines_a_write; ++i) full += filler;
        for (long long left = (large_bytes + 1024) / 1025; left > 0; left -= lines_a_write) {
          if (!transmit(wire)) return 0;
          wire = left >= lines_a_write
                     ? full
                     : full.substr(0, static_cast<std::size_t>(left) * filler.size());
        }
      }
      wire += ".\r\n";
      if (std::stol(operand) == drop_at) {
        transmit(wire.substr(0, wire.size() / 2));
        ::close(client);
        return 0;
      }
      transmit(wire);
    } else {
      transmit("500 unknown command\r\n");
    }
  }
  return 0;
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
  int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (const char* port = std::getenv("NNTP_SCRIPT_PORT")) {
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  }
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
    } else if (word == "burst") {
      std::string lines;
      for (std::size_t start = 0;;) {
        std::size_t bar = rest.find('|', start);
        lines += rest.substr(start, bar - start) + "\r\n";
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      transmit(lines);
    } else if (word == "trickle") {
      for (char byte : rest + "\r\n") {
        transmit(std::string(1, byte));
        ::usleep(100 * 1000);
      }
    } else if (word == "endless" || word == "flood") {
      std::string lines;
      while (lines.size() < 64 * 1024) lines += word == "flood" ? rest : rest + "\r\n";
      while (transmit(lines)) {
      }
      return 0;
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
    } else if (word == "serve") {
      return serve(rest);
    } else if (word == "close") {
      ::close(client);
      return 0;
    }
  }
  // Whatever the client still says (QUIT), until it goes.
  for (std::string line; read_line(line);) transcript << line << std::flush;
  return 0;
}
