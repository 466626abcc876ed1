#pragma once
// The one buffer cache of the table files: records of the data file, pages of
// each index of the index file, blocks of the BLOB file. A cache maps a buffer
// number to one buffer of type T and keeps, for every buffer it holds:
//
//   number   the key (a record, page or block number); set by the cache only
//   pins     how many holders use it now; a pinned buffer is never reused
//   dirty    it holds changes the file does not have yet; set by the buffer's
//            own setters, cleared by the file once the bytes reached the file;
//            a cached dirty buffer is also on the cache's dirty list, so that
//            a write-out finds the few changed buffers without a scan
//   recency  a doubly linked list from the most to the least recently used
//   reuse    a cached clean unpinned buffer is also on the reuse list, in the
//            order the buffers became reusable or were last touched while
//            reusable, so that finding one to reuse takes no scan past the
//            dirty and pinned ones (a result table appends thousands of dirty
//            records before its write-out)
//
// States of a buffer and the calls that move it:
//
//        Insert                 Drop / Erase (unpinned)
//   spare ------> cached -----------------------------------> spare
//                   |  Drop / Erase (pinned)        last Release
//                   +-----------------------> orphan ----------> spare
//
// Invariants:
//  1. A number is cached at most once; the recency list holds exactly the
//     cached buffers.
//  2. Insert reuses only a clean unpinned buffer: the one that has been on the
//     reuse list longest (a release, a write-out or a touch puts a buffer at the
//     list's recent end); a dirty or pinned buffer keeps its number until it is
//     written or released.
//  3. A buffer dropped while pinned (an orphan) stays valid, unchanged, until its
//     last Release; it is no longer found by its number, and nothing it holds
//     reaches the file.
//  4. Size() <= Capacity(), except that Insert raises the capacity by the growth
//     step when every buffer is pinned or dirty and the flush it was given
//     writes nothing (inside a transaction nothing may be written).
//  5. No buffer inside the read window is handed out for writing by
//     CollectDirty: a block read that is being merged would overwrite it with
//     the older bytes it read.
//  6. Every cached buffer is on exactly one of the dirty list (dirty) and the
//     reuse list (clean and unpinned), or on neither (clean and pinned);
//     ReusableCount() is the length of the reuse list.
//
// A cache belongs to one file object and is used by one thread at a time, like
// its file; it has no lock of its own.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kiri {

template <class T>
class TBufferCache;
class TCacheEntry;

// A list of buffers of one cache, linked through the buffers; a buffer is on
// at most one list at a time (invariant 6).
struct TBufferList {
  TCacheEntry* Head = nullptr;  // the oldest
  TCacheEntry* Tail = nullptr;  // the newest
  std::size_t Count = 0;
  void Append(TCacheEntry* e);
  void Remove(TCacheEntry* e);
};

// The two lists of a cache that its buffers keep up to date themselves when
// they are marked dirty or clean.
struct TCacheLists {
  TBufferList Dirty;
  TBufferList Reusable;
};

// The cache's bookkeeping inside every buffer type it holds.
class TCacheEntry {
 public:
  std::int32_t GetNumber() const { return Number; }
  bool IsDirty() const { return Dirty; }
  void MarkDirty() {
    if (Dirty) return;
    Dirty = true;
    if (Lists) {
      if (Pins == 0) Lists->Reusable.Remove(this);
      Lists->Dirty.Append(this);
    }
  }
  void MarkClean() {
    if (!Dirty) return;
    Dirty = false;
    if (Lists) {
      Lists->Dirty.Remove(this);
      if (Pins == 0) Lists->Reusable.Append(this);
    }
  }
  std::uint32_t PinCount() const { return Pins; }
  bool IsCached() const { return State == kCached; }
  bool IsOrphan() const { return State == kOrphan; }

 protected:
  TCacheEntry() = default;
  ~TCacheEntry() = default;
  TCacheEntry(const TCacheEntry&) = delete;
  TCacheEntry& operator=(const TCacheEntry&) = delete;
  // A buffer that no cache holds (a cursor's own record buffer) may be renumbered.
  void SetUncachedNumber(std::int32_t number) {
    assert(State != kCached);
    Number = number;
  }

