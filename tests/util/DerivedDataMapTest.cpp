#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "util/DerivedDataMap.h"
#include "util/Thread.h"

namespace {

struct Source : WeakBase {};

// Derived data that records where it was released.
struct Data : PtrBase {
  Data() = default;
  explicit Data(int tag) : tag(tag) {}
  ~Data() override {
    ++released;
    releasedOn = pthread_self();
  }
  int tag = 0;
  static inline std::atomic<int> released{0};
  static inline pthread_t releasedOn{};
};

using Map = DerivedDataMap<Source, Data>;

TEST(DerivedDataMap, GetMakesOneValuePerSource) {
  Map map;
  EXPECT_EQ(map.GetSize(), 0u);
  Source a, b;
  RefPtr<Data> d = map.Get(&a);
  EXPECT_EQ(map.GetSize(), 1u);
  EXPECT_TRUE(d == map.Get(&a));
  EXPECT_TRUE(d == map.Get(WeakPtr<Source>(&a), 5));  // existing value kept
  EXPECT_EQ(map.Get(&b, 7)->tag, 7);
  EXPECT_EQ(map.GetSize(), 2u);
}

TEST(DerivedDataMap, CleanDropsDeadSourcesInOrderOfDeath) {
  Map map;
  auto a = std::make_unique<Source>(), b = std::make_unique<Source>(),
       c = std::make_unique<Source>(), never = std::make_unique<Source>();
  map.Get(a.get(), 1);
  map.Get(b.get(), 2);
  map.Get(c.get(), 3);
  map.Get(a.get());  // repeated requests add no second listener
  RefPtr<Data> kept = map.Get(b.get());

  std::vector<int> seen;
  auto record = [&](const RefPtr<Data>& d) { seen.push_back(d ? d->tag : -1); };
  map.Clean(record);  // nothing died yet
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(map.GetSize(), 3u);

  c.reset();
  a.reset();
  never.reset();  // never passed to Get: not reported
  EXPECT_EQ(map.GetSize(), 3u);  // a death alone touches no entry
  map.Clean(record);
  EXPECT_EQ(seen, (std::vector<int>{3, 1}));
  EXPECT_EQ(map.GetSize(), 1u);

  int before = Data::released;
  b.reset();
  map.Clean();  // no function: the entry just goes
  EXPECT_EQ(map.GetSize(), 0u);
  EXPECT_EQ(Data::released, before);  // the caller's reference outlives it
  EXPECT_EQ(kept->tag, 2);
}

TEST(DerivedDataMap, DataIsReleasedOnTheOwnersThread) {
  Map map;
  auto* source = new Source;
  map.Get(source);
  struct Killer : Thread {
    Source* victim;
    void Run() override { delete victim; }
  } killer;
  killer.victim = source;
  ASSERT_EQ(killer.Begin(), 0);
  killer.Join();
  EXPECT_EQ(map.GetSize(), 1u);  // kept until the owner cleans
  int before = Data::released;
  map.Clean();
  EXPECT_EQ(Data::released, before + 1);
  EXPECT_TRUE(pthread_equal(Data::releasedOn, pthread_self()));
}

TEST(DerivedDataMap, SourcesOutliveTheMap) {
  auto source = std::make_unique<Source>();
  {
    Map map;
    map.Get(source.get());
  }
  WeakPtr<Source> w(source.get());
  EXPECT_TRUE(w);
  source.reset();  // its death no longer reaches the map
  EXPECT_FALSE(w);
}

// Maps die on this thread while their sources die on another: a source must
// never tell a map that is being torn down.
TEST(DerivedDataMap, MapTeardownRacesSourceDeaths) {
  constexpr int kRounds = 100, kSources = 64;
  for (int round = 0; round < kRounds; ++round) {
    auto* map = new Map;
    struct Killer : Thread {
      std::vector<Source*> victims;
      std::atomic<bool> ready{false}, go{false};
      void Run() override {
        ready = true;
        while (!go) {}
        for (Source* s : victims) delete s;
      }
    } killer;
    for (int i = 0; i < kSources; ++i) {
      killer.victims.push_back(new Source);
      map->Get(killer.victims.back());
    }
    ASSERT_EQ(killer.Begin(), 0);
    while (!killer.ready) {}
    killer.go = true;
    // Let part of the sources die first, so some deaths land mid-teardown.
    for (int spin = 0; spin < (round % 8) * 200; ++spin) asm volatile("");
    delete map;
    killer.Join();
  }
}

TEST(DerivedDataMapDeathTest, GetWithADeadKeyIsFatal) {
  Map map;
  WeakPtr<Source> dead;
  {
    Source s;
    dead = &s;
  }
  EXPECT_DEATH(map.Get(dead), "Assertion failed");
  EXPECT_DEATH(map.Get(WeakPtr<Source>()), "Assertion failed: _r");
}

}  // namespace
