// The exception family: the class-level raisers construct the class they are called on.
#include <Zarn/System/ZnException.h>

#include <gtest/gtest.h>

namespace Zarn {
namespace {

TEST(ZnException, RaisersConstructTheirOwnClass) {
  try {
    // The raiser is called on the derived class but caught as the base below, so the dynamic cast
    // can tell whether the object really is the derived type and was not built as a plain
    // EZnException.
    EZnSocketHandleError::IfTrue(true, "msg");
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_NE(dynamic_cast<const EZnSocketHandleError*>(&E), nullptr);
    EXPECT_EQ(E.ClassName(), "EZnSocketHandleError");
    EXPECT_EQ(E.Message(), "msg");
  }
  // EXPECT_THROW also accepts derived classes, so this and the next line check the inheritance as
  // well as the raise.
  EXPECT_THROW(EZnPackageSizeTooBig::Toss(RSPackageSizeTooBig), EZnSocketHandleError);
  EXPECT_THROW(EZnConnClosedGracefully::Toss(RSConnectionClosedGracefully), EZnSilentException);
  // Built without an argument, the exception supplies its own message.
  EXPECT_EQ(EZnConnClosedGracefully().Message(), "Connection Closed Gracefully.");
}

TEST(ZnException, RaisersRaiseOnlyWhenTheirConditionHolds) {
  int LObject = 0;
  // Both bounds belong to the range: 5 and 0 pass for 0 to 5, while 6 and -1 raise.
  EXPECT_NO_THROW(EZnException::IfNotInRange(5, 0, 5, "x"));
  EXPECT_NO_THROW(EZnException::IfNotInRange(0, 0, 5, "x"));
  EXPECT_THROW(EZnException::IfNotInRange(6, 0, 5, "x"), EZnException);
  EXPECT_THROW(EZnException::IfNotInRange(-1, 0, 5, "x"), EZnException);
  EXPECT_NO_THROW(EZnException::IfFalse(true, "x"));
  EXPECT_THROW(EZnException::IfFalse(false, "x"), EZnException);
  EXPECT_NO_THROW(EZnException::IfTrue(false, "x"));
  EXPECT_NO_THROW(EZnException::IfAssigned(nullptr, "x"));
  EXPECT_THROW(EZnException::IfAssigned(&LObject, "x"), EZnException);
  EXPECT_NO_THROW(EZnException::IfNotAssigned(&LObject, "x"));
  EXPECT_THROW(EZnException::IfNotAssigned(nullptr, "x"), EZnException);
}

}  // namespace
}  // namespace Zarn
