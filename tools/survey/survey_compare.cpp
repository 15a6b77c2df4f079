#include "survey_compare.h"

#include <utility>

#include <rapidjson/document.h>

#include "pins_file.h"

namespace quarry781::survey {
namespace {

using Facts = std::vector<std::pair<std::string, std::string>>;

// Every leaf of a pins file as its member path and its value text.
void collect(const rapidjson::Value& value, const std::string& name, Facts& facts) {
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      const std::string key(member.name.GetString(), member.name.GetStringLength());
      collect(member.value, name.empty() ? key : name + "." + key, facts);
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
      collect(value[i], name + "[" + std::to_string(i) + "]", facts);
  } else if (value.IsString()) {
    facts.emplace_back(name, std::string(value.GetString(), value.GetStringLength()));
  } else if (value.IsUint64()) {
    facts.emplace_back(name, std::to_string(value.GetUint64()));
  }
}

// Both sides pass through the one renderer, so every member is present in
// the same order and form.
Facts facts_of(const BuildPins& pins) {
  const std::string text = render_pins_file(pins);
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  Facts facts;
  collect(document, "", facts);
  return facts;
}

}  // namespace

std::vector<std::string> differing_facts(const BuildPins& pinned, const BuildPins& found) {
  const Facts expected = facts_of(pinned);
  const Facts actual = facts_of(found);
  std::vector<std::string> lines;
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (expected[i].second == actual[i].second) continue;
    lines.push_back(expected[i].first + ": pinned " + expected[i].second + ", found " +
                    actual[i].second);
  }
  return lines;
}

}  // namespace quarry781::survey
