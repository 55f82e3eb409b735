/*
 * Splits text at white space into views of it, until the text ends or the caller's tokens are
 * full; what follows is then ignored.
 */
#include "frame/text.h"

std::size_t split_tokens(std::string_view text, std::span<std::string_view> tokens) {
  std::size_t count = 0;
  std::size_t position = 0;
  while (count < tokens.size()) {
    while (position < text.size() && is_white_space(text[position])) ++position;
    if (position == text.size()) break;
    std::size_t start = position;
    while (position < text.size() && !is_white_space(text[position])) ++position;
    tokens[count++] = text.substr(start, position - start);
  }
  return count;
}
