/*
 * Exercises the containers and small helpers at their edges: bounds, order, shared ownership, byte
 * accounting, hashing and hand-over between threads. Failures that end the process run in a child,
 * through RunInChild or EXPECT_DEATH, so the test program itself goes on. Tests of global counters
 * take a reading first and compare with it once an inner scope has closed, so objects alive
 * elsewhere do not disturb them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ChildProcess.h"
#include "util/Array.h"
#include "util/Containers.h"
#include "util/Function.h"

namespace {

TEST(Array, CountConstructorZeroesAndSubscriptChecksLastIndex) {
  Array<int> a(3);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0] + a[1] + a[2], 0);
  a[2] = 9;
  const Array<int>& c = a;
  EXPECT_EQ(c[2], 9);
  Array<bool> bits(2);
  bits[1] = true;
  EXPECT_TRUE(bits[1]);
  EXPECT_FALSE(bits[0]);
  Array<std::string> strings(2);
  EXPECT_EQ(strings[1], "");
}

TEST(ArrayDeathTest, BadIndexPrintsTwoLinesAndAborts) {
  struct Case {
    size_t size;
    long index;
    const char* line;
  };
  // The long index converts to size_t in the subscript call, so -1 arrives as 2^64 - 1 and is
  // reported as 18446744073709551615.
  const Case cases[] = {
      {3, 5, "invalid array index: 5 (array size: 3)\n"},
      {3, 3, "invalid array index: 3 (array size: 3)\n"},
      {0, 0, "invalid array index: 0 (array size: 0)\n"},
      {2, -1, "invalid array index: 18446744073709551615 (array size: 2)\n"},
  };
  for (const Case& c : cases) {
    Array<int> a(c.size);
    ChildResult r = RunInChild([&] { (void)a[c.index]; });
    EXPECT_TRUE(r.Aborted()) << c.line;
    EXPECT_EQ(r.err, std::string(c.line) + "invalid array index\n");
  }
  const Array<int> b(1);
  // EXPECT_DEATH takes a regular expression, hence the escaped parentheses. The const array covers
  // the const subscript, which must check its index too.
  EXPECT_DEATH((void)b[1], "invalid array index: 1 \\(array size: 1\\)");
}

TEST(Array, EraseRemovesFirstEqualAndKeepsOrder) {
  Array<int> a{1, 2, 3, 2, 4};
  EXPECT_FALSE(a.Erase(7));
  EXPECT_EQ(a, (Array<int>{1, 2, 3, 2, 4}));
  EXPECT_TRUE(a.Erase(2));
  EXPECT_EQ(a, (Array<int>{1, 3, 2, 4}));
  EXPECT_TRUE(a.Contains(2));
  EXPECT_FALSE(Array<int>().Contains(0));

  // Elements compare with another type: strong pointers against a weak one.
  struct Node : PtrBase, WeakBase {};
  RefPtr<Node> n1(new Node), n2(new Node);
  Array<RefPtr<Node>> nodes{n1, n2};
  EXPECT_TRUE(nodes.Contains(WeakPtr<Node>(n2.get())));
  EXPECT_TRUE(nodes.Erase(WeakPtr<Node>(n2.get())));
  EXPECT_EQ(nodes.size(), 1u);
  EXPECT_EQ(n2->GetRefCount(), 1);  // the erased slot let go of its reference
}

TEST(Array, AppendKeepsOrderAndAppendsItselfOnce) {
  Array<std::string> a{"x", "y"};
  a.Append(Array<std::string>());
  EXPECT_EQ(a.size(), 2u);
  a.Append(Array<std::string>{"z"});
  EXPECT_EQ(a, (Array<std::string>{"x", "y", "z"}));
  // Source and destination are the same array here: an append that kept reading until the source's
  // current end would never stop, and one that held on to old iterators would read a released
  // block after growth.
  a.Append(a);
  EXPECT_EQ(a, (Array<std::string>{"x", "y", "z", "x", "y", "z"}));
  Array<int> empty;
  empty.Append(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(Array, ByteCountFollowsLiveBlocks) {
  int64_t before = ArrayAllocatorBase::GetBytes();
  {
    Array<char> a(1000);
    EXPECT_GE(ArrayAllocatorBase::GetBytes(), before + 1000);
    struct alignas(64) Wide {
      char c;
    };
    Array<Wide> wide(3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data()) % 64, 0u);
    // alignas(64) pads the one-char struct to 64 bytes, so three elements add 3 * 64 = 192.
    EXPECT_GE(ArrayAllocatorBase::GetBytes(), before + 1000 + 192);
    a.resize(100000);  // growth releases the old block
    EXPECT_GE(ArrayAllocatorBase::GetBytes(), before + 100000);
    EXPECT_LT(ArrayAllocatorBase::GetBytes(), before + 100000 + 1000 + 4096);
  }
  EXPECT_EQ(ArrayAllocatorBase::GetBytes(), before);
}

TEST(Map, RemoveIfOffersEntriesInKeyOrder) {
  Map<int, std::string> empty;
  int calls = 0;
  // The comma operator counts the call and then returns true, so the predicate would remove
  // whatever it was offered.
  empty.RemoveIf([&](const std::pair<int, std::string>&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);

  Map<int, std::string> m{{3, "c"}, {1, "a"}, {2, "b"}, {4, "d"}};
  std::string offered;
  m.RemoveIf([&](const std::pair<int, std::string>& e) {
    offered += e.second;
    return e.first % 2 == 0;
  });
  // Inserted as 3, 1, 2, 4 but offered as 1, 2, 3, 4. Removing 2 must not make the walk skip 3 or
  // offer an entry twice.
  EXPECT_EQ(offered, "abcd");
  EXPECT_EQ(m, (Map<int, std::string>{{1, "a"}, {3, "c"}}));
  m.RemoveIf([](const std::pair<int, std::string>&) { return true; });
  EXPECT_TRUE(m.empty());

  Set<int> s{1, 5};
  EXPECT_TRUE(s.Has(5));
  EXPECT_FALSE(s.Has(2));
}

TEST(Hash, Values) {
  EXPECT_EQ(Hash<int>()(7), 7u);
  // The expected value has only the low 32 bits set; a result sign-extended to 64 bits would not
  // match.
  EXPECT_EQ(Hash<int>()(-1), 0xFFFFFFFFu);
  struct Case {
    std::string text;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0x811C9DC5u},
      {"a", 0xE40C292Cu},
      {"foobar", 0xBF9CF968u},
      {"\xE9", 0xEBF38B44u},  // the byte enters sign-widened
  };
  for (const Case& c : cases) EXPECT_EQ(Hash<std::string>()(c.text), c.hash) << c.text;
  // The two zeros compare equal but differ in their sign bit, so hashing the raw bytes would break
  // the rule that equal keys have equal hashes.
  EXPECT_EQ(Hash<double>()(0.0), Hash<double>()(-0.0));

  const char* p = "x";
  EXPECT_EQ(Hash<const char*>()(p), reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(Hash<WeakPtr<WeakBase>>()(WeakPtr<WeakBase>()), 0u);
}

TEST(HashMap, KeysByAddressAndDeadWeakKeys) {
  // Two arrays have distinct addresses for sure, while two equal string literals may be merged
  // into one. The address-keyed map therefore sees two keys and the text-keyed map one.
  char first[] = "june", second[] = "june";
  HashMap<const char*, int> byAddress;
  byAddress[first] = 1;
  byAddress[second] = 2;
  EXPECT_EQ(byAddress.size(), 2u);
  EXPECT_GE(byAddress.bucket_count(), 10u);

  HashMap<std::string, int> byText;
  byText[first] = 1;
  byText[second] = 2;
  EXPECT_EQ(byText.size(), 1u);

  struct Obj : WeakBase {};
  Obj* o = new Obj;
  WeakPtr<Obj> key(o);
  // The hash comes from the remnant's address, not the object's, so it stays the same after the
  // object is deleted and the lookup below still reaches the right bucket.
  EXPECT_EQ(Hash<WeakPtr<Obj>>()(key), reinterpret_cast<uintptr_t>(key.GetRemnant().get()));
  HashMap<WeakPtr<Obj>, int> byObject;
  byObject[key] = 5;
  delete o;
  ASSERT_EQ(byObject.count(key), 1u);  // a dead key still finds its entry
  EXPECT_EQ(byObject[key], 5);
}

TEST(List, ConsWalksNewestFirstAndSharesTails) {
  List<int> empty;
  EXPECT_FALSE(empty);
  List<int> l;
  for (int i = 1; i <= 3; ++i) l = Cons(i, l);
  List<int> tail = l;
  ++tail;
  List<int> other = Cons(9, tail);
  std::string walked;
  for (List<int> it = l; it; ++it) walked += std::to_string(*it);
  for (List<int> it = other; it; ++it) walked += std::to_string(*it);
  // l walks 3, 2, 1. Advancing tail moved only that handle, to 2, 1, so putting 9 in front gives
  // 9, 2, 1 and l is unchanged.
  EXPECT_EQ(walked, "321921");
}

TEST(List, LongListFreesWithoutDeepRecursion) {
  int before = PtrBase::GetTotalCount();
  {
    List<int> l;
    // Each node holds the one before it, so a destructor that released its tail by recursion would
    // nest a million calls deep and could exhaust the stack.
    for (int i = 0; i < 1000000; ++i) l = Cons(i, l);
    List<int> keep = l;
    // keep now refers to the eleventh node. It is destroyed before l and gives up just its own
    // reference; the chain goes when l does.
    for (int i = 0; i < 10; ++i) ++keep;
  }
  EXPECT_EQ(PtrBase::GetTotalCount(), before);
}

TEST(ListDeathTest, EmptyListReadsAreFatal) {
  List<int> empty;
  EXPECT_DEATH((void)*empty, "Assertion failed: _p in ");
  EXPECT_DEATH(++empty, "Assertion failed: _p in ");
  Dev::Function<int()> none;
  EXPECT_DEATH(none(), "Assertion failed: _p in ");
}

struct Calc {
  int base = 10;
  int Add(int a, int b) { return a + b + base; }
  int Base() const { return base; }
  virtual int Kind() { return 1; }
  virtual ~Calc() = default;
};
struct SubCalc : Calc {
  int Kind() override { return 2; }
};
int Twice(int x) { return 2 * x; }

TEST(Function, HolderKindsAndSharedCopies) {
  Dev::Function<int(int)> f(&Twice);
  Dev::Function<int(int)> copy = f;
  EXPECT_EQ(copy(4), 8);
  EXPECT_EQ(copy.GetHolder(), f.GetHolder());

  SubCalc calc;
  Dev::Function<int(int, int)> bound(&calc, &Calc::Add);
  EXPECT_EQ(bound(1, 2), 13);
  // The cast makes the object pointer's type match the class of the member pointer. The call still
  // reaches the override in SubCalc.
  Dev::Function<int()> kind(static_cast<Calc*>(&calc), &Calc::Kind);
  EXPECT_EQ(kind(), 2);  // virtual dispatch
  // With no object bound, the first call argument supplies it, and the remaining ones go to the
  // member function: 1 + 1 + 10 = 12 for Add below.
  Dev::Function<int(Calc*)> unbound(&Calc::Base);
  EXPECT_EQ(unbound(&calc), 10);
  Dev::Function<int(Calc*, int, int)> unboundAdd(&Calc::Add);
  EXPECT_EQ(unboundAdd(&calc, 1, 1), 12);
}

TEST(PCQueue, HandsValuesAcrossThreadsInOrder) {
  PCQueue<int> q;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) q.Push(i);
  });
  int sum = 0, last = -1;
  bool ordered = true;
  for (int i = 0; i < 100; ++i) {
    // The producer may not have pushed yet, so Pop has to wait for a value. Starting last at -1
    // makes 0 the first value accepted as in order.
    int v = q.Pop();
    ordered = ordered && v == last + 1;
    last = v;
    sum += v;
  }
  producer.join();
  EXPECT_TRUE(ordered);
  // 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950, so no value was lost or repeated.
  EXPECT_EQ(sum, 4950);
  int v;
  EXPECT_FALSE(q.TryPop(v));
  EXPECT_EQ(q.Size(), 0u);
}

}  // namespace
