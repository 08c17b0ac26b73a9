/*
 * Checks that each call to a Responder gets exactly one answer, whether it is answered, dropped,
 * moved or assigned over. A Recorder collects what arrives, and the tests count it after the
 * responders are gone.
 */
#include "quorbel/desktop/responder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorbel::desktop {
namespace {

// The callback points at this object, so a Recorder must outlive its responders.
struct Recorder {
  std::vector<Answer> answers;
  Responder make() {
    return Responder([this](Answer a) { answers.push_back(std::move(a)); });
  }
};

TEST(Responder, AnswersExactlyOnce) {
  Recorder r;
  {
    // The inner block ends the responder before the count, so an extra answer from its destructor
    // would show.
    Responder responder = r.make();
    responder.resolve("1");
    responder.reject("late");
    responder.resolve("2");
    EXPECT_TRUE(responder.answered());
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0], Answer("1"));
}

TEST(Responder, DroppedUnansweredAnswersAFailure) {
  Recorder r;
  { Responder responder = r.make(); }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0], Answer(std::unexpect, std::string(kUnansweredText)));
}

TEST(Responder, MovedResponderAnswersOnlyThroughItsNewOwner) {
  Recorder r;
  {
    Responder first = r.make();
    Responder second = std::move(first);
    EXPECT_TRUE(first.answered());  // NOLINT: moved-from is empty by design
    second.reject("no");
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0], Answer(std::unexpect, "no"));
}

TEST(Responder, AssigningOverAnOpenCallAnswersItFirst) {
  Recorder a, b;
  {
    Responder open = a.make();
    // The call held for `a` fails here instead of being lost.
    open = b.make();
    open.resolve("null");
  }
  ASSERT_EQ(a.answers.size(), 1u);
  EXPECT_FALSE(a.answers[0].has_value());
  ASSERT_EQ(b.answers.size(), 1u);
  EXPECT_EQ(b.answers[0], Answer("null"));
}

}  // namespace
}  // namespace quorbel::desktop
