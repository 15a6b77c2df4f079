#include "fs/read_fd_bounded.h"

#include <stdexcept>
#include <utility>

#include "fs/read_to_end.h"

namespace quarry781 {

std::string read_fd_bounded(int fd, unsigned limit, const BoundedReadTokens& tokens) {
  BoundedText text = read_text_to_end(fd, limit);
  if (text.end == TextEnd::Failed) throw std::runtime_error(tokens.read_failed);
  if (text.end == TextEnd::TooLarge) throw std::runtime_error(tokens.too_large);
  return std::move(text.content);
}

}  // namespace quarry781
