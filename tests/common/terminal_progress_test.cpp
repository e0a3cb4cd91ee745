#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "screen_model.h"
#include "terminal.h"

namespace {

// A view that draws nothing (stopped), so that only the progress question
// is looked at; its next frame either always or never reached.
TerminalView viewAt(unsigned callsSinceClock, bool frameDue, bool frameReached) {
  TerminalView view;
  view.stopped = true;
  view.progressCallsSinceClock = callsSinceClock;
  view.progressFrameDue = frameDue;
  view.nextFrame = frameReached ? timespec{0, 0} : timespec{INT32_MAX, 0};
  return view;
}

// The batched question answers, and leaves the view, as the questions one
// by one up to the first yes: whatever the count since the clock was read,
// with a frame waiting to be drawn or not, with the clock reached or not,
// for batches that end before, at and after a clock read.
TEST(ProgressFrameDueWithinTest, AnswersAsTheQuestionsOneByOne) {
  const ScreenModel screen = blankScreen(25, 80);
  for (const unsigned calls : {0u, 1u, 62u, 63u}) {
    for (const bool frameDue : {false, true}) {
      for (const bool reached : {false, true}) {
        for (const std::int64_t steps : {0, 1, 2, 63, 64, 65, 66, 128, 129, 1000}) {
          SCOPED_TRACE(testing::Message() << "calls " << calls << " due " << frameDue << " reached " << reached
                                          << " steps " << steps);
          TerminalView one = viewAt(calls, frameDue, reached);
          std::int64_t noes = 0;
          while (noes < steps && !progressFrameDue(one, screen)) ++noes;
          TerminalView batch = viewAt(calls, frameDue, reached);
          EXPECT_EQ(progressFrameDueWithin(batch, screen, steps), noes);
          EXPECT_EQ(batch.progressCallsSinceClock, one.progressCallsSinceClock);
          EXPECT_EQ(batch.progressFrameDue, one.progressFrameDue);
        }
      }
    }
  }
}

// Asked again after each yes, the batches find the same yeses as the
// questions one by one over a long pass.
TEST(ProgressFrameDueWithinTest, BatchesFindEveryYes) {
  const ScreenModel screen = blankScreen(25, 80);
  TerminalView one = viewAt(5, false, true);
  TerminalView batch = viewAt(5, false, true);
  const std::int64_t pass = 1000;
  std::vector<std::int64_t> yesOne;
  for (std::int64_t n = 0; n < pass; ++n) {
    if (progressFrameDue(one, screen)) yesOne.push_back(n);
  }
  std::vector<std::int64_t> yesBatch;
  for (std::int64_t n = 0; n < pass;) {
    n += progressFrameDueWithin(batch, screen, pass - n);
    if (n < pass) yesBatch.push_back(n++);
  }
  EXPECT_FALSE(yesOne.empty());
  EXPECT_EQ(yesBatch, yesOne);
  EXPECT_EQ(batch.progressCallsSinceClock, one.progressCallsSinceClock);
  EXPECT_EQ(batch.progressFrameDue, one.progressFrameDue);
}

}  // namespace
