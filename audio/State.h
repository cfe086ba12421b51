// Per-voice state.
//
// Data that differs from voice to voice lives in AudioState<T> objects. Which
// entry a piece of code sees is decided by the calling thread's current voice
// key, a position in one process-wide tree of AudioStateKey records. Code
// enters a voice with AudioStateBase::PushVoice and leaves it with PopVoice.
//
// Threads. The key tree and every AudioState may be reached by the audio
// thread and by the editing side at the same moment:
//   - Lookups (child keys, entries) take no lock and never allocate: both
//     maps are insert-only open-addressed tables whose slots are published
//     with release stores, so a reader either misses a slot or sees it whole.
//   - Inserting (the first push of a voice path, the first writable access of
//     an entry) takes the map's own short lock, so two threads creating the
//     same child key or entry get the same object.
//   - Keys and entries are never freed while their map lives. Clearing an
//     AudioState marks its entries stale instead of freeing them (a stale
//     entry reads as absent and is reused from the prototype by the next
//     writable access), so after a voice's first block neither PushVoice nor
//     Get allocates.
// What the maps do not arbitrate is the value inside an entry: a T written by
// the audio thread and read elsewhere must be safe for that itself (ports
// publish the values the editor reads as atomics, see AudioOutput).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "util/Array.h"
#include "util/Error.h"
#include "util/Thread.h"

typedef int32_t AudioVoice;

namespace audio_state_detail {

inline size_t MixHash(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return size_t(x);
}

// An insert-only hash table of owned entries, keyed by Entry::TableKey(). Find is
// lock-free; FindOrInsert serialises writers with a mutex. Growing publishes a
// new slot array; the old ones are kept until the table dies, so a reader
// still probing an old array stays safe (the kept arrays together are smaller
// than the newest one).
// The first slot array is made by the first insert: most tables of a large
// patch (a port's fade buffers, say) never get an entry, and an empty one
// costs no storage beyond the table itself.
template <typename Key, typename Entry>
class InsertOnlyTable {
public:
  explicit InsertOnlyTable(size_t capacityHint) {
    size_t cap = 8;
    while (cap < capacityHint * 2) cap *= 2;
    _firstCapacity = cap;
  }
  ~InsertOnlyTable() {
    Slots* s = _table.load(std::memory_order_relaxed);
    if (!s) return;
    for (size_t i = 0; i < s->capacity; i++) delete s->slots[i].load(std::memory_order_relaxed);
    while (s) {
      Slots* older = s->older;
      FreeSlots(s);
      s = older;
    }
  }
  InsertOnlyTable(const InsertOnlyTable&) = delete;
  InsertOnlyTable& operator=(const InsertOnlyTable&) = delete;

  Entry* Find(Key key) const {
    const Slots* s = _table.load(std::memory_order_acquire);
    if (!s) return nullptr;
    size_t mask = s->capacity - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      Entry* e = s->slots[i].load(std::memory_order_acquire);
      if (!e) return nullptr;
      if (e->TableKey() == key) return e;
    }
  }

  // The entry of `key`, made with make() when there is none yet; an entry
  // that exists is handed to found() first. Both run under the writers' lock.
  template <typename Make, typename Found>
  Entry* FindOrInsert(Key key, Make&& make, Found&& found) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (Entry* e = Find(key)) {
      found(e);
      return e;
    }
    Slots* s = _table.load(std::memory_order_relaxed);
    if (!s) {
      s = NewSlots(_firstCapacity, nullptr);
      _table.store(s, std::memory_order_release);
    }
    if ((_count + 1) * 2 > s->capacity) s = Grow(s);
    Entry* e = make();
    Place(s, e);
    _count++;
    return e;
  }

  // Calls f(entry) for every entry (writers only, or with no writer running).
  template <typename F>
  void ForEach(F&& f) const {
    const Slots* s = _table.load(std::memory_order_acquire);
    if (!s) return;
    for (size_t i = 0; i < s->capacity; i++)
      if (Entry* e = s->slots[i].load(std::memory_order_acquire)) f(*e);
  }

  size_t Count() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _count;
  }

