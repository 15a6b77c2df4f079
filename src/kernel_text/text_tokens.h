// Whitespace tokenising of kernel text, as the C locale's scanf sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarry781 {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_c_space(char c);

// The first count whitespace-separated tokens of text (runs of whitespace
// separate like one), or fewer if the text has fewer; the rest is ignored.
std::vector<std::string> leading_tokens(const std::string& text, size_t count);
// The same as views into text, written to tokens[0..count); returns how
// many there were. No copies: for text read in bulk.
size_t leading_token_views(std::string_view text, std::string_view* tokens, size_t count);

// The text without its trailing line feeds and carriage returns, removed
// one at a time from the end as long as the last byte is either.
std::string without_line_ends(std::string text);

// Splits as a delimiter-driven line reader does: the delimiter ends a piece,
// a last piece without one still counts, and text that ends with the
// delimiter yields no empty last piece (nor does empty text).
std::vector<std::string> split_pieces(const std::string& text, char delimiter);

// The next line of text from start, as split_pieces cuts lines at '\n', as
// a view; start moves past it. False when no line is left.
bool next_line(std::string_view text, size_t& start, std::string_view& line);

// The rest of the one line of text that begins with label (at the start
// of the text or after a line feed), up to its line feed. False when no
// line or more than one begins so, or the line has no line feed.
bool labelled_line(const std::string& text, const std::string& label, std::string& rest);

}  // namespace quarry781
