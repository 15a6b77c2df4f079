// Every failure text the program can print is explained to the operator in
// docs/refusals.md. The texts are collected from the sources the way they
// are raised: the message argument of require, Error, std::runtime_error,
// require_proc and set_store_error, the first argument of join_detail and
// syscall_message, the argument of any function that passes one of its
// parameters on as such a message (require_link(ok, token)), and what is
// assigned to a "failure" out-parameter (the phrases of the
// private-directory routines), given as a literal or as a named constant.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/text_file.h"

namespace quarry781 {
namespace {

namespace fs = std::filesystem;

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The index just past the literal that starts at i (a '"' or '\'').
size_t skip_literal(const std::string& text, size_t i) {
  const char quote = text[i];
  for (++i; i < text.size() && text[i] != quote; ++i) {
    if (text[i] == '\\') ++i;
  }
  return i + 1;
}

// The text with comments replaced by spaces; literals kept.
std::string without_comments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '"' || text[i] == '\'') {
      const size_t end = skip_literal(text, i);
      out += text.substr(i, end - i);
      i = end;
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i) + 2;
      out += ' ';
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The top-level arguments of the call whose '(' is at open.
std::vector<std::string> call_arguments(const std::string& text, size_t open) {
  std::vector<std::string> args(1);
  int depth = 0;
  for (size_t i = open + 1; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const size_t end = skip_literal(text, i);
      args.back() += text.substr(i, end - i);
      i = end;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return args;
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back();
    } else {
      args.back() += c;
    }
    ++i;
  }
  return {};
}

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

// The value of one or more adjacent string literals, or "" if arg is not.
std::string literal_value(const std::string& arg) {
  std::string value;
  size_t i = 0;
  while (i < arg.size()) {
    if (arg[i] == ' ' || arg[i] == '\n') {
      ++i;
      continue;
    }
    if (arg[i] != '"') return "";
    const size_t end = skip_literal(arg, i);
    for (size_t j = i + 1; j + 1 < end; ++j) {
      if (arg[j] == '\\') ++j;
      value += arg[j];
    }
    i = end;
  }
  return value;
}

struct Sources {
  std::vector<std::string> texts;
  std::map<std::string, std::string> constants;  // kName -> literal
};

Sources read_sources() {
  Sources sources;
  for (const auto& entry :
       fs::recursive_directory_iterator(std::string(OTA_FINISH_SOURCE_DIR) + "/src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    sources.texts.push_back(without_comments(test::read_text_file(entry.path().string())));
    const std::string& text = sources.texts.back();
    for (size_t at = text.find("[] ="); at != std::string::npos; at = text.find("[] =", at + 1)) {
      size_t start = at;
      while (start > 0 && is_identifier_char(text[start - 1]))
        --start;
      const std::string value = literal_value(text.substr(at + 4, text.find(';', at) - at - 4));
      if (!value.empty()) sources.constants[text.substr(start, at - start)] = value;
    }
  }
  return sources;
}

// Helper name -> the index of its message argument (kLast: the last one).
constexpr size_t kLast = static_cast<size_t>(-1);
using Helpers = std::map<std::string, size_t>;

// The message argument of a call whose '(' is at open, or "".
std::string message_argument(const std::string& text, size_t open, size_t index) {
  const std::vector<std::string> args = call_arguments(text, open);
  if (args.empty()) return "";
  if (index == kLast) return trimmed(args.back());
  return index < args.size() ? trimmed(args[index]) : "";
}

// Every identifier outside literals, in order: its name and the index of
// the first byte after it that is not a space (npos when none is).
template <typename Visit>
void for_each_name(const std::string& text, const Visit& visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\'') {
      i = skip_literal(text, i) - 1;
      continue;
    }
    if (!is_identifier_char(text[i]) || (i > 0 && is_identifier_char(text[i - 1]))) continue;
    size_t end = i;
    while (end < text.size() && is_identifier_char(text[end]))
      ++end;
    const size_t next = text.find_first_not_of(" \n", end);
    visit(text.substr(i, end - i), next);
    i = end - 1;
  }
}

// The name a parameter declaration declares ("const char* token" -> "token").
std::string parameter_name(const std::string& declaration) {
  std::string text = trimmed(declaration.substr(0, declaration.find('=')));
  size_t end = text.size();
  size_t start = end;
  while (start > 0 && is_identifier_char(text[start - 1]))
    --start;
  return text.substr(start, end - start);
}

// The body of a function definition whose parameter list opens at open:
// the text between the braces after its ')', or "" if no body follows.
std::string definition_body(const std::string& text, size_t open) {
  size_t close = open;
  for (int depth = 0; close < text.size(); ++close) {
    if (text[close] == '"' || text[close] == '\'') {
      close = skip_literal(text, close) - 1;
      continue;
    }
    if (text[close] == '(') ++depth;
    if (text[close] == ')' && --depth == 0) break;
  }
  const size_t brace = text.find_first_not_of(" \n", close + 1);
  if (brace == std::string::npos || text[brace] != '{') return "";
  size_t end = brace + 1;
  for (int depth = 1; end < text.size() && depth > 0; ++end) {
    if (text[end] == '"' || text[end] == '\'') {
      end = skip_literal(text, end) - 1;
      continue;
    }
    if (text[end] == '{') ++depth;
    if (text[end] == '}') --depth;
  }
  return text.substr(brace + 1, end - brace - 2);
}

