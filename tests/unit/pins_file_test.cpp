#include "pins_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

std::string example() {
  return test::read_text_file(OTA_FINISH_EXAMPLE_PINS);
}

// The example pins file with one change made through a JSON pointer.
std::string edited(const char* pointer,
                   const std::function<void(rapidjson::Document&, rapidjson::Value&)>& edit) {
  rapidjson::Document document;
  document.Parse(example().c_str());
  // An empty pointer yields the root object, which is how a top-level member gets removed. A path
  // that does not exist yields null, and the throw then fails the test outright, so an outdated
  // pointer cannot pass for a refusal.
  rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
  if (value == nullptr) throw std::runtime_error(std::string("no member ") + pointer);
  // The document goes along because new strings and members need its allocator.
  edit(document, *value);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

std::string refusal(const std::string& json) {
  try {
    parse_pins_file(json);
  } catch (const PinsFileError& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(PinsFile, ExampleParsesAndRoundTrips) {
  const BuildPins pins = parse_pins_file(example());
  // The maps text repeats what store_device already says, so the two must agree.
  EXPECT_EQ(pins.store_device_maps_text, maps_device_text(pins.store_device));
  EXPECT_EQ(pins.baseline_anchors[1].path, "/init.rc");
  EXPECT_EQ(pins.owner_recovery_files[0].gid, 2000u);
  EXPECT_EQ(pins.agent.exe_mode, 0755);
  const std::string rendered = render_pins_file(pins);
  // The rendered text is compared with a rendering of its own parse, not with the example, whose
  // layout may differ.
  EXPECT_EQ(render_pins_file(parse_pins_file(rendered)), rendered);
}

// The program was built from the pins file named at configure time; the
// compiled values must be exactly that file's.
TEST(PinsFile, CompiledValuesAreThoseOfTheConfiguredFile) {
  EXPECT_EQ(render_pins_file(build_pins()),
            render_pins_file(parse_pins_file(test::read_text_file(OTA_FINISH_CONFIGURED_PINS))));
}

// Major and minor are printed in hexadecimal with at least two digits: 179 is b3 and 3 becomes 03.
// In the split encoding, minor 0x123 keeps 0x23 in the low byte and its 0x100 moves up 12 bits to
// 0x100000. With major 259, which is 0x103, the device number is 0x110323 and the text is
// "103:123".
TEST(PinsFile, MapsDeviceText) {
  EXPECT_EQ(maps_device_text((179u << 8) | 3u), "b3:03");
  EXPECT_EQ(maps_device_text(0x0701), "07:01");
  // Minors above 255 use the split encoding of st_dev.
  EXPECT_EQ(maps_device_text((259u << 8) | (0x123u & 0xff) | ((0x123u & ~0xffu) << 12)), "103:123");
}

struct RefusalCase {
  const char* pointer;
  std::function<void(rapidjson::Document&, rapidjson::Value&)> edit;
  const char* message;
};

TEST(PinsFile, RefusalsNameTheMember) {
  const auto set_string = [](const char* text) {
    // Only the pointer is captured, so the text must outlive the case table, as the local upper
    // does. SetString is given the allocator and so copies the text into the document.
    return [text](rapidjson::Document& d, rapidjson::Value& v) {
      v.SetString(text, d.GetAllocator());
    };
  };
  const auto set_int = [](int64_t n) {
    return [n](rapidjson::Document&, rapidjson::Value& v) { v.SetInt64(n); };
  };
  const auto remove = [](const char* key) {
    return [key](rapidjson::Document&, rapidjson::Value& v) { v.RemoveMember(key); };
  };
  // The length of 64 is right, so only the upper case can be the reason for the refusal.
  const std::string upper(64, 'A');
  // Type and value fail with different messages. For store.record_bytes, the string "251" and the
  // number -1 are not unsigned integers, whereas 251 and 221 are well formed and miss the required
  // 222 from either side. Array elements appear with their index, as in files.protected[1].path.
  const std::vector<RefusalCase> cases = {
      {"/store", remove("backup_sha256"), "pins member store.backup_sha256: missing"},
      {"", remove("runtime"), "pins member runtime: missing"},
      {"/store/backup_sha256", set_string(upper.c_str()),
       "pins member store.backup_sha256: must be 64 lowercase hexadecimal characters"},
      {"/manifest/public_key", set_string("abc"),
       "pins member manifest.public_key: must be 64 lowercase hexadecimal characters"},
      {"/files/baseline_anchors/2/sha256", set_int(5),
       "pins member files.baseline_anchors[2].sha256: must be a string"},
      {"/store/record_bytes", set_string("251"),
       "pins member store.record_bytes: must be an unsigned 64-bit integer"},
      {"/store/record_bytes", set_int(-1),
       "pins member store.record_bytes: must be an unsigned 64-bit integer"},
      {"/store/record_bytes", set_int(251),
       "pins member store.record_bytes: must be 222, the length of the pinned record in phase "
       "handoff_requested"},
      {"/store/record_bytes", set_int(221),
       "pins member store.record_bytes: must be 222, the length of the pinned record in phase "
       "handoff_requested"},
      {"/runtime/agent/pid", set_int(0),
       "pins member runtime.agent.pid: must be a process id from 1 to 2147483647"},
      {"/runtime/watchdog/exe_mode", set_string("755"),
       "pins member runtime.watchdog.exe_mode: must be four octal digits with a leading 0, "
       "such as \"0600\""},
      {"/device/boot_id", set_string("B8E4F0D2-5A31-4C7E-8F19-2D6A0E9B3C58"),
       "pins member device.boot_id: must be a lowercase UUID (8-4-4-4-12)"},
      {"/device/eth0_mac", set_string("02-1a-7c-4e-9b-d3"),
       "pins member device.eth0_mac: must be six lowercase hex pairs joined by ':'"},
      {"/store/transaction", set_string("abc"),
       "pins member store.transaction: must be 32 lowercase hexadecimal characters"},
      {"/store/device_maps_text", set_string("b3:3"),
       "pins member store.device_maps_text: must be \"b3:03\", the maps form of store.device"},
      {"/files/protected/1/path", set_string("/data/local/tmp/other.png"),
       "pins member files.protected[1].path: must be \"/data/local/tmp/cleanup-after.png\""},
      {"/workspace",
       [](rapidjson::Document& d, rapidjson::Value& v) {
         // An unknown key is refused rather than skipped, so a misspelt member cannot go
         // unnoticed.
         v.AddMember("inode_typo", 1, d.GetAllocator());
       },
       "pins member workspace.inode_typo: unknown member"},
      {"/files/owner_recovery", [](rapidjson::Document&, rapidjson::Value& v) { v.PopBack(); },
       "pins member files.owner_recovery: must be an array of 2 rows"},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(refusal(edited(c.pointer, c.edit)), c.message) << c.pointer;
  }
  EXPECT_EQ(refusal("{"), "pins file is not valid JSON");
  EXPECT_EQ(refusal("[]"), "pins file must hold one JSON object");
}

// The parser would stop at a NUL byte and ignore the rest; the rest must
// count, and a depth beyond any pins file's is refused before parsing.
TEST(PinsFile, TrailingBytesAndDeepNestingAreRefused) {
  // The explicit length keeps the NUL and the three bytes after it; without it the string would be
  // empty.
  const std::string nul_tail = std::string("\0 {{", 4);
  // Placed inside the root object, these 17 arrays reach depth 18, past the limit of 16.
  const std::string deep = std::string(17, '[') + std::string(17, ']');
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  };
  // The offset 18 is the length of the searched text up to and including the opening quote of the
  // value, so the NUL lands inside the string. The megabyte of brackets has to be refused by
  // counting, because a recursive parser would go one level deeper for each. In the last case an
  // escaped quote is followed by another bracket: the counter must see that the string goes on
  // there, and the text then fails only for its unknown member.
  const std::vector<Case> cases = {
      {"NUL and junk after the object", example() + nul_tail, "pins file holds a NUL byte"},
      {"NUL inside a string",
       example().insert(example().find("\"product_model\": \"") + 18, std::string(1, '\0')),
       "pins file holds a NUL byte"},
      {"17 levels in an unknown member", example().insert(1, "\"deep\": " + deep + ","),
       "pins file nests arrays and objects deeper than 16 levels"},
      {"a megabyte of brackets", std::string(1 << 20, '['),
       "pins file nests arrays and objects deeper than 16 levels"},
      {"brackets inside strings do not count",
       example().insert(1, "\"deep\": \"" + std::string(40, '[') + "\\\"[\","),
       "pins member deep: unknown member"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(c.json), c.message) << c.name;
}

// Every member the writer writes, at every depth, is one the reader
// requires: a file without it is refused with the member's dotted name.
TEST(PinsFile, EveryWrittenMemberIsRequired) {
  const std::string rendered = render_pins_file(parse_pins_file(example()));
  rapidjson::Document document;
  document.Parse(rendered.c_str());
  std::vector<std::pair<std::string, std::string>> members;  // JSON pointer, dotted name
  const std::function<void(const rapidjson::Value&, const std::string&, const std::string&)> walk =
      [&](const rapidjson::Value& value, const std::string& pointer, const std::string& name) {
        if (value.IsArray()) {
          for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            walk(value[i], pointer + "/" + std::to_string(i), name + "[" + std::to_string(i) + "]");
          }
        }
        if (!value.IsObject()) return;
        for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
          const std::string key = m->name.GetString();
          const std::string dotted = name.empty() ? key : name + "." + key;
          members.push_back({pointer + "/" + key, dotted});
          walk(m->value, pointer + "/" + key, dotted);
        }
      };
  walk(document, "", "");
  ASSERT_FALSE(members.empty());
  for (const auto& [pointer, name] : members) {
    rapidjson::Document copy;
    copy.Parse(rendered.c_str());
    const size_t slash = pointer.rfind('/');
    rapidjson::Value* parent = rapidjson::Pointer(pointer.substr(0, slash).c_str()).Get(copy);
    ASSERT_NE(parent, nullptr) << pointer;
    parent->RemoveMember(pointer.substr(slash + 1).c_str());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    copy.Accept(writer);
    EXPECT_EQ(refusal(buffer.GetString()), "pins member " + name + ": missing") << pointer;
  }
}

TEST(PinsFile, RepeatedKeyIsRefused) {
  std::string json = example();
  // The offset 14 is the length of the searched text, so the extra inode becomes the first member
  // of workspace and the real one repeats it. RapidJSON itself keeps both members without
  // complaint.
  json.insert(json.find("\"workspace\": {") + 14, "\"inode\": 5, ");
  EXPECT_EQ(refusal(json), "pins member workspace.inode: appears more than once");
}

TEST(PinsFile, GeneratedSourceEscapesEveryUnusualByte) {
  BuildPins pins = parse_pins_file(example());
  // The value has eight bytes, which is the 8u in the generated call. An octal escape ends after
  // three digits, so the b after \042 stays a separate character, whereas a hexadecimal \x22 would
  // take the b in as another digit.
  pins.product_model = "a\"b\\c\n\x01?";
  const std::string source = render_pins_source(pins);
  EXPECT_NE(source.find("p.product_model = std::string(\"a\\042b\\134c\\012\\001\\077\", 8u);"),
            std::string::npos);
}

TEST(PinsGenerator, WritesSourceOrRefusesWithoutOutput) {
  test::TempDir dir;
  const std::string out = dir.join("values.cpp");
  test::ProgramResult ok = test::run_program(OTA_FINISH_PINS_GEN, {OTA_FINISH_EXAMPLE_PINS, out});
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  EXPECT_NE(test::read_text_file(out).find("const BuildPins& build_pins()"), std::string::npos);

  const std::string bad = dir.write(
      "bad.json",
      edited("/stage", [](rapidjson::Document&, rapidjson::Value& v) { v.RemoveMember("inode"); }));
  // A second output name is used, since the file from the successful run already exists under the
  // first.
  const std::string bad_out = dir.join("bad.cpp");
  test::ProgramResult refused = test::run_program(OTA_FINISH_PINS_GEN, {bad, bad_out});
  // A refusal gives exit status 1 and one line that names the input file before the member, and
  // the output file is not created.
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "ota-finish-pins-gen: " + bad + ": pins member stage.inode: missing\n");
  EXPECT_NE(::access(bad_out.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace quarry781