 private:
  template <class>
  friend class TBufferCache;
  friend struct TBufferList;
  enum : std::uint8_t { kSpare, kCached, kOrphan };

  std::int32_t Number = 0;
  std::uint32_t Pins = 0;
  bool Dirty = false;
  std::uint8_t State = kSpare;
  TCacheEntry* Older = nullptr;  // towards the least recently used
  TCacheEntry* Newer = nullptr;  // towards the most recently used
  // The lists of the cache that holds the buffer (nullptr while not cached),
  // and the buffer's links on the one it is on.
  TCacheLists* Lists = nullptr;
  TCacheEntry* ListPrev = nullptr;
  TCacheEntry* ListNext = nullptr;
};

inline void TBufferList::Append(TCacheEntry* e) {
  e->ListNext = nullptr;
  e->ListPrev = Tail;
  if (Tail) {
    Tail->ListNext = e;
  } else {
    Head = e;
  }
  Tail = e;
  ++Count;
}

inline void TBufferList::Remove(TCacheEntry* e) {
  if (e->ListPrev) {
    e->ListPrev->ListNext = e->ListNext;
  } else {
    Head = e->ListNext;
  }
  if (e->ListNext) {
    e->ListNext->ListPrev = e->ListPrev;
  } else {
    Tail = e->ListPrev;
  }
  e->ListPrev = e->ListNext = nullptr;
  --Count;
}

// The cached buffers by number: open addressing with linear probing in a
// power-of-two table kept at most half full, removal by shifting the following
// entries back (no tombstones). One probe finds a buffer where a node-based map
// chases two or three pointers; the index caches of a long transaction hold
// hundreds of thousands of pages and look one up at every level of every key.
template <class T>
class TBufferIndex {
 public:
  std::size_t size() const { return Count; }
  T* Find(std::int32_t number) const {
    if (Count == 0) return nullptr;
    for (std::size_t i = Home(number);; i = (i + 1) & Mask) {
      const TSlot& slot = Slots[i];
      if (!slot.Buffer) return nullptr;
      if (slot.Number == number) return slot.Buffer.get();
    }
  }
  // `number` must not be present.
  void Insert(std::int32_t number, std::unique_ptr<T> buffer) {
    if ((Count + 1) * 2 > Slots.size()) Grow();
    std::size_t i = Home(number);
    while (Slots[i].Buffer) i = (i + 1) & Mask;
    Slots[i].Number = number;
    Slots[i].Buffer = std::move(buffer);
    ++Count;
  }
  // The buffer of `number`, out of the index; nullptr when it holds none.
  std::unique_ptr<T> Take(std::int32_t number) {
    if (Count == 0) return nullptr;
    std::size_t i = Home(number);
    while (Slots[i].Number != number) {
      if (!Slots[i].Buffer) return nullptr;
      i = (i + 1) & Mask;
    }
    if (!Slots[i].Buffer) return nullptr;
    std::unique_ptr<T> taken = std::move(Slots[i].Buffer);
    --Count;
    // Shift back every following entry of the run whose home does not lie
    // cyclically in (i, j], so that no search stops early at the hole.
    for (std::size_t j = (i + 1) & Mask; Slots[j].Buffer; j = (j + 1) & Mask) {
      const std::size_t home = Home(Slots[j].Number);
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      Slots[i].Number = Slots[j].Number;
      Slots[i].Buffer = std::move(Slots[j].Buffer);
      i = j;
    }
    return taken;
  }
  template <class TFn>
  void ForEach(TFn&& fn) const {
    for (const TSlot& slot : Slots)
      if (slot.Buffer) fn(*slot.Buffer);
  }
  void Clear() {
    Slots.clear();
    Count = 0;
    Mask = 0;
    Shift = 64;
  }
  void Swap(TBufferIndex& other) noexcept {
    using std::swap;
    swap(Slots, other.Slots);
    swap(Count, other.Count);
    swap(Mask, other.Mask);
    swap(Shift, other.Shift);
  }

