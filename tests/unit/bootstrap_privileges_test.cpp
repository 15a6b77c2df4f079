/*
 * Feeds made-up kernel status texts to prove_bootstrap_status and compares the outcome with an
 * expected token, or with "<nothing thrown>" for a text that must pass. One builder writes the
 * texts from a few field values, so each refusal case can start from a good status and spoil a
 * chosen field.
 */
#include "env/bootstrap_privileges.h"

#include <gtest/gtest.h>

#include "fs_test_util.h"

namespace quarry781 {
namespace {

using test::thrown;

// The mask has the low 37 bits set, capabilities 0 to 36: the digit 1 gives one bit and the nine f
// digits give 36.
constexpr char kFull[] = "0000001fffffffff";

// A kernel status text with the given id and capability lines.
std::string status(const std::string& uid, const std::string& gid, const std::string& prm,
                   const std::string& eff, const std::string& bnd, const std::string& seccomp) {
  // An empty argument leaves its line out altogether, which is how the cases get a status with a
  // missing line. A bad value such as "x" keeps the line.
  std::string text =
      "Name:\tota-backup-fin\nUmask:\t0022\nState:\tR (running)\nTgid:\t812\n"
      "PPid:\t1\n";
  if (!uid.empty()) text += "Uid:\t" + uid + "\n";
  if (!gid.empty()) text += "Gid:\t" + gid + "\n";
  text += "FDSize:\t32\nGroups:\t1004 1007 1011 1015 3001 3002 3003\nCapInh:\t0000000000000000\n";
  if (!prm.empty()) text += "CapPrm:\t" + prm + "\n";
  if (!eff.empty()) text += "CapEff:\t" + eff + "\n";
  if (!bnd.empty()) text += "CapBnd:\t" + bnd + "\n";
  if (!seccomp.empty()) text += "Seccomp:\t" + seccomp + "\n";
  return text + "voluntary_ctxt_switches:\t3\n";
}

// The four columns are the real, effective, saved and file-system ids, all of them root.
const std::string kRootIds = "0\t0\t0\t0";

TEST(BootstrapPrivileges, FullRootWithoutSeccompPasses) {
  EXPECT_EQ(
      thrown([] { prove_bootstrap_status(status(kRootIds, kRootIds, kFull, kFull, kFull, "0")); }),
      "<nothing thrown>");
  // The last line needs no line feed; inheritable capabilities do not matter.
  std::string text = status(kRootIds, kRootIds, kFull, kFull, kFull, "");
  // The builder was given no seccomp value, so this is the only such line, and it ends the text
  // without a line feed.
  text += "Seccomp:\t0";
  EXPECT_EQ(thrown([&] { prove_bootstrap_status(text); }), "<nothing thrown>");
}

TEST(BootstrapPrivileges, StatusRefusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* token;
  };
  // A line that is missing or repeated gives the incomplete token, even when both copies agree,
  // while a line with a bad value gives the token of its own check. The masks must match exactly:
  // 0000001ffffffeff lacks bit 8, 0000000fffffffff lacks bit 36, and 000001ffffffffff is refused
  // for having 41 bits instead of 37. The upper-case mask has the right value and is still refused
  // for its spelling.
  const Case cases[] = {
      {"shell real and saved uid", status("2000\t0\t2000\t0", kRootIds, kFull, kFull, kFull, "0"),
       "bootstrap_all_root_ids_required"},
      {"file-system gid 1000", status(kRootIds, "0\t0\t0\t1000", kFull, kFull, kFull, "0"),
       "bootstrap_all_root_ids_required"},
      {"three ids only", status("0\t0\t0", kRootIds, kFull, kFull, kFull, "0"),
       "bootstrap_all_root_ids_required"},
      {"id not a number", status("0\t0\tx\t0", kRootIds, kFull, kFull, kFull, "0"),
       "bootstrap_all_root_ids_required"},
      {"bounding set lacks one", status(kRootIds, kRootIds, kFull, kFull, "0000001ffffffeff", "0"),
       "bootstrap_full_caps_required"},
      {"effective set lacks one", status(kRootIds, kRootIds, kFull, "0000000fffffffff", kFull, "0"),
       "bootstrap_full_caps_required"},
      {"wider kernel mask", status(kRootIds, kRootIds, "000001ffffffffff", kFull, kFull, "0"),
       "bootstrap_full_caps_required"},
      {"upper-case mask", status(kRootIds, kRootIds, "0000001FFFFFFFFF", kFull, kFull, "0"),
       "bootstrap_full_caps_required"},
      {"seccomp filter", status(kRootIds, kRootIds, kFull, kFull, kFull, "2"),
       "bootstrap_seccomp_disabled_required"},
      {"seccomp strict", status(kRootIds, kRootIds, kFull, kFull, kFull, "1"),
       "bootstrap_seccomp_disabled_required"},
      {"seccomp empty", status(kRootIds, kRootIds, kFull, kFull, kFull, "x"),
       "bootstrap_seccomp_disabled_required"},
      {"no seccomp line", status(kRootIds, kRootIds, kFull, kFull, kFull, ""),
       "bootstrap_root_status_incomplete"},
      {"no bounding line", status(kRootIds, kRootIds, kFull, kFull, "", "0"),
       "bootstrap_root_status_incomplete"},
      {"no gid line", status(kRootIds, "", kFull, kFull, kFull, "0"),
       "bootstrap_root_status_incomplete"},
      {"uid line twice",
       status(kRootIds, kRootIds, kFull, kFull, kFull, "0") + "Uid:\t0\t0\t0\t0\n",
       "bootstrap_root_status_incomplete"},
      {"empty", "", "bootstrap_root_status_incomplete"},
      // The first failing line decides: ids come before capabilities.
      {"shell without capabilities", status("2000\t2000\t2000\t2000", kRootIds, "0", "0", "0", "2"),
       "bootstrap_all_root_ids_required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown([&] { prove_bootstrap_status(c.text); }), c.token) << c.name;
  }
}

}  // namespace
}  // namespace quarry781
