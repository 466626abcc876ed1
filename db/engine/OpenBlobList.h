#pragma once
// The open BLOBs of one cursor: the buffers holding the contents of the BLOB
// fields opened in its record buffers, each named by a handle.
//
// While a BLOB is open, the record buffer's BLOB field holds the handle in
// place of the chain's first-block number: a negative 32-bit value, the
// negated identity the list gave the buffer. The handle is never a process
// address, so it fits the field's 32-bit slot on any machine and means nothing
// outside the cursor that made it; a value of 0 or more is a stored reference.
//
// Identities run upwards from a starting point, wrap from 2^31 - 1 to 1 and
// skip identities still in use, so a handle names one buffer for that buffer's
// whole life and a freed buffer's handle names no buffer until the counter has
// gone round. Each cursor's list starts at its own random point, so handles of
// different cursors rarely meet: a handle that reaches the wrong cursor is
// then an unknown handle there rather than another BLOB.
//
// The list owns its buffers; it neither limits their number (the cursor does)
// nor touches record buffers. One thread at a time, as its cursor.

#include <cstdint>
#include <memory>
#include <vector>

#include "db/engine/BlobStorage.h"

namespace kiri {

class TOpenBlobList {
 public:
  struct TEntry {
    std::int32_t Handle = 0;
    std::unique_ptr<TBlobBuffer> Buffer;
  };

  // Identities from a random point of 1 .. 2^30.
  TOpenBlobList();
  // Identities from firstIdentity (1 .. 2^31 - 1; anything else starts at 1).
  explicit TOpenBlobList(std::int32_t firstIdentity);
  TOpenBlobList(const TOpenBlobList&) = delete;
  TOpenBlobList& operator=(const TOpenBlobList&) = delete;

  // Takes the buffer over; its handle.
  std::int32_t Add(std::unique_ptr<TBlobBuffer> buffer);
  // The buffer of that handle; nullptr for a value of 0 or more and for a
  // handle of no buffer of the list.
  TBlobBuffer* Find(std::int32_t handle) const;
  bool Contains(std::int32_t handle) const { return Find(handle) != nullptr; }
  // Frees the buffer of that handle; nothing for an unknown handle.
  void Remove(std::int32_t handle);
  // Frees every buffer (all) or the ones with the release flag.
  void Release(bool all);

  std::size_t size() const { return Entries.size(); }
  bool empty() const { return Entries.empty(); }
  // In the order the buffers were added.
  const std::vector<TEntry>& GetEntries() const { return Entries; }

 private:
  std::int32_t NextIdentity();

  std::vector<TEntry> Entries;
  std::int32_t Next;
};

}  // namespace kiri