 private:
  struct TSlot {
    std::int32_t Number = 0;
    std::unique_ptr<T> Buffer;  // nullptr: the slot is free
  };
  std::size_t Home(std::int32_t number) const {
    // Fibonacci hashing: consecutive numbers spread over the whole table.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) *
                                     0x9E3779B97F4A7C15ull) >>
                                    Shift);
  }
  void Grow() {
    std::vector<TSlot> old = std::move(Slots);
    const std::size_t size = old.empty() ? 16 : old.size() * 2;
    Slots = std::vector<TSlot>(size);
    Mask = size - 1;
    Shift = 64;
    for (std::size_t n = size; n > 1; n >>= 1) --Shift;
    Count = 0;
    for (TSlot& slot : old)
      if (slot.Buffer) Insert(slot.Number, std::move(slot.Buffer));
  }

  std::vector<TSlot> Slots;
  std::size_t Count = 0;
  std::size_t Mask = 0;
  unsigned Shift = 64;
};

template <class T>
class TBufferCache {
 public:
  using TMaker = std::function<std::unique_ptr<T>()>;

  // `make` gives a new buffer when no spare is left; at most `spareLimit` spares are kept.
  TBufferCache(TMaker make, std::size_t spareLimit, std::size_t growth)
      : Make(std::move(make)), SpareLimit(spareLimit), Growth(growth) {}
  ~TBufferCache() { Clear(); }
  TBufferCache(TBufferCache&& other) noexcept { Swap(other); }
  TBufferCache& operator=(TBufferCache&& other) noexcept {
    Swap(other);
    return *this;
  }
  TBufferCache(const TBufferCache&) = delete;
  TBufferCache& operator=(const TBufferCache&) = delete;

  // --- Size ---
  std::size_t Size() const { return Entries.size(); }
  std::size_t Capacity() const { return CapacityLimit; }
  void SetCapacity(std::size_t capacity) { CapacityLimit = capacity; }
  std::size_t SpareCount() const { return Spares.size(); }
  std::size_t OrphanCount() const { return Orphans.size(); }

  // --- Finding ---
  // The cached buffer of that number without pinning it or changing its recency; nullptr when none.
  T* Find(std::int32_t number) const {
    return Entries.Find(number);
  }
  // The cached buffer of that number, pinned and made the most recently used; nullptr when none.
  T* Lookup(std::int32_t number) {
    T* buffer = Find(number);
    if (buffer) {
      MoveToNewest(buffer);
      Pin(buffer);
    }
    return buffer;
  }
  void Pin(T* buffer) {
    if (buffer->Pins++ == 0 && buffer->State == TCacheEntry::kCached && !buffer->Dirty)
      Lists.Reusable.Remove(buffer);
  }
  void Touch(T* buffer) {
    if (buffer->State == TCacheEntry::kCached) MoveToNewest(buffer);
  }
  // Gives back one pin; nullptr is ignored. An orphan becomes a spare at its last release.
  void Release(T* buffer) {
    if (!buffer || buffer->Pins == 0) return;
    if (--buffer->Pins != 0) return;
    if (buffer->State == TCacheEntry::kCached) {
      if (!buffer->Dirty) Lists.Reusable.Append(buffer);
      return;
    }
    if (buffer->State != TCacheEntry::kOrphan) return;
    auto it = std::find_if(Orphans.begin(), Orphans.end(),
                           [buffer](const std::unique_ptr<T>& o) { return o.get() == buffer; });
    if (it == Orphans.end()) return;
    std::unique_ptr<T> owned = std::move(*it);
    Orphans.erase(it);
    KeepSpare(std::move(owned));
  }

  // --- Adding ---
  // A clean, unpinned buffer cached under `number` (not cached before) as the
  // most recently used one: a spare, a new buffer, or, when the cache is full,
  // the clean unpinned buffer longest on the reuse list. When the cache is full and no
  // buffer can be reused, `flush` (which writes dirty unpinned buffers and
  // answers whether it wrote any) runs once and the search is repeated; when
  // that finds nothing either the capacity grows. The caller resets the
  // buffer's contents for its new number.
  template <class TFlush>
  T* Insert(std::int32_t number, TFlush&& flush) {
    assert(!Find(number));
    if (Entries.size() >= CapacityLimit) {
      T* victim = FindVictim();
      if (!victim && flush()) victim = FindVictim();
      if (victim) {
        // The victim's buffer serves the new number.
        std::unique_ptr<T> owned = Entries.Take(victim->Number);
        assert(owned.get() == victim);
        Unlink(victim);
        // A victim is clean and unpinned; Cache puts it back on the reuse list.
        Lists.Reusable.Remove(victim);
        Cache(victim, number);
        Entries.Insert(number, std::move(owned));
        return victim;
      }
      CapacityLimit += Growth;
    }
    std::unique_ptr<T> buffer = TakeSpare();
    T* raw = buffer.get();
    Cache(raw, number);
    Entries.Insert(number, std::move(buffer));
    return raw;
  }
  T* Insert(std::int32_t number) {
    return Insert(number, [] { return false; });
  }

