// Job context helpers, HRESULT and size texts, log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job_context.h"
#include "platform/os/imapi2_errors.h"

namespace {
// Holds one entry per call of the log callback, in call order, so a test can check how many lines
// came as well as the level and text of each.
struct Captured {
  std::vector<std::pair<int, std::string>> lines;
};
// The first argument is the context's user_data, which the test points at a Captured. The text is
// copied into a std::string, so it can be checked after the call has returned.
void capture(void* user, int level, const char* text) {
  static_cast<Captured*>(user)->lines.emplace_back(level, text);
}
}  // namespace

TEST(JobContext, NullContextAndNullFields) {
  job_log(nullptr, LOG_INFO, "x %d", 1);
  job_progress(nullptr, PHASE_WRITING, 5, 1, 1, "t");
  EXPECT_EQ(job_cancelled(nullptr), 0);
  // With nobody to ask, the answer is 1, both here without a context and below with a context that
  // has no callback set.
  EXPECT_EQ(job_prompt(nullptr, "Insert a disc"), 1);
  JobContext empty;
  job_log(&empty, LOG_INFO, "nothing");
  EXPECT_EQ(job_cancelled(&empty), 0);
  EXPECT_EQ(job_prompt(&empty, "q"), 1);
  std::atomic<int> flag{0};
  empty.cancel_flag = &flag;
  // Setting the pointer does not cancel anything. The flag is read anew at each call, so the same
  // context answers 0 now and 1 after the store below.
  EXPECT_EQ(job_cancelled(&empty), 0);
  flag = 1;
  EXPECT_EQ(job_cancelled(&empty), 1);
}

TEST(JobContext, LogCutsAt2047CharactersAndLogsHresults) {
  Captured c;
  JobContext ctx;
  ctx.user_data = &c;
  ctx.log = capture;
  std::string text(3000, 'a');
  job_log(&ctx, LOG_WARNING, "%s", text.c_str());
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].first, LOG_WARNING);
  EXPECT_EQ(c.lines[0].second.size(), 2047u);
  // The level is not passed in: an HRESULT is logged as an error. The caller's word goes in front
  // of " failed: " and the described code follows.
  job_log_hresult(&ctx, E_IMAPI_RECORDER_MEDIA_NO_MEDIA, "Writing");
  EXPECT_EQ(c.lines[1].first, LOG_ERROR);
  EXPECT_EQ(c.lines[1].second, "Writing failed: There is no disc in the device. (0xC0AA0202)");
}

TEST(DescribeHresult, Tables) {
  EXPECT_EQ(describe_hresult(make_hresult(0x8123ABCD)), "Unknown error (0x8123ABCD)");
  EXPECT_EQ(describe_hresult(HRESULT_FROM_WIN32(ENOENT)), "No such file or directory (0x80070002)");
  EXPECT_EQ(describe_hresult(E_FAIL), "Unspecified error (0x80004005)");
  EXPECT_EQ(describe_hresult(IMAPI_E_IMAGE_TOO_BIG).substr(0, 10), "The image ");
  // The limit counts the finished text, so a short one loses the code in brackets as well as part
  // of the words.
  EXPECT_EQ(describe_hresult(make_hresult(0x8123ABCD), 10), "Unknown er");
}

