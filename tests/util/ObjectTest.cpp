/*
 * Checks reference-counted pointers, weak pointers with their deletion listeners, and a per-type
 * instance counter. Strong pointers are judged by the reference count and by a tally of live
 * objects. Weak pointers are judged by their truth value and by their identity as keys, which has
 * to outlast the object they point to. Several tests repeat these checks with threads racing, and
 * the fatal cases run in a child process so that the abort does not end the test run.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "util/ObjectCount.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

namespace {

// A plain int is enough even for the threaded test: one thread at most runs the single destructor
// there, and the value is read after the joins. Tests that read it reset it first.
int liveThings = 0;

struct Thing : PtrBase {
  Thing() { ++liveThings; }
  // Without this, the implicit copy constructor would skip the increment and the tally would go
  // negative once the copy died.
  Thing(const Thing& o) : PtrBase(o) { ++liveThings; }
  ~Thing() override { --liveThings; }
};
struct Special : Thing {};

TEST(RefPtr, DeletesAtLastReleaseAndCountsHolders) {
  liveThings = 0;
  {
    RefPtr<Thing> a(new Thing);
    EXPECT_EQ(a->GetRefCount(), 1);
    {
      RefPtr<Thing> b = a;
      RefPtr<Thing> c;
      c = b;
      EXPECT_EQ(a->GetRefCount(), 3);
      c = c;  // self-assignment keeps the object
      // Moving hands over c's reference instead of adding one, so the holders are a, b and moved:
      // still 3.
      RefPtr<Thing> moved = std::move(c);
      EXPECT_FALSE(c);
      EXPECT_EQ(a->GetRefCount(), 3);
    }
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(liveThings, 1);
    // Dropping the old reference before taking the new one would bring the count from 1 to 0 and
    // delete the very object being assigned.
    a = a.get();  // re-assigning the sole holder's own object is safe
    EXPECT_EQ(liveThings, 1);
    a = nullptr;
    EXPECT_EQ(liveThings, 0);
  }
  // An object never held is its creator's to delete.
  Thing* owned = new Thing;
  // The count starts at 0 and the first RefPtr raises it to 1, so a plain delete is correct only
  // while no RefPtr has taken the object.
  EXPECT_EQ(owned->GetRefCount(), 0);
  delete owned;
  EXPECT_EQ(liveThings, 0);
}

TEST(RefPtr, ComparesAndOrdersByAddressIncludingNull) {
  RefPtr<Thing> p1(new Thing), p2(new Thing), nil;
  EXPECT_TRUE(p1 && p2);
  EXPECT_FALSE(nil);
  EXPECT_NE(p1, p2);
  EXPECT_NE(nil, p2);
  std::set<RefPtr<Thing>> set{nil, p1, p2};
  EXPECT_EQ(set.size(), 3u);
  set.erase(p2);
  EXPECT_EQ(set.count(p2), 0u);
  EXPECT_EQ(set.count(nil), 1u);
  EXPECT_EQ(set.count(p1), 1u);

  RefPtr<Special> special(new Special);
  RefPtr<Thing> base = special;  // derived to base shares the count
  EXPECT_EQ(special->GetRefCount(), 2);
  EXPECT_TRUE(base == special);
  EXPECT_EQ(Format("%", p1), Format("%", static_cast<const void*>(p1.get())));
}

TEST(RefPtr, CopyOfObjectStartsUnreferencedAndIsCounted) {
  // Taken as a baseline because the total covers every PtrBase in the process, not just those made
  // here.
  int before = PtrBase::GetTotalCount();
  RefPtr<Thing> a(new Thing);
  {
    RefPtr<Thing> extra = a;
    // The copy must not inherit the two references of its source: if it did,
    // it would never be deleted (a leak) or be deleted while still held.
    RefPtr<Thing> copy(new Thing(*a));
    EXPECT_EQ(copy->GetRefCount(), 1);
    // Two objects, a's and the copy; extra is a second holder of the first and adds nothing to
    // this total.
    EXPECT_EQ(PtrBase::GetTotalCount(), before + 2);
    *copy = *a;  // assignment leaves the counts alone
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(a->GetRefCount(), 2);
  }
  a = nullptr;
  EXPECT_EQ(PtrBase::GetTotalCount(), before);
}

TEST(RefPtr, ConcurrentHoldersDeleteOnce) {
  liveThings = 0;
  RefPtr<Thing> shared(new Thing);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([copy = shared] {
      for (int i = 0; i < 20000; ++i) {
        RefPtr<Thing> a = copy;
        RefPtr<Thing> b = a;
      }
    });
  // The main reference goes while the workers may still be running, so the last release can fall
  // on any thread. A lost count update would show up as a leak or a second delete.
  shared = nullptr;
  for (auto& t : threads) t.join();
  EXPECT_EQ(liveThings, 0);
}

TEST(RefPtrDeathTest, NullDereferenceIsFatal) {
  RefPtr<Thing> nil;
  EXPECT_DEATH(nil->GetRefCount(), "Assertion failed: _p in ");
  EXPECT_DEATH((void)*nil, "Assertion failed: _p in ");
}

struct Watched : WeakBase {
  int value = 7;
};
struct Other : WeakBase {};

TEST(WeakPtr, TestsFalseAfterDeathAndStaysAKey) {
  Watched* a = new Watched;
  Watched* b = new Watched;
  WeakPtr<Watched> r(a), r2(a), rb(b);
  EXPECT_TRUE(r && r2);
  EXPECT_EQ(r, r2);
  EXPECT_NE(r, rb);
  EXPECT_EQ(r->value, 7);
  EXPECT_EQ(r.Get(), a);
  rb = r;
  EXPECT_EQ(rb, r);
  rb = WeakPtr<Watched>(b);
  delete a;
  EXPECT_FALSE(r);
  EXPECT_TRUE(!r2);
  EXPECT_EQ(r.Get(), nullptr);
  EXPECT_EQ(r, r2);  // still equal to its copies
  EXPECT_NE(r, rb);
  delete b;
  // Both now give nullptr from Get(), so comparing object addresses would wrongly call them equal.
  EXPECT_NE(r, rb);  // dead pointers to different objects stay different
  WeakPtr<Watched> nil;
  EXPECT_FALSE(nil);
  EXPECT_NE(nil, r);
}

TEST(WeakPtr, OrderedSetWorksWithDeadMembers) {
  Watched* objects[3] = {new Watched, new Watched, new Watched};
  WeakPtr<Watched> r1(objects[0]), r2(objects[1]), r3(objects[2]);
  // The ordering must not depend on whether an object is alive. If a member's place changed when
  // its object died, the set could no longer find or erase it.
  std::set<WeakPtr<Watched>> set{r1, r2, r3};
  ASSERT_EQ(set.size(), 3u);
  delete objects[0];
  EXPECT_FALSE(r1);
  EXPECT_EQ(set.count(r1), 1u);
  set.erase(r1);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(r1), 0u);
  delete objects[1];
  delete objects[2];
  EXPECT_EQ(set.count(r2), 1u);
  EXPECT_EQ(set.count(r3), 1u);
  EXPECT_TRUE(r1 != r2 && r2 != r3 && r1 != r3);
}

TEST(WeakPtr, Converts) {
  Watched* w = new Watched;
  WeakPtr<Watched> live(w);
  WeakPtr<WeakBase> base = live;  // up
  EXPECT_TRUE(base);
  EXPECT_EQ(base, live);
  WeakPtr<Watched> down = base;  // down, checked at run time
  EXPECT_EQ(down.Get(), w);
  WeakPtr<Other> wrong = base;  // the object is no Other
  EXPECT_FALSE(wrong);
  // A failed conversion from a live object gives a true null, not a dead pointer: it has no
  // remnant and so differs from its source.
  EXPECT_FALSE(wrong.GetRemnant());
  EXPECT_NE(wrong, base);
  EXPECT_FALSE(WeakPtr<Other>(WeakPtr<WeakBase>()).GetRemnant());
  delete w;
  // Once the object is gone its type can no longer be checked, so the conversion keeps the
  // identity and still equals base, but exposes no object even through the unchecked accessor.
  WeakPtr<Other> fromDead = base;  // dead: keeps the remnant, no object
  EXPECT_FALSE(fromDead);
  EXPECT_EQ(fromDead, base);
  EXPECT_EQ(fromDead._UncheckedObject(), nullptr);
}

TEST(WeakPtr, StaysTrueWhileTheDerivedPartIsDestroyed) {
  struct Probe : WeakBase {
    bool* seen;
    explicit Probe(bool* seen) : seen(seen) {}
    // The derived destructor body runs before the WeakBase destructor, so a weak pointer made here
    // still tests true.
    ~Probe() override { *seen = bool(WeakPtr<Probe>(this)); }
  };
  bool seen = false;
  delete new Probe(&seen);
  EXPECT_TRUE(seen);
}

struct Counted : PtrBase, WeakBase {};

TEST(WeakPtr, ComparesWithStrongPointers) {
  RefPtr<Counted> strong(new Counted);
  WeakPtr<Counted> weak(strong.get());
  EXPECT_TRUE(weak == strong);
  EXPECT_TRUE(strong == weak);
  EXPECT_FALSE(WeakPtr<Counted>() == strong);
  EXPECT_TRUE(WeakPtr<Counted>() == RefPtr<Counted>());
  RefPtr<Counted> nil;
  strong = nullptr;
  // Both sides hold no live object, yet weak keeps the identity of the deleted one, so only a weak
  // pointer that never had an object equals a null RefPtr.
  EXPECT_FALSE(weak == nil);  // dead is not null
}

struct Listener : WeakBaseListener {
  int calls = 0;
  WeakPtr<WeakBase> received;
  // Starts true so that a listener that is never called fails the check as well.
  bool aliveWhenTold = true;
  void ObjectDeleted(const WeakPtr<WeakBase>& object) override {
    ++calls;
    received = object;
    aliveWhenTold = bool(object);
  }
};

TEST(WeakBaseListener, ToldOnceWithADeadKey) {
  Listener listener, second;
  Watched* w = new Watched;
  WeakPtr<Watched> expected(w);
  // Listeners are themselves passed as weak pointers, so registering one does not keep it alive.
  // Adding the same one twice must still lead to a single call.
  w->AddWeakBaseListener(WeakPtr<WeakBaseListener>(&listener));
  w->AddWeakBaseListener(WeakPtr<WeakBaseListener>(&listener));  // held once
  w->AddWeakBaseListener(WeakPtr<WeakBaseListener>(&second));
  delete w;
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_FALSE(listener.aliveWhenTold);
  EXPECT_FALSE(listener.received);
  EXPECT_EQ(listener.received, expected);
}

TEST(WeakBaseListener, DeadListenersAreSkipped) {
  Listener* gone = new Listener;
  Listener staying;
  {
    Watched w;
    w.AddWeakBaseListener(WeakPtr<WeakBaseListener>(gone));
    w.AddWeakBaseListener(WeakPtr<WeakBaseListener>(&staying));
    // Dies before w does, so the notification at the closing brace has to pass over it and still
    // reach staying.
    delete gone;  // calling it now would touch freed memory
  }
  EXPECT_EQ(staying.calls, 1);
}

TEST(WeakBaseListener, ListenerOnObjectWithoutEarlierWeakPointer) {
  // Adding a listener straight on the object (no weak pointer made before)
  // must still give a dead key at destruction, not a fatal error.
  Listener listener;
  Watched* w = new Watched;
  w->AddWeakBaseListener(WeakPtr<WeakBaseListener>(&listener));
  delete w;
  EXPECT_EQ(listener.calls, 1);
  EXPECT_FALSE(listener.received);
}

TEST(WeakBase, CopyGetsItsOwnRemnantAndNoListeners) {
  Listener listener;
  Watched* original = new Watched;
  WeakPtr<Watched> toOriginal(original);
  original->AddWeakBaseListener(WeakPtr<WeakBaseListener>(&listener));
  // Copying must not share the remnant, or deleting the copy would turn the original's weak
  // pointers false and notify its listener.
  Watched* copy = new Watched(*original);
  WeakPtr<Watched> toCopy(copy);
  EXPECT_NE(toCopy, toOriginal);
  delete copy;
  EXPECT_EQ(listener.calls, 0);
  EXPECT_TRUE(toOriginal);  // the copy's death does not kill the original's pointers
  Watched assigned;
  WeakPtr<Watched> toAssigned(&assigned);
  assigned = *original;
  EXPECT_NE(WeakPtr<Watched>(&assigned), toOriginal);
  // Assignment copies the value but leaves the target's identity alone: pointers made before and
  // after it are equal.
  EXPECT_EQ(WeakPtr<Watched>(&assigned), toAssigned);
  delete original;
  EXPECT_EQ(listener.calls, 1);
  EXPECT_TRUE(toAssigned);
}

TEST(WeakPtr, ConcurrentFirstPointersShareOneRemnant) {
  for (int round = 0; round < 50; ++round) {
    // A new object each round has no weak pointer yet, so all four threads compete to make the
    // first one. Two remnants for one object would make the results unequal.
    Watched w;
    WeakPtr<Watched> made[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { made[t] = WeakPtr<Watched>(&w); });
    for (auto& t : threads) t.join();
    for (int t = 1; t < 4; ++t) ASSERT_EQ(made[t], made[0]);
  }
}

TEST(WeakPtr, AliveTestRacesWithDestructionCleanly) {
  Watched* w = new Watched;
  WeakPtr<Watched> weak(w);
  std::thread reader([weak] {
    // The loop only tests the pointer and never dereferences it: a true result does not keep the
    // object alive for the next statement.
    for (int i = 0; i < 100000 && weak; ++i) {
    }
  });
  delete w;
  reader.join();
  EXPECT_FALSE(weak);
}

TEST(WeakPtrDeathTest, DereferencingNullOrDeadIsFatal) {
  WeakPtr<Watched> nil;
  EXPECT_DEATH((void)nil->value, "Assertion failed: _r in ");
  EXPECT_DEATH((void)*nil, "Assertion failed: _r in ");

  Watched* w = new Watched;
  WeakPtr<Watched> dead(w);
  delete w;
  // The arrow operator prints the remnant to stdout before the assertion reaches stderr, so both
  // streams are checked. The star operator below gives the assertion alone. The "with T =" wording
  // is GCC's way of spelling a function signature.
  ChildResult r = RunInChild([&] { (void)dead->value; });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("WeakPtr<T>::operator->() const [with T = {anonymous}::Watched]: attempt "
                       "to dereference a null WeakPtr. Remnant: " +
                       Format("%", dead.GetRemnant()) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Assertion failed: _r->alive in "), std::string::npos) << r.err;
  ChildResult star = RunInChild([&] { (void)(*dead).value; });
  EXPECT_TRUE(star.Aborted());
  EXPECT_EQ(star.out.find("attempt to dereference"), std::string::npos);
  EXPECT_NE(star.err.find("Assertion failed: _r->alive in "), std::string::npos);
}

struct CountedThing {
  ObjectCount<CountedThing> count;
};

TEST(ObjectCount, IdentitiesGrowAndRestartAtZero) {
  EXPECT_EQ(ObjectCount<CountedThing>::GetCount(), 0u);
  {
    CountedThing a;
    EXPECT_EQ(ObjectCount<CountedThing>::GetCount(), 1u);
    EXPECT_EQ(a.count.GetId(), 0u);
    // Allocated on the heap so that it can die before a and c, leaving a gap in the identities.
    auto* b = new CountedThing;
    CountedThing c(a);  // a copy is a new instance
    EXPECT_EQ(b->count.GetId(), 1u);
    EXPECT_EQ(c.count.GetId(), 2u);
    delete b;
    CountedThing d;  // not reused while any instance lives
    // Identities 0, 1 and 2 were handed out and 1 has died, yet d gets 3 while the live count is
    // also 3. Numbering restarts only after the count has dropped to 0, as e shows.
    EXPECT_EQ(d.count.GetId(), 3u);
    EXPECT_EQ(ObjectCount<CountedThing>::GetCount(), 3u);
  }
  EXPECT_EQ(ObjectCount<CountedThing>::GetCount(), 0u);
  CountedThing e;
  EXPECT_EQ(e.count.GetId(), 0u);
}

}  // namespace
