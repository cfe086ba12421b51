// Self-check of the lock-free ring.
#include "util/LightPipe.h"

#include <sched.h>

#include "util/Error.h"
#include "util/TestRegistry.h"
#include "util/Thread.h"

namespace {

template <typename T>
void CheckOneThread() {
  LightPipe<T> fifo(1024);
  T j;
  for (int i = 0; i < 10; ++i) {
    fifo.Push(T(i));
    VB_ASSERT(fifo.Pop(&j));
    VB_ASSERT_EQ(j, T(i));
  }
  VB_ASSERT(not fifo.Pop(&j));
  for (int i = 0; i < 10; ++i) fifo.Push(T(i));
  for (int i = 0; i < 10; ++i) {
    VB_ASSERT(fifo.Pop(&j));
    VB_ASSERT_EQ(j, T(i));
  }
}

constexpr int kCount = 100000;

// The two sides spin while the ring is full or empty, giving the processor
// away on each miss so the other side can run on a busy machine.
class Producer : public Thread {
public:
  explicit Producer(LightPipe<int>* fifo) : _fifo(fifo) {}
  void Run() override {
    for (int i = 0; i < kCount; ++i)
      while (!_fifo->Push(i)) sched_yield();
  }

private:
  LightPipe<int>* _fifo;
};

class Consumer : public Thread {
public:
  explicit Consumer(LightPipe<int>* fifo) : _fifo(fifo) {}
  void Run() override {
    int j;
    for (int k = 0; k < kCount; ++k) {
      while (!_fifo->Pop(&j)) sched_yield();
      VB_ASSERT_EQ(j, k);
    }
  }

private:
  LightPipe<int>* _fifo;
};

void CheckTwoThreads() {
  auto* fifo = new LightPipe<int>(1024);
  Producer producer(fifo);
  Consumer consumer(fifo);
  producer.Begin();
  consumer.Begin();
  producer.Join();
  consumer.Join();
  delete fifo;
}

void testLightPipe() {
  VB_TRACE();
  CheckOneThread<int>();
  CheckOneThread<double>();
  for (int round = 0; round < 100; ++round)
    for (int run = 0; run < 3; ++run) CheckTwoThreads();
}

TestRegistration lightPipeRegistration("testLightPipe", testLightPipe);

}  // namespace