// COM codes keep their COM texts; an errno whose code would be one of them keeps its own reason.
TEST(DescribeHresult, ComCodesAndErrnoValuesNeverReadAsEachOther) {
  // On Linux EIO is 5, EFAULT 14 and EUSERS 87, which put plainly into 0x8007xxxx would give the
  // codes of E_ACCESSDENIED (5), E_OUTOFMEMORY (0xE) and E_INVALIDARG (0x57). These three
  // therefore get other codes, such as 0x8007045D for EIO, while EACCES (13, 0xD) and EISDIR (21,
  // 0x15) keep their own number.
  const struct {
    HRESULT hr;
    const char* text;
  } rows[] = {
      {E_INVALIDARG, "One or more arguments are invalid (0x80070057)"},
      {E_OUTOFMEMORY, "Ran out of memory (0x8007000E)"},
      {E_ACCESSDENIED, "General access denied error (0x80070005)"},
      {HRESULT_FROM_WIN32(EIO), "Input/output error (0x8007045D)"},
      {HRESULT_FROM_WIN32(EFAULT), "Bad address (0x800701E7)"},
      {HRESULT_FROM_WIN32(EUSERS), "Too many users (0x80070573)"},
      {HRESULT_FROM_WIN32(EACCES), "Permission denied (0x8007000D)"},
      {HRESULT_FROM_WIN32(EISDIR), "Is a directory (0x80070015)"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe_hresult(row.hr), row.text);
  // The way back must undo the moved codes as well as a plain one such as ENOSPC. A code that
  // holds no errno gives 0.
  for (int e : {EIO, EFAULT, EUSERS, ENOSPC}) EXPECT_EQ(errno_of_hresult(HRESULT_FROM_WIN32(e)), e);
  EXPECT_EQ(errno_of_hresult(E_FAIL), 0);
}

TEST(JobResultFromHresult, EachKindOfFailureHasItsResult) {
  // S_FALSE is a success code and counts as done. The last two rows show the fallback: a failure
  // that is neither a cancel, a disc problem nor lack of space is JOB_FAILED.
  const struct {
    HRESULT hr;
    JobResult result;
  } rows[] = {
      {S_OK, JOB_OK},
      {S_FALSE, JOB_OK},
      {E_ABORT, JOB_CANCELLED},
      {E_IMAPI_REQUEST_CANCELLED, JOB_CANCELLED},
      {E_IMAPI_RECORDER_MEDIA_NO_MEDIA, JOB_UNSUITABLE_DISC},
      {E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, JOB_UNSUITABLE_DISC},
      {E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED, JOB_UNSUITABLE_DISC},
      {E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED, JOB_UNSUITABLE_DISC},
      {IMAPI_E_IMAGE_TOO_BIG, JOB_NO_SPACE},
      {E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA, JOB_NO_SPACE},
      {E_IMAPI_DF2TAO_NOT_ENOUGH_SPACE, JOB_NO_SPACE},
      {HRESULT_FROM_WIN32(ENOENT), JOB_FAILED},
      {E_FAIL, JOB_FAILED},
  };
  for (const auto& row : rows) EXPECT_EQ(job_result_from_hresult(row.hr), row.result) << std::hex << row.hr;
  // The leading byte alone does not decide: 0x053005, 0x056300 and 0x052100 share 05 and have
  // three different results.
  const struct {
    uint32_t sense;
    JobResult result;
  } senses[] = {{0, JOB_OK},          {0x023A00, JOB_UNSUITABLE_DISC}, {0x053005, JOB_UNSUITABLE_DISC},
                {0x072700, JOB_UNSUITABLE_DISC}, {0x056300, JOB_NO_SPACE}, {0x052100, JOB_FAILED},
                {0x030C00, JOB_FAILED}};
  for (const auto& row : senses) EXPECT_EQ(job_result_from_sense(row.sense), row.result) << std::hex << row.sense;
}

TEST(FormatSize, Table) {
  // Below 1024 the count is exact; from there it is divided by 1024 per unit and shown with two
  // decimals, 4700372992 / 2^30 = 4.377 giving 4.38 GB. TB is the last unit, so 2^50 stays at
  // 1024.00 TB.
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},           {1023, "1023 bytes"},        {1024, "1.00 KB"},
      {1536, "1.50 KB"},        {1048576, "1.00 MB"},        {4700372992ull, "4.38 GB"},
      {1ull << 40, "1.00 TB"},  {1ull << 50, "1024.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(LogLine, FormatCutAndBoxReset) {
  std::tm t{};
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(format_log_line(LOG_ERROR, "Boom", t), "07:05:09  E  Boom\r\n");
  EXPECT_EQ(format_log_line(LOG_WARNING, "w", t), "07:05:09  W  w\r\n");
  // A level without a letter of its own is shown as I.
  EXPECT_EQ(format_log_line(7, "other", t), "07:05:09  I  other\r\n");
  std::string big(3000, 'x');
  // 2199 is the size of the whole finished line, including the 13 characters of time and level in
  // front of the text.
  EXPECT_EQ(format_log_line(LOG_INFO, big.c_str(), t).size(), 2199u);

  std::string box;
  // The caller keeps this count beside the text and passes both to each append. The size is judged
  // before new text goes in, so one oversized append stays whole until the next one empties the
  // box.
  size_t chars = 0;
  std::string filler(200001, 'y');
  append_log_text(box, chars, filler);
  EXPECT_EQ(chars, 200001u);
  append_log_text(box, chars, "next\r\n");
  EXPECT_EQ(box, "next\r\n");  // emptied first, then the new first line
}

TEST(ProgressReport, TextCutTo159Characters) {
  std::string text(300, 'p');
  ProgressReport r = make_progress_report(PHASE_WRITING, 12.5, 3, -1, text.c_str());
  EXPECT_EQ(r.text.size(), 159u);
  // A null text becomes an empty one, and an unknown phase below likewise has an empty name, not a
  // null pointer.
  EXPECT_EQ(make_progress_report(PHASE_DONE, -1, -1, -1, nullptr).text, "");
  EXPECT_STREQ(phase_name(PHASE_BUILDING_IMAGE), "Building image");
  EXPECT_STREQ(phase_name(42), "");
}
