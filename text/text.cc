#include "text/text.h"

RouteTokens split_route_tokens(std::string_view text, std::span<std::string_view> tokens) {
  for (std::string_view& token : tokens) token = std::string_view();
  std::size_t position = 0;
  for (std::string_view& token : tokens) {
    while (position < text.size() && is_white_space(text[position])) ++position;
    std::size_t start = position;
    while (position < text.size() && !is_white_space(text[position])) ++position;
    token = text.substr(start, position - start);
    if (token.empty()) return RouteTokens::kTooFew;
    if (token.size() > kMaxTokenLength) return RouteTokens::kTooLong;
  }
  return RouteTokens::kRead;
}
