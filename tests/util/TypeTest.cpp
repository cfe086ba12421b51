/*
 * Checks the registry that ties C++ types to names and supertypes: lookup by name or typeid, the
 * subtype relation, repeated registration, and the limits of a null Type. The structs are empty
 * because only their typeid matters. No test removes what it registers, so each one uses names of
 * its own.
 */
#include <gtest/gtest.h>

#include "util/TestRegistry.h"
#include "util/Type.h"

namespace {

struct Shape {};
struct Circle : Shape {};
// Must stay unregistered: its typeid is the lookup that has to miss.
struct Unregistered {};
struct Twice {};

TEST(Type, FindsRegisteredTypesAndChainsSupertypes) {
  EXPECT_FALSE(Type::Find("NoSuchType"));
  EXPECT_FALSE(Type::Find(typeid(Unregistered)));
  EXPECT_EQ(Type::Find(typeid(Unregistered)), Type());

  Type shape = Type::Register<Shape>("Shape");
  Type circle = Type::Register<Circle>("Circle", shape);
  EXPECT_EQ(Type::Find("Circle"), circle);
  EXPECT_EQ(Type::Find(typeid(Circle)), circle);
  EXPECT_EQ(circle.GetName(), "Circle");
  EXPECT_EQ(circle.GetSuper(), shape);
  EXPECT_EQ(&circle.GetTypeinfo(), &typeid(Circle));

  struct Case {
    Type type, other;
    bool subtype;
  };
  // The null Type acts as the root above all others: circle is a subtype of it, it is a subtype of
  // itself, but not of shape.
  const Case cases[] = {
      {circle, shape, true},   {shape, circle, false}, {circle, circle, true},
      {circle, Type(), true},  {Type(), shape, false}, {Type(), Type(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.SubtypeOf(c.other), c.subtype);
}

TEST(Type, RegisteringAgainReplacesOnlyTheMapEntries) {
  Type first = Type::Register<Twice>("TwiceOld");
  Type second = Type::Register<Twice>("TwiceNew");
  EXPECT_EQ(Type::Find(typeid(Twice)), second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.GetName(), "TwiceOld");           // the old value keeps its record
  EXPECT_EQ(Type::Find("TwiceOld"), first);         // and the old name its entry
  EXPECT_EQ(Type::Find("TwiceNew").GetName(), "TwiceNew");
}

TEST(Type, SelfCheckRegistersItsTreeAndPrintsTypeNames) {
  testing::internal::CaptureStdout();
  TestRegistry::RunTest("testType");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\ntypeid(Foo).name(): 3Foo\ntypeid(Array<int>).name(): 5ArrayIiE\n"),
            std::string::npos)
      << out;
  Type goo = Type::Find("Goo");
  ASSERT_TRUE(goo);
  EXPECT_EQ(goo.GetSuper().GetName(), "Bar");
  EXPECT_TRUE(goo.SubtypeOf(Type::Find("Foo")));
  EXPECT_FALSE(Type::Find("Moo").SubtypeOf(goo));

  testing::internal::CaptureStdout();
  Type::PrintTypes();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("3Goo : Goo\n"), std::string::npos) << out;
}

TEST(TypeDeathTest, NullTypeHasNoNameSuperOrTypeinfo) {
  Type null;
  // Each death check runs its statement in a child process, so null is still usable for the next
  // one.
  EXPECT_DEATH(null.GetName(), "Assertion failed: _data in .*Type::GetName\\(\\) const");
  EXPECT_DEATH(null.GetSuper(), "Assertion failed: _data in Type Type::GetSuper\\(\\) const");
  EXPECT_DEATH(null.GetTypeinfo(), "Assertion failed: _data in .*Type::GetTypeinfo\\(\\) const");
}

}  // namespace
