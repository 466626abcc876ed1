#include "db/engine/OpenBlobList.h"

#include <algorithm>
#include <limits>

#include "db/engine/EngineContext.h"

namespace kiri {

namespace {

constexpr std::int32_t kMaxIdentity = std::numeric_limits<std::int32_t>::max();
// Random starting points stay in the lower half, far from the wrap.
constexpr std::uint32_t kStartSpread = 1u << 30;

}  // namespace

TOpenBlobList::TOpenBlobList() : Next(static_cast<std::int32_t>(EngineContext().Random(kStartSpread)) + 1) {}

TOpenBlobList::TOpenBlobList(std::int32_t firstIdentity) : Next(firstIdentity >= 1 ? firstIdentity : 1) {}

std::int32_t TOpenBlobList::NextIdentity() {
  // The list never holds more than a few hundred buffers, so a free identity
  // is always found within that many steps.
  for (;;) {
    const std::int32_t identity = Next;
    Next = identity == kMaxIdentity ? 1 : identity + 1;
    if (!Find(-identity)) return identity;
  }
}

std::int32_t TOpenBlobList::Add(std::unique_ptr<TBlobBuffer> buffer) {
  const std::int32_t handle = -NextIdentity();
  Entries.push_back({handle, std::move(buffer)});
  return handle;
}

TBlobBuffer* TOpenBlobList::Find(std::int32_t handle) const {
  if (handle >= 0) return nullptr;
  for (const TEntry& entry : Entries) {
    if (entry.Handle == handle) return entry.Buffer.get();
  }
  return nullptr;
}

void TOpenBlobList::Remove(std::int32_t handle) {
  std::erase_if(Entries, [handle](const TEntry& entry) { return entry.Handle == handle; });
}

void TOpenBlobList::Release(bool all) {
  std::erase_if(Entries, [all](const TEntry& entry) { return all || entry.Buffer->ReleaseFlag; });
}

}  // namespace kiri
