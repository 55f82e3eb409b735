// DNS look-ups through the system's resolver (libresolv), for what the
// name service switch does not give: TXT records.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/resolver.h"

namespace platform {

namespace {

// The resolver's own waits, bounded whatever resolv.conf asks: a run must
// end within the time that its server gives it.
constexpr int kMostRetransmitSeconds = 3;
constexpr int kMostAttempts = 2;

// Points `state` at the server that kTestResolverVariable names
// ("127.0.0.1:PORT"), for the tests' own responder; false when it names
// none that can be used.
bool use_test_server(res_state state, std::string_view value) {
  std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(value.substr(0, colon));
  std::string_view port_text = value.substr(colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  state->nsaddr_list[0] = address;
  state->nscount = 1;
  return true;
}

// The TXT records of the answer `message`, each one's strings joined.
bool read_txt_records(const unsigned char* message, int length, std::vector<std::string>& records) {
  ns_msg parsed;
  if (::ns_initparse(message, length, &parsed) != 0) return false;
  int count = ns_msg_count(parsed, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (::ns_parserr(&parsed, ns_s_an, i, &record) != 0) return false;
    if (ns_rr_type(record) != ns_t_txt) continue;
    const unsigned char* data = ns_rr_rdata(record);
    const unsigned char* end = data + ns_rr_rdlen(record);
    std::string text;
    while (data < end) {
      std::size_t size = *data++;
      if (size > static_cast<std::size_t>(end - data)) return false;
      text.append(reinterpret_cast<const char*>(data), size);
      data += size;
    }
    records.push_back(std::move(text));
  }
  return true;
}

}  // namespace

TxtLookup look_up_txt(const std::string& name, std::vector<std::string>& records,
                      std::string& failure) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (::res_ninit(&state) != 0) {
    failure = "the resolver could not be set up";
    return TxtLookup::kFailed;
  }
  state.retrans = std::min(state.retrans, kMostRetransmitSeconds);
  state.retry = std::min(state.retry, kMostAttempts);
  if (const char* test_server = std::getenv(kTestResolverVariable)) {
    if (!use_test_server(&state, test_server)) {
      ::res_nclose(&state);
      failure = std::string(kTestResolverVariable) + " names no address:port";
      return TxtLookup::kFailed;
    }
  }
  unsigned char answer[NS_MAXMSG];
  int length = ::res_nquery(&state, name.c_str(), ns_c_in, ns_t_txt, answer, sizeof answer);
  int error = state.res_h_errno;
  ::res_nclose(&state);
  if (length < 0) {
    // No such name, or a name without TXT records: an answer, not a failure.
    if (error == HOST_NOT_FOUND || error == NO_DATA) return TxtLookup::kNone;
    failure = error == TRY_AGAIN ? "no answer from the name servers (try again later)"
                                 : "the name servers failed to answer";
    return TxtLookup::kFailed;
  }
  if (!read_txt_records(answer, length, records)) {
    failure = "the name server's answer could not be read";
    return TxtLookup::kFailed;
  }
  return records.empty() ? TxtLookup::kNone : TxtLookup::kFound;
}

}  // namespace platform
