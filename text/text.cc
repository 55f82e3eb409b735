#include "text/text.h"

bool split_route_tokens(std::string_view text, std::span<std::string_view> tokens) {
  std::size_t position = 0;
  for (std::string_view& token : tokens) {
    while (position < text.size() && is_white_space(text[position])) ++position;
    std::size_t start = position;
    while (position < text.size() && !is_white_space(text[position])) ++position;
    token = text.substr(start, position - start);
    if (token.empty() || token.size() > kMaxTokenLength) return false;
  }
  return true;
}