// Functions that raise one of their parameters through a helper (directly
// or through another such function) are helpers too, their message the
// argument at that parameter's place: require_link(ok, "token").
void add_forwarding_helpers(const Sources& sources, Helpers& helpers) {
  for (bool grew = true; grew;) {
    grew = false;
    for (const std::string& text : sources.texts) {
      for_each_name(text, [&](const std::string& name, size_t open) {
        if (helpers.count(name) != 0 || open == std::string::npos || text[open] != '(') return;
        const std::string body = definition_body(text, open);
        if (body.empty()) return;
        const std::vector<std::string> params = call_arguments(text, open);
        for_each_name(body, [&](const std::string& called, size_t call_open) {
          const auto helper = helpers.find(called);
          if (helper == helpers.end() || call_open == std::string::npos || body[call_open] != '(')
            return;
          const std::string arg = message_argument(body, call_open, helper->second);
          for (size_t p = 0; p < params.size() && helpers.count(name) == 0; ++p) {
            if (!arg.empty() && parameter_name(params[p]) == arg) {
              helpers[name] = p;
              grew = true;
            }
          }
        });
      });
    }
  }
}

std::set<std::string> raised_messages() {
  Helpers helpers = {{"require", kLast},    {"require_proc", kLast}, {"set_store_error", kLast},
                     {"Error", 0},          {"runtime_error", 0},    {"join_detail", 0},
                     {"syscall_message", 0}};
  const Sources sources = read_sources();
  add_forwarding_helpers(sources, helpers);
  std::set<std::string> messages;
  for (const std::string& text : sources.texts) {
    for_each_name(text, [&](const std::string& name, size_t next) {
      const auto helper = helpers.find(name);
      std::string arg;
      if (helper != helpers.end() && next != std::string::npos && text[next] == '(') {
        arg = message_argument(text, next, helper->second);
      } else if (name == "failure" && next != std::string::npos && text[next] == '=' &&
                 text[next + 1] != '=') {
        arg = trimmed(text.substr(next + 1, text.find(';', next) - next - 1));
      }
      const auto constant = sources.constants.find(arg);
      const std::string value =
          constant != sources.constants.end() ? constant->second : literal_value(arg);
      if (!value.empty()) messages.insert(value);
    });
  }
  return messages;
}

TEST(RefusalsDoc, EveryRaisedMessageIsExplained) {
  const std::set<std::string> messages = raised_messages();
  // The collection itself works: these are raised in five different ways,
  // the last two through a parameter of the function that raises them.
  for (const char* known : {"finish_stage_name_changed", "initial_install_state_present:",
                            "handoff root must be root:0700", "open root",
                            "usage: inspect MANIFEST SIGNATURE | finish MANIFEST SIGNATURE",
                            "finish_root_scan_denied", "recovery_descriptor_table_unavailable"}) {
    EXPECT_EQ(messages.count(known), 1u) << known;
  }
  const std::string doc =
      test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/docs/refusals.md");
  ASSERT_FALSE(doc.empty());
  for (const std::string& message : messages) {
    EXPECT_NE(doc.find("`" + message + "`"), std::string::npos)
        << "docs/refusals.md does not explain `" << message << "`";
  }
}

// The bare tokens (lowercase words joined by '_', perhaps ending in ':')
// that the first column of the doc's tables explains.
std::set<std::string> explained_tokens(const std::string& doc) {
  std::set<std::string> tokens;
  for (size_t line = 0; line < doc.size();) {
    size_t end = doc.find('\n', line);
    if (end == std::string::npos) end = doc.size();
    const std::string row = doc.substr(line, end - line);
    line = end + 1;
    if (row.compare(0, 3, "| `") != 0) continue;
    const std::string first = row.substr(0, row.find(" | "));
    for (size_t open = first.find('`'); open != std::string::npos;) {
      const size_t close = first.find('`', open + 1);
      if (close == std::string::npos) break;
      const std::string text = first.substr(open + 1, close - open - 1);
      bool bare = !text.empty() && text.find('_') != std::string::npos;
      for (size_t i = 0; bare && i < text.size(); ++i) {
        const char c = text[i];
        bare = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               (c == ':' && i + 1 == text.size());
      }
      if (bare) tokens.insert(text);
      open = first.find('`', close + 1);
    }
  }
  return tokens;
}

// The converse: a token the doc explains is one the program can raise,
// spelled as a literal somewhere in src/ (a token no code raises any more
// would send the operator looking for a failure that cannot happen).
TEST(RefusalsDoc, EveryExplainedTokenIsInTheProgram) {
  const std::string doc =
      test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/docs/refusals.md");
  const std::set<std::string> tokens = explained_tokens(doc);
  // The reading itself works: rows of one token and of several.
  for (const char* known : {"finish_gate_not_zero", "recovery_mountinfo_invalid",
                            "recovery_mount_fields_invalid", "initial_install_state_present:"}) {
    EXPECT_EQ(tokens.count(known), 1u) << known;
  }
  const Sources sources = read_sources();
  for (const std::string& token : tokens) {
    bool spelled = false;
    for (const std::string& text : sources.texts)
      spelled = spelled || text.find("\"" + token) != std::string::npos;
    EXPECT_TRUE(spelled) << "docs/refusals.md explains `" << token
                         << "`, which no source in src/ spells";
  }
}

}  // namespace
}  // namespace quarry781
