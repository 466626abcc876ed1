#pragma once
// The 120-byte index descriptor: one index of a table. The index file's header
// holds 33 of them (0 the primary index, 1-30 the secondary indexes, 31 "Sys
// Deleted", 32 "Sys Text"); cursors, table definitions and the remote protocol
// pass the same record around as an index definition. Little-endian.
//
// offset | size | meaning
// -------+------+------------------------------------------------------------
//    0   |  31  | name, ShortString[30]; empty for the primary index
//   31   |  2 u | key length: sum over the fields of (key size + 1), plus 4
//        |      | when not unique (the record identity suffix)
//   33   |   1  | descending: the whole index runs backwards
//   34   |   1  | case-insensitive: strings enter the keys upper-cased
//   35   |   1  | unique: keys carry no identity suffix
//   36   |   1  | compression of leaf pages: 0 none, 1 dupbyte, 2 trailbyte, 3 full
//   37   |   1  | field count, 0 to 16
//   38   |  16  | field descending flags, byte j - 1 for index field j
//   54   | 16x2 | field numbers in key order; 0 after the last
//   86   |  4 s | root page; 0 = no keys
//   90   |  4 s | free page list head; 0 = none
//   94   |   1  | restructure mark (working flag; 0 in a stored file)
//   95   |   1  | reserved
//   96   |  4 s | first text-parameter page (descriptor 32 only)
//  100   |   1  | no subtree counts in branch entries
//  101   |   1  | temporary: pages in a temporary file; never written
//  102   |  18  | reserved, zero

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "db/engine/FileBytes.h"

namespace kiri {

constexpr int kIndexDescSize = 120;
constexpr int kIdName = 0;
constexpr int kIdNameRoom = 30;
constexpr int kIdKeyLength = 31;
constexpr int kIdDescending = 33;
constexpr int kIdCaseInsensitive = 34;
constexpr int kIdUnique = 35;
constexpr int kIdCompression = 36;
constexpr int kIdFieldCount = 37;
constexpr int kIdFieldDescending = 38;
constexpr int kIdFieldNumbers = 54;
constexpr int kIdRootPage = 86;
constexpr int kIdFreeListHead = 90;
constexpr int kIdRestructureMark = 94;
constexpr int kIdReserved95 = 95;
constexpr int kIdTextParamsPage = 96;
constexpr int kIdNoSubtreeCounts = 100;
constexpr int kIdTemporary = 101;
constexpr int kIdReserved = 102;

constexpr int kMaxIndexFields = 16;

// Index numbers of a table.
constexpr std::uint8_t kPrimaryIndex = 0;
constexpr std::uint8_t kMaxSecondaryIndexes = 30;
constexpr std::uint8_t kDeletedIndex = 31;  // "Sys Deleted"
constexpr std::uint8_t kTextIndex = 32;     // "Sys Text"
constexpr std::uint8_t kIndexSlotCount = 33;
constexpr std::uint8_t kNoIndex = 255;      // record-number order

// Leaf-page compression of an index (descriptor byte 36).
enum TIndexCompression : std::uint8_t {
  icNone = 0,
  icDupByte = 1,    // leading bytes shared with the previous key left out
  icTrailByte = 2,  // trailing zero bytes left out
  icFull = 3,       // both
};

struct TIndexDesc {
  std::array<std::uint8_t, kIndexDescSize> Bytes{};

  std::string Name() const { return filebytes::GetShortString(&Bytes[kIdName], kIdNameRoom); }
  void SetName(std::string_view name) { filebytes::PutShortString(&Bytes[kIdName], kIdNameRoom, name); }
  std::uint16_t KeyLength() const { return filebytes::GetU16(&Bytes[kIdKeyLength]); }
  void SetKeyLength(std::uint16_t n) { filebytes::PutU16(&Bytes[kIdKeyLength], n); }
  bool Descending() const { return Bytes[kIdDescending] != 0; }
  bool CaseInsensitive() const { return Bytes[kIdCaseInsensitive] != 0; }
  bool Unique() const { return Bytes[kIdUnique] != 0; }
  std::uint8_t Compression() const { return Bytes[kIdCompression]; }
  std::uint8_t FieldCount() const { return Bytes[kIdFieldCount]; }
  bool FieldDescending(int j) const { return Bytes[kIdFieldDescending + j] != 0; }  // j from 0
  std::uint16_t FieldNumber(int j) const { return filebytes::GetU16(&Bytes[kIdFieldNumbers + 2 * j]); }
  void SetFieldNumber(int j, std::uint16_t n) { filebytes::PutU16(&Bytes[kIdFieldNumbers + 2 * j], n); }
  std::int32_t RootPage() const { return filebytes::GetI32(&Bytes[kIdRootPage]); }
  void SetRootPage(std::int32_t n) { filebytes::PutI32(&Bytes[kIdRootPage], n); }
  std::int32_t FreeListHead() const { return filebytes::GetI32(&Bytes[kIdFreeListHead]); }
  void SetFreeListHead(std::int32_t n) { filebytes::PutI32(&Bytes[kIdFreeListHead], n); }
  std::int32_t TextParamsPage() const { return filebytes::GetI32(&Bytes[kIdTextParamsPage]); }
  void SetTextParamsPage(std::int32_t n) { filebytes::PutI32(&Bytes[kIdTextParamsPage], n); }
  bool NoSubtreeCounts() const { return Bytes[kIdNoSubtreeCounts] != 0; }
  bool Temporary() const { return Bytes[kIdTemporary] != 0; }

  void SetFlag(int offset, bool value) { Bytes[offset] = value ? 1 : 0; }
};

}  // namespace kiri
