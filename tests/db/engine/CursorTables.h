#pragma once
// Tables for the cursor tests and for the helper program that opens the same
// files from a second process (tests/helpers/kiri_cursor_user.cpp). No test
// framework here.
//
// A definition is written as field and index specs; the offsets, stored sizes
// and key lengths follow as the table files lay them out. Records are built and
// read through a cursor's field operations.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"

namespace kiri::cursortest {

struct TFieldSpec {
  std::string Name;
  TEngineFieldType Type = eftInteger;
  TEngineFieldSubType SubType = estNone;
  std::uint8_t Size = 0;
};

struct TIndexSpec {
  std::string Name;                  // empty for the primary index
  std::vector<std::uint16_t> Fields;  // field numbers in key order
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
  std::uint8_t Compression = icNone;
};

inline std::vector<TFieldDesc> MakeFields(const std::vector<TFieldSpec>& specs) {
  std::vector<TFieldDesc> fields;
  std::uint16_t offset = kRecordPrefixSize;
  for (const TFieldSpec& spec : specs) {
    TFieldDesc f;
    f.SetFieldNumber(static_cast<std::uint16_t>(fields.size() + 1));
    f.SetName(spec.Name);
    f.SetType(spec.Type, spec.SubType, spec.Size);
    if (f.IsAutoInc()) {
      f.SetOffset(kRecAutoInc);
    } else {
      f.SetOffset(offset);
      offset = static_cast<std::uint16_t>(offset + f.StoredSize() + 1);
    }
    fields.push_back(f);
  }
  return fields;
}

inline TIndexDesc MakeIndex(const TIndexSpec& spec, const std::vector<TFieldDesc>& fields) {
  TIndexDesc d;
  d.SetName(spec.Name);
  int length = 0;
  for (std::size_t j = 0; j < spec.Fields.size(); ++j) {
    d.SetFieldNumber(static_cast<int>(j), spec.Fields[j]);
    length += GetKeySize(fields[spec.Fields[j] - 1u].TypeDesc()) + 1;
  }
  if (!spec.Unique && length > 0) length += kIdentitySuffixSize;
  d.SetKeyLength(static_cast<std::uint16_t>(length));
  d.Bytes[kIdFieldCount] = static_cast<std::uint8_t>(spec.Fields.size());
  d.SetFlag(kIdUnique, spec.Unique);
  d.SetFlag(kIdDescending, spec.Descending);
  d.SetFlag(kIdCaseInsensitive, spec.CaseInsensitive);
  d.Bytes[kIdCompression] = spec.Compression;
  return d;
}

inline TIndexDesc TextIndexDesc() {
  TIndexDesc d;
  d.SetName("Sys Text");
  d.SetKeyLength(kTextKeyLength);
  d.Bytes[kIdCompression] = icFull;
  return d;
}

// Fields and indexes as the table files take them; the primary index has no
// fields when the table keeps record-number order.
inline TTableFilesDefinition MakeDefinition(const std::vector<TFieldSpec>& fieldSpecs, const TIndexSpec& primary,
                                            const std::vector<TIndexSpec>& secondaries = {}) {
  TTableFilesDefinition def;
  def.Fields = MakeFields(fieldSpecs);
  TIndexSpec p = primary;
  p.Unique = true;
  def.Indexes.push_back(MakeIndex(p, def.Fields));
  for (const TIndexSpec& s : secondaries) def.Indexes.push_back(MakeIndex(s, def.Fields));
  def.TextIndex = TextIndexDesc();
  return def;
}

// Creates the table's files and closes them (the creator's close writes them).
inline void CreateTable(TDataDirectory& db, const std::string& name, const TTableFilesDefinition& def) {
  TDataTable* table = nullptr;
  if (db.CreateSharedTable(name, false, false, def, table) != 0) {
    RaiseEngineError(KIRI_OSEACCES, {}, {}, db.GetDatabaseName(), name);
  }
  db.CloseSharedTable(table, false, false, false);
}

// --- The model table ------------------------------------------------------------------
// "People": ID auto-increment, NAME string[24], AGE integer, CODE string[12];
// primary on ID; ByCode unique on CODE, ByName case-insensitive on NAME,
// ByAgeDesc descending on AGE, ByNameAge on NAME and AGE.

constexpr const char* kPeople = "People";
constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kName = 2;
constexpr std::uint16_t kAge = 3;
constexpr std::uint16_t kCode = 4;
constexpr std::uint8_t kByCode = 1;
constexpr std::uint8_t kByName = 2;
constexpr std::uint8_t kByAgeDesc = 3;
constexpr std::uint8_t kByNameAge = 4;

inline TTableFilesDefinition PeopleDefinition() {
  return MakeDefinition({{"ID", eftInteger, estAutoInc},
                         {"NAME", eftString, estNone, 24},
                         {"AGE", eftInteger},
                         {"CODE", eftString, estNone, 12}},
                        {"", {kId}},
                        {{"ByCode", {kCode}, true},
                         {"ByName", {kName}, false, false, true},
                         {"ByAgeDesc", {kAge}, false, true},
                         {"ByNameAge", {kName, kAge}, false, false, false, icFull}});
}

// --- Field values through a cursor -----------------------------------------------------

inline void PutInt(TDataCursor& c, std::uint8_t* record, std::uint16_t field, std::int32_t value) {
  std::uint8_t bytes[kFieldValueRoom] = {};
  filebytes::PutI32(bytes, value);
  c.PutField(field, record, bytes);
}

inline void PutText(TDataCursor& c, std::uint8_t* record, std::uint16_t field, const std::string& text) {
  std::uint8_t bytes[kFieldValueRoom] = {};
  std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), kFieldValueRoom - 1));
  c.PutField(field, record, bytes);
}

inline std::int32_t IntOf(const TDataCursor& c, const std::uint8_t* record, std::uint16_t field) {
  std::uint8_t bytes[kFieldValueRoom] = {};
  bool blank = true;
  c.GetField(field, record, blank, bytes);
  return filebytes::GetI32(bytes);
}

inline std::string TextOf(const TDataCursor& c, const std::uint8_t* record, std::uint16_t field) {
  std::uint8_t bytes[kFieldValueRoom] = {};
  bool blank = true;
  c.GetField(field, record, blank, bytes);
  return std::string(reinterpret_cast<const char*>(bytes));
}

inline bool IsBlank(const TDataCursor& c, const std::uint8_t* record, std::uint16_t field) {
  bool blank = true;
  c.GetField(field, record, blank, nullptr);
  return blank;
}

// The ID of the cursor's current record.
inline std::int32_t CurrentId(TDataCursor& c) { return IntOf(c, c.GetCurrentRecordBuffer(), kId); }

// The IDs in the cursor's order, from before the first record to the end.
inline std::vector<std::int32_t> WalkIds(TDataCursor& c, std::uint16_t idField = kId) {
  std::vector<std::int32_t> ids;
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) ids.push_back(IntOf(c, record.data(), idField));
  return ids;
}

inline std::vector<std::int32_t> WalkIdsBackward(TDataCursor& c, std::uint16_t idField = kId) {
  std::vector<std::int32_t> ids;
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.SetToEnd();
  while (c.GetPriorRecord(record.data()) == 0) ids.push_back(IntOf(c, record.data(), idField));
  return ids;
}

}  // namespace kiri::cursortest
