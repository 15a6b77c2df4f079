// The one table of a removal's reasons: a row for each, its token and next
// step on the refusals page in the same row, and the status tool answering
// that step for the token the program prints.
#include "fs/removal_failure_words.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/device_paths.h"
#include "finish/removal_failure.h"
#include "status_report.h"
#include "store/removal_text.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

// The page's table row that explains the token, "" when none does.
std::string page_row_of(const std::string& page, const std::string& token) {
  const size_t at = page.find("\n| `" + token + "` |");
  if (at == std::string::npos) return "";
  return page.substr(at + 1, page.find('\n', at + 1) - at - 1);
}

TEST(RemovalFailureWordsTable, EveryReasonHasOneRowOnThePageAndInTheStatusTool) {
  const std::string page =
      test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/docs/refusals.md");
  ASSERT_FALSE(page.empty());
  std::set<std::string> tokens;
  std::set<std::string> phrases;
  for (int value = static_cast<int>(RemovalFailure::OpenElsewhere);
       value <= static_cast<int>(RemovalFailure::KernelRefused); ++value) {
    const RemovalFailure failure = static_cast<RemovalFailure>(value);
    const RemovalFailureWords* words = removal_failure_words(failure);
    ASSERT_NE(words, nullptr) << value;
    EXPECT_EQ(words->failure, failure) << value;
    EXPECT_TRUE(tokens.insert(words->token).second) << words->token;
    EXPECT_TRUE(phrases.insert(words->phrase).second) << words->phrase;
    EXPECT_EQ(words->says_errno, failure == RemovalFailure::KernelRefused) << words->token;

    const std::string row = page_row_of(page, words->token);
    EXPECT_NE(row.find(std::string("| ") + words->next_step + " |"), std::string::npos)
        << words->token << ": " << row;
    // What the program prints for the reason leads the status tool to the
    // same step.
    EXPECT_EQ(status::refusal_next_step(removal_failure_message(failure, kStagePath, 5)),
              words->next_step)
        << words->token;
    EXPECT_EQ(removal_failure_text("OTA record", failure, 5, "otherwise")
                  .rfind(std::string("OTA record") + words->phrase, 0),
              0u)
        << words->phrase;
  }
  EXPECT_EQ(tokens.size(), kRemovalFailureReasons);
  EXPECT_EQ(removal_failure_words(RemovalFailure::None), nullptr);
}

}  // namespace
}  // namespace quarry781
