#include "kernel_text/text_tokens.h"

namespace quarry781 {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t leading_token_views(std::string_view text, std::string_view* tokens, size_t count) {
  size_t found = 0;
  size_t i = 0;
  while (found < count) {
    while (i < text.size() && is_c_space(text[i]))
      ++i;
    // Whitespace at the end of the text stops the search here instead of yielding an empty token.
    if (i == text.size()) break;
    const size_t start = i;
    while (i < text.size() && !is_c_space(text[i]))
      ++i;
    tokens[found++] = text.substr(start, i - start);
  }
  return found;
}

std::vector<std::string> leading_tokens(const std::string& text, size_t count) {
  std::vector<std::string_view> views(count);
  const size_t found = leading_token_views(text, views.data(), count);
  return std::vector<std::string>(views.begin(),
                                  views.begin() + static_cast<std::ptrdiff_t>(found));
}

std::string without_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

std::vector<std::string> split_pieces(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "a\n\nb\n" the pieces are "a", "" and "b"; start is then 5, the size of the text, and the
  // loop ends.
  while (start < text.size()) {
    const size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool next_line(std::string_view text, size_t& start, std::string_view& line) {
  if (start >= text.size()) return false;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  line = text.substr(start, end - start);
  // After a last line without a line feed this leaves start one past the size, so the check at the
  // top has to be >= and not ==.
  start = end + 1;
  return true;
}

bool labelled_line(const std::string& text, const std::string& label, std::string& rest) {
  const std::string after_line = "\n" + label;
  size_t at = text.compare(0, label.size(), label) == 0 ? 0 : text.find(after_line);
  if (at == std::string::npos) return false;
  if (text[at] == '\n') ++at;
  if (text.find(after_line, at) != std::string::npos) return false;
  const size_t start = at + label.size();
  const size_t end = text.find('\n', start);
  if (end == std::string::npos) return false;
  rest = text.substr(start, end - start);
  return true;
}

}  // namespace quarry781
