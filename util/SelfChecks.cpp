// Built-in self-checks of formatting, the object model and the containers.
// Each is registered by name and ends the process when a check fails.

// The checks that use the C library's assertion must check in every build.
#undef NDEBUG
#include <cassert>
#include <set>

#include "util/Array.h"
#include "util/Containers.h"
#include "util/Error.h"
#include "util/Function.h"
#include "util/ObjectCount.h"
#include "util/RefPtr.h"
#include "util/TestRegistry.h"
#include "util/WeakPtr.h"

namespace {

void testPrint() {
  VB_ASSERT(Format("%", 1) == "1");
  VB_ASSERT(Format("% %", 1, 2) == "1 2");
  VB_ASSERT(Format("", 1) == "");
  VB_ASSERT(Format("test", 1) == "test");
  VB_ASSERT(Format("% %", 1) == "1 %");
  VB_ASSERT(Format("a b % c % d\n", 35, 7) == "a b 35 c 7 d\n");
}
TestRegistration printRegistration("testPrint", testPrint);

namespace function_check {
int One() { return 1; }
int AddOne(int x) { return x + 1; }
void Nothing() {}
// GCC 12 takes the virtual-call test on a member function pointer for a read
// past the end of an empty object.
#pragma GCC diagnostic ignored "-Warray-bounds"
struct Empty {
  int Zero() { return 0; }
  int Double(int x) { return 2 * x; }
  int Sum(int a, int b) { return a + b; }
};
}  // namespace function_check

void testFunction() {
  using namespace function_check;
  Dev::Function<int()> one(&One);
  assert(one() == 1);
  Dev::Function<int(int)> addOne(&AddOne);
  assert(addOne(1) == 2);
  Empty object;
  Dev::Function<int()> zero(&object, &Empty::Zero);
  assert(zero() == 0);
  Dev::Function<int(int)> twice(&object, &Empty::Double);
  assert(twice(2) == 4);
  Dev::Function<int(Empty*)> unbound(&Empty::Zero);
  assert(unbound(&object) == 0);
  Dev::Function<int(int, int)> sum(&object, &Empty::Sum);
  assert(sum(2, 2) == 4);
  Dev::Function<void()> nothing(&Nothing);
  (void)nothing;
}
TestRegistration functionRegistration("testFunction", testFunction);

void testIterator() {
  Array<int> array(3);
  for (int i = 0; i < 3; ++i) array[i] = i;
  Array<int> array2;
  for (auto it = array.begin(); it != array.end(); ++it) array2.push_back(*it);
  VB_ASSERT(array2[0] == 0);
  VB_ASSERT(array2[1] == 1);
  VB_ASSERT(array2[2] == 2);
}
TestRegistration iteratorRegistration("testIterator", testIterator);

// One process-wide queue, made at start-up and destroyed at exit.
PCQueue<int> pcQueue;
void testPCQueue() {}
TestRegistration pcQueueRegistration("testPCQueue", testPCQueue);

namespace ptr_check {
int numFoos = 0;
struct Foo : PtrBase {
  Foo() { ++numFoos; }
  ~Foo() override { --numFoos; }
  virtual void Print() {}
  virtual void Inc() {}
  virtual void Bar() {}
};

void testRefCounting() {
  VB_ASSERT_EQ(numFoos, 0);
  {
    RefPtr<Foo> fp(new Foo);
    VB_ASSERT_EQ(numFoos, 1);
  }
  VB_ASSERT_EQ(numFoos, 0);
}

void testEquality() {
  RefPtr<Foo> fp(new Foo);
  RefPtr<Foo> fp2(new Foo);
  VB_ASSERT(fp);
  VB_ASSERT(fp2);
  VB_ASSERT(fp != fp2);
}

void testPtrSet() {
  Set<RefPtr<Foo>> ptrSet;
  RefPtr<Foo> nil;
  RefPtr<Foo> p1(new Foo);
  RefPtr<Foo> p2(new Foo);
  VB_ASSERT(nil != p2);
  ptrSet.insert(nil);
  ptrSet.insert(p1);
  ptrSet.insert(p2);
  VB_ASSERT(ptrSet.Has(nil));
  VB_ASSERT(ptrSet.Has(p1));
  VB_ASSERT(ptrSet.Has(p2));
  ptrSet.erase(p2);
  VB_ASSERT(not ptrSet.Has(p2));
}
}  // namespace ptr_check

void testPtr() {
  using namespace ptr_check;
  testRefCounting();
  testEquality();
  testPtrSet();
  VB_ASSERT(numFoos == 0);
}
TestRegistration ptrRegistration("testPtr", testPtr);

namespace weak_check {
struct TestWeakPtr : WeakBase {};

struct TestListener : WeakBaseListener {
  WeakPtr<WeakBase> expected;
  bool called = false;
  void ObjectDeleted(const WeakPtr<WeakBase>& p) override {
    VB_ASSERT(p == expected);
    called = true;
  }
};

void basicTest() {
  TestWeakPtr* p = new TestWeakPtr;
  WeakPtr<TestWeakPtr> wp(p);
  assert(wp);
  delete p;
  assert(not wp);

  TestWeakPtr* a = new TestWeakPtr;
  TestWeakPtr* b = new TestWeakPtr;
  WeakPtr<TestWeakPtr> r(a);
  WeakPtr<TestWeakPtr> r2(a);
  assert(r && r2);
  assert(r == r2);
  r2 = WeakPtr<TestWeakPtr>(b);
  assert(r != r2);
  r2 = r;
  assert(r2 == r);
  delete a;
  assert(not r);
  assert(not r2);
  assert(r2 == r);
  delete b;
}

void testPtrSet() {
  TestWeakPtr* o1 = new TestWeakPtr;
  TestWeakPtr* o2 = new TestWeakPtr;
  TestWeakPtr* o3 = new TestWeakPtr;
  WeakPtr<TestWeakPtr> r1(o1), r2(o2), r3(o3);
  assert(r1 != r2 && r2 != r3 && r1 != r3);
  Set<WeakPtr<TestWeakPtr>> ptrSet;
  ptrSet.insert(r1);
  ptrSet.insert(r2);
  ptrSet.insert(r3);
  assert(ptrSet.size() == 3);
  delete o1;
  assert(not r1);
  ptrSet.erase(r1);
  assert(ptrSet.size() == 2);
  assert(not ptrSet.Has(r1));
  ptrSet.erase(r2);
  assert(ptrSet.size() == 1);
  ptrSet.erase(r3);
  assert(ptrSet.empty());
  delete o2;
  delete o3;
  assert(r1 != r2 && r2 != r3 && r1 != r3);
}

void testListener() {
  TestListener listener;
  TestWeakPtr* object = new TestWeakPtr;
  WeakPtr<TestWeakPtr> p(object);
  listener.expected = p;
  p->AddWeakBaseListener(WeakPtr<WeakBaseListener>(&listener));
  delete object;
  assert(not p);
  assert(listener.called);
}
}  // namespace weak_check

void testWeakPtr() {
  weak_check::basicTest();
  weak_check::testPtrSet();
  weak_check::testListener();
}
TestRegistration weakPtrRegistration("testWeakPtr", testWeakPtr);

void testList() {
  List<int> list;
  list = Cons(1, list);
  list = Cons(2, list);
  list = Cons(3, list);
  Array<int> A;
  for (List<int> it = list; it; ++it) A.push_back(*it);
  VB_ASSERT(A[0] == 3);
  VB_ASSERT(A[1] == 2);
  VB_ASSERT(A[2] == 1);
}
TestRegistration listRegistration("testList", testList);

void testHashMap() {
  static const char* const months[12] = {"january", "february", "march",     "april",
                                         "may",     "june",     "july",      "august",
                                         "september", "october", "november", "december"};
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  HashMap<const char*, int, Hash<const char*>> monthDays(10);
  for (int i = 0; i < 12; ++i) monthDays[months[i]] = days[i];
  // The keys are addresses: look up with the very constants stored.
  assert(monthDays[months[8]] == 30);   // september
  assert(monthDays[months[3]] == 30);   // april
  assert(monthDays[months[5]] == 30);   // june
  assert(monthDays[months[10]] == 30);  // november
  HashMap<double, int> unused(10);
  (void)unused;
}
TestRegistration hashMapRegistration("testHashMap", testHashMap);

namespace count_check {
struct Foo {
  ObjectCount<Foo> count;
};
}  // namespace count_check

void testObjectCount() {
  using count_check::Foo;
  VB_ASSERT_EQ(ObjectCount<Foo>::GetCount(), 0ul);
  {
    Foo foo;
    VB_ASSERT_EQ(ObjectCount<Foo>::GetCount(), 1ul);
    VB_ASSERT_EQ(foo.count.GetId(), 0ul);
  }
  VB_ASSERT_EQ(ObjectCount<Foo>::GetCount(), 0ul);
  Foo next;
  VB_ASSERT_EQ(next.count.GetId(), 0ul);
}
TestRegistration objectCountRegistration("testObjectCount", testObjectCount);

}  // namespace