private:
  struct Slots {
    size_t capacity;
    Slots* older;
    std::atomic<Entry*>* slots;
  };

  static size_t Hash(Key key) {
    if constexpr (std::is_pointer_v<Key>)
      return MixHash(uint64_t(reinterpret_cast<uintptr_t>(key)));
    else
      return MixHash(uint64_t(int64_t(key)));
  }
  static Slots* NewSlots(size_t capacity, Slots* older) {
    Slots* s = new Slots{capacity, older, new std::atomic<Entry*>[capacity]};
    for (size_t i = 0; i < capacity; i++) s->slots[i].store(nullptr, std::memory_order_relaxed);
    return s;
  }
  static void FreeSlots(Slots* s) {
    delete[] s->slots;
    delete s;
  }
  static void Place(Slots* s, Entry* e) {
    size_t mask = s->capacity - 1;
    size_t i = Hash(e->TableKey()) & mask;
    while (s->slots[i].load(std::memory_order_relaxed)) i = (i + 1) & mask;
    s->slots[i].store(e, std::memory_order_release);
  }
  Slots* Grow(Slots* old) {
    Slots* s = NewSlots(old->capacity * 2, old);
    for (size_t i = 0; i < old->capacity; i++)
      if (Entry* e = old->slots[i].load(std::memory_order_relaxed)) Place(s, e);
    _table.store(s, std::memory_order_release);
    return s;
  }

  std::atomic<Slots*> _table{nullptr};  // null until the first insert
  mutable std::mutex _mutex;
  size_t _count = 0;
  size_t _firstCapacity = 8;
};

}  // namespace audio_state_detail

// One node of the voice-key tree. A child is made the first time its voice is
// pushed under its parent and is never removed or freed, so the same voices
// pushed from the root reach the same key object on every thread.
struct AudioStateKey {
  AudioStateKey(AudioStateKey* parent, AudioVoice voice)
      : parent(parent), children(10), voice(voice) {}

  AudioStateKey* const parent;  // null only at the root
  audio_state_detail::InsertOnlyTable<AudioVoice, AudioStateKey> children;
  const AudioVoice voice;  // the voice this key was entered under (0 at the root)

  AudioVoice TableKey() const { return voice; }

  // The child for `voice`, made when missing.
  AudioStateKey* Child(AudioVoice voice) {
    if (voice >= 0 && voice < kDirectChildren)
      if (AudioStateKey* child = directChildren[voice].load(std::memory_order_acquire)) return child;
    return _FindOrMakeChild(voice);
  }
  AudioStateKey* _FindOrMakeChild(AudioVoice voice);
  // Number of parents above this key (0 at the root).
  int Depth() const;

  // The children of the first voices, once looked up, by index: entering a
  // voice happens for every node and voice of every block.
  static constexpr AudioVoice kDirectChildren = 32;
  std::atomic<AudioStateKey*> directChildren[kDirectChildren] = {};
};


namespace audio_state_detail {
// The calling thread's current key. Read for every per-voice lookup, so it is
// a plain thread-local in the library's static block.
struct ThreadKey {
  AudioStateKey* key = nullptr;
  bool started = false;
};
extern constinit thread_local ThreadKey tThreadKey __attribute__((tls_model("initial-exec")));
// A thread's first use: it starts at the root.
AudioStateKey*& StartThreadKey();
inline AudioStateKey*& CurrentKeyRef() {
  ThreadKey& t = tThreadKey;
  return t.started ? t.key : StartThreadKey();
}
}  // namespace audio_state_detail

class AudioStateBase {
public:
  // Enters `voice` below the calling thread's current key.
  static void PushVoice(AudioVoice voice) {
    AudioStateKey*& key = audio_state_detail::CurrentKeyRef();
    VB_ASSERT(key);
    key = key->Child(voice);
  }
  // Returns to the parent of the calling thread's current key. Popping at the
  // root leaves the thread with no current key.
  static void PopVoice() {
    AudioStateKey*& key = audio_state_detail::CurrentKeyRef();
    VB_ASSERT(key);
    key = key->parent;
  }