  // --- Removing ---
  // Takes the buffer out of the cache: to the spares, or, while pinned, to the orphans.
  void Erase(T* buffer) {
    if (!buffer || buffer->State != TCacheEntry::kCached) return;
    std::unique_ptr<T> owned = Detach(buffer);
    if (owned->Pins > 0) {
      owned->State = TCacheEntry::kOrphan;
      Orphans.push_back(std::move(owned));
    } else {
      KeepSpare(std::move(owned));
    }
  }
  // Every cached buffer out of the cache, changes and all (see Erase).
  void DropAll() {
    while (Newest) Erase(static_cast<T*>(Newest));
  }
  // Removes the clean unpinned buffer longest on the reuse list, after `flush`
  // when none is; false when none can be removed.
  template <class TFlush>
  bool EvictOne(TFlush&& flush) {
    T* victim = FindVictim();
    if (!victim && flush()) victim = FindVictim();
    if (!victim) return false;
    Erase(victim);
    return true;
  }
  // Evicts down to `budget` buffers as far as it can; the capacity becomes the
  // larger of the size and the budget.
  template <class TFlush>
  void Trim(std::size_t budget, TFlush&& flush) {
    while (Entries.size() > budget && EvictOne(flush)) {
    }
    CapacityLimit = std::max(Entries.size(), budget);
  }
  // A spare buffer (or a new one) for a holder outside the cache, such as a
  // cursor's own record buffer; its contents are as they were left.
  std::unique_ptr<T> TakeSpare() {
    if (Spares.empty()) return Make();
    std::unique_ptr<T> buffer = std::move(Spares.back());
    Spares.pop_back();
    return buffer;
  }
  // Keeps an uncached buffer as a spare, or frees it when enough are kept; nil ignored.
  void KeepSpare(std::unique_ptr<T> buffer) {
    if (!buffer) return;
    assert(buffer->State != TCacheEntry::kCached);
    buffer->State = TCacheEntry::kSpare;
    buffer->Pins = 0;
    if (Spares.size() < SpareLimit) Spares.push_back(std::move(buffer));
  }
  // Frees the spares (a buffer size changed).
  void ClearSpares() { Spares.clear(); }
  // Frees everything, orphans included: only when no holder is left.
  void Clear() {
    Entries.Clear();
    Orphans.clear();
    Spares.clear();
    Newest = Oldest = nullptr;
    Lists = TCacheLists{};
  }