  // The calling thread's current key (the root on a thread's first use;
  // null after popping past the root).
  static AudioStateKey* GetCurrentKey() { return audio_state_detail::CurrentKeyRef(); }
  // Moves the calling thread to `key` (a key received from another thread).
  static void SetCurrentKey(AudioStateKey* key) { audio_state_detail::CurrentKeyRef() = key; }
  // The root of the tree, made on first use and never freed.
  static AudioStateKey* GetRootKey();
};

// Enters a voice for a scope and leaves it again, also on an exception.
class AudioVoiceScope {
public:
  explicit AudioVoiceScope(AudioVoice voice) { AudioStateBase::PushVoice(voice); }
  ~AudioVoiceScope() { AudioStateBase::PopVoice(); }
  AudioVoiceScope(const AudioVoiceScope&) = delete;
  AudioVoiceScope& operator=(const AudioVoiceScope&) = delete;
};

// Copies `from` into an existing entry. Types whose storage can be reused
// (Array) overload this so that a stale entry is refilled without allocating
// when its capacity suffices.
template <typename T>
inline void AudioStateAssign(T& to, const T& from) {
  to = from;
}

// Makes a new entry's value from the prototype. An Array entry gets the
// prototype's capacity, not only its size: storage reserved ahead for longer
// blocks (AudioBus::Reserve) holds for voices made later too.
template <typename T>
inline T AudioStateCopy(const T& from) {
  return from;
}
template <typename U>
inline Array<U> AudioStateCopy(const Array<U>& from) {
  Array<U> to;
  to.reserve(from.capacity());
  to.assign(from.begin(), from.end());
  return to;
}

// The per-voice value of type T: a map from keys to T plus a prototype.
template <typename T>
class AudioState {
public:
  explicit AudioState(const T& prototype = T()) : _entries(4), _prototype(prototype) {}
  AudioState(const AudioState& other) : _entries(4), _prototype(other._prototype) {
    CopyEntriesFrom(other);
  }
  // Replaces the whole map: this one keeps its storage, drops every entry
  // and takes the other's prototype and entries.
  AudioState& operator=(const AudioState& other) {
    if (this != &other) {
      Reset(other._prototype);
      CopyEntriesFrom(other);
    }
    return *this;
  }

  // The writable entry of the calling thread's current key. A key with no
  // entry starts from a copy of the prototype, never from its parent's value.
  T& Get() { return (*this)[AudioStateBase::GetCurrentKey()]; }

  // The value visible at the current key: the entry of the nearest key on
  // the way up to the root, else the prototype. Inserts nothing.
  const T& Get() const {
    for (AudioStateKey* key = AudioStateBase::GetCurrentKey(); key; key = key->parent)
      if (const Entry* e = Live(key)) return e->value;
    return _prototype;
  }

  // Stores `value` as the current key's entry (a new entry is
  // default-constructed before the assignment).
  void Set(const T& value) {
    AudioStateKey* key = AudioStateBase::GetCurrentKey();
    Entry* e = Live(key);
    if (!e) e = Revive(key, false);
    e->value = value;
  }

  // The writable entry of an explicit key (one received from another thread).
  T& operator[](AudioStateKey* key) {
    if (Entry* e = Live(key)) return e->value;
    return Revive(key, true)->value;
  }

  // The entry of the nearest key from `key` up to the root, or null when
  // none has one (the read-only Get then gives the prototype).
  const T* FindNearest(AudioStateKey* key) const {
    for (; key; key = key->parent)
      if (const Entry* e = Live(key)) return &e->value;
    return nullptr;
  }

  // The entry of exactly this key, or null.
  const T* Find(AudioStateKey* key) const {
    const Entry* e = Live(key);
    return e ? &e->value : nullptr;
  }
  bool Has(AudioStateKey* key) const { return Live(key) != nullptr; }

  // Drops every entry. Storage is kept for reuse by the same keys.
  void Clear() { _generation.fetch_add(1, std::memory_order_acq_rel); }
  // Drops every entry and takes a new prototype.
  void Reset(const T& prototype) {
    Clear();
    AudioStateAssign(_prototype, prototype);
  }
  // Drops every entry and lets f change the prototype in place (keeping its
  // storage).
  template <typename F>
  void ResetWith(F&& f) {
    Clear();
    f(_prototype);
  }
  const T& GetPrototype() const { return _prototype; }

  // Calls f(value) for the prototype and every entry, live or stale, so
  // that all of them can change their storage (reserve room ahead). Editing
  // side, only while no other thread uses this state.
  template <typename F>
  void ForEachStorage(F&& f) {
    f(_prototype);
    _entries.ForEach([&](Entry& e) { f(e.value); });
  }

  // Number of live entries (walks the table; for tests and diagnostics).
  size_t Count() const {
    size_t n = 0;
    uint32_t g = _generation.load(std::memory_order_acquire);
    _entries.ForEach([&](const Entry& e) {
      if (e.generation.load(std::memory_order_acquire) == g) n++;
    });
    return n;
  }

  // Calls f(key, value) for every live entry.
  template <typename F>
  void ForEach(F&& f) {
    uint32_t g = _generation.load(std::memory_order_acquire);
    _entries.ForEach([&](Entry& e) {
      if (e.generation.load(std::memory_order_acquire) == g) f(e.key, e.value);
    });
  }

private:
  struct Entry {
    Entry(AudioStateKey* key, const T& value) : key(key), value(AudioStateCopy(value)) {}
    explicit Entry(AudioStateKey* key) : key(key), value() {}
    AudioStateKey* TableKey() const { return key; }
    AudioStateKey* const key;
    std::atomic<uint32_t> generation{0};
    T value;
  };

  const Entry* Live(AudioStateKey* key) const {
    const Entry* e = _entries.Find(key);
    if (e && e->generation.load(std::memory_order_acquire) ==
                 _generation.load(std::memory_order_acquire))
      return e;
    return nullptr;
  }
  Entry* Live(AudioStateKey* key) {
    return const_cast<Entry*>(static_cast<const AudioState*>(this)->Live(key));
  }

  // Makes `key`'s entry live: a new one, or a stale one refilled. An entry
  // another thread made live meanwhile is returned as it is.
  Entry* Revive(AudioStateKey* key, bool fromPrototype) {
    VB_ASSERT(key);
    uint32_t g = _generation.load(std::memory_order_acquire);
    return _entries.FindOrInsert(
        key,
        [&] {
          Entry* e = fromPrototype ? new Entry(key, _prototype) : new Entry(key);
          e->generation.store(g, std::memory_order_relaxed);
          return e;
        },
        [&](Entry* e) {
          if (e->generation.load(std::memory_order_relaxed) == g) return;
          if (fromPrototype) AudioStateAssign(e->value, _prototype);
          else e->value = T();
          e->generation.store(g, std::memory_order_release);
        });
  }

  void CopyEntriesFrom(const AudioState& other) {
    uint32_t g = other._generation.load(std::memory_order_acquire);
    other._entries.ForEach([&](const Entry& e) {
      if (e.generation.load(std::memory_order_acquire) == g) (*this)[e.key] = e.value;
    });
  }

  audio_state_detail::InsertOnlyTable<AudioStateKey*, Entry> _entries;
  T _prototype;
  // Entries whose generation differs from this one are stale. Starts at 1 so
  // that a freshly made entry (generation 0) is never mistaken for a live one.
  std::atomic<uint32_t> _generation{1};
};

// Runs the write, read and voice-entry rules on an AudioState<int>; fatal on
// the first broken rule.
void testAudioState();