  // --- Writing ---
  // The read window: buffers numbered first .. first + count - 1 are being
  // loaded from one block read; CollectDirty leaves them out. count 0 clears it.
  void SetReadWindow(std::int32_t first, std::int32_t count) {
    WindowFirst = first;
    WindowCount = count;
  }
  bool InReadWindow(std::int32_t number) const {
    return WindowCount > 0 && number >= WindowFirst && number - WindowFirst < WindowCount;
  }
  // The dirty unpinned cached buffers outside the read window, ascending by number.
  void CollectDirty(std::vector<T*>& out) const {
    out.clear();
    for (TCacheEntry* e = Lists.Dirty.Head; e; e = e->ListNext) {
      if (e->Pins == 0 && !InReadWindow(e->Number)) out.push_back(static_cast<T*>(e));
    }
    std::sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->Number < b->Number; });
  }
  bool HasDirty() const { return Lists.Dirty.Count > 0; }
  std::size_t DirtyCount() const { return Lists.Dirty.Count; }
  std::size_t ReusableCount() const { return Lists.Reusable.Count; }

  // Every buffer the cache owns, cached or orphaned, in no particular order.
  template <class TFn>
  void ForEach(TFn&& fn) {
    Entries.ForEach(fn);
    for (auto& orphan : Orphans) fn(*orphan);
  }
  // The cached buffers from the most to the least recently used.
  template <class TFn>
  void ForEachByRecency(TFn&& fn) const {
    for (TCacheEntry* e = Newest; e; e = e->Older) fn(*static_cast<T*>(e));
  }

  void Swap(TBufferCache& other) noexcept {
    using std::swap;
    swap(Make, other.Make);
    swap(SpareLimit, other.SpareLimit);
    swap(Growth, other.Growth);
    swap(CapacityLimit, other.CapacityLimit);
    Entries.Swap(other.Entries);
    swap(Orphans, other.Orphans);
    swap(Spares, other.Spares);
    swap(Newest, other.Newest);
    swap(Oldest, other.Oldest);
    swap(WindowFirst, other.WindowFirst);
    swap(WindowCount, other.WindowCount);
    swap(Lists, other.Lists);
    // The buffers point at the lists of the cache that holds them.
    Entries.ForEach([this](T& buffer) { buffer.Lists = &Lists; });
    other.Entries.ForEach([&other](T& buffer) { buffer.Lists = &other.Lists; });
  }

 private:
  // Makes the buffer the most recently used one, clean and unpinned, under
  // the number (its map entry is the caller's).
  void Cache(T* raw, std::int32_t number) {
    raw->Number = number;
    raw->Dirty = false;
    raw->Lists = &Lists;
    raw->Pins = 0;
    raw->State = TCacheEntry::kCached;
    Lists.Reusable.Append(raw);
    LinkNewest(raw);
  }
  T* FindVictim() const { return static_cast<T*>(Lists.Reusable.Head); }
  std::unique_ptr<T> Detach(T* buffer) {
    assert(Entries.Find(buffer->Number) == buffer);
    std::unique_ptr<T> owned = Entries.Take(buffer->Number);
    Unlink(buffer);
    if (owned->Dirty) {
      Lists.Dirty.Remove(owned.get());
    } else if (owned->Pins == 0) {
      Lists.Reusable.Remove(owned.get());
    }
    owned->Lists = nullptr;
    owned->State = TCacheEntry::kSpare;
    return owned;
  }
  void LinkNewest(TCacheEntry* e) {
    e->Newer = nullptr;
    e->Older = Newest;
    if (Newest) Newest->Newer = e;
    Newest = e;
    if (!Oldest) Oldest = e;
  }
  void Unlink(TCacheEntry* e) {
    if (e->Newer) {
      e->Newer->Older = e->Older;
    } else {
      Newest = e->Older;
    }
    if (e->Older) {
      e->Older->Newer = e->Newer;
    } else {
      Oldest = e->Newer;
    }
    e->Older = e->Newer = nullptr;
  }
  void MoveToNewest(TCacheEntry* e) {
    if (!e->Dirty && e->Pins == 0 && Lists.Reusable.Tail != e) {
      Lists.Reusable.Remove(e);
      Lists.Reusable.Append(e);
    }
    if (Newest == e) return;
    Unlink(e);
    LinkNewest(e);
  }

  TMaker Make;
  std::size_t SpareLimit = 0;
  std::size_t Growth = 1;
  std::size_t CapacityLimit = 0;
  TBufferIndex<T> Entries;
  std::vector<std::unique_ptr<T>> Orphans;
  std::vector<std::unique_ptr<T>> Spares;
  TCacheEntry* Newest = nullptr;
  TCacheEntry* Oldest = nullptr;
  TCacheLists Lists;
  std::int32_t WindowFirst = 0;
  std::int32_t WindowCount = 0;
};

// Releases a pinned buffer of a cache when it leaves scope.
template <class T>
class TBufferPin {
 public:
  TBufferPin(TBufferCache<T>& cache, T* buffer) : Cache(&cache), Buffer(buffer) {}
  ~TBufferPin() { Cache->Release(Buffer); }
  TBufferPin(const TBufferPin&) = delete;
  TBufferPin& operator=(const TBufferPin&) = delete;
  T* Get() const { return Buffer; }
  T* operator->() const { return Buffer; }
  T* Take() { return std::exchange(Buffer, nullptr); }
  void Reset(T* buffer) { Cache->Release(std::exchange(Buffer, buffer)); }

 private:
  TBufferCache<T>* Cache;
  T* Buffer;
};

}  // namespace kiri
