#pragma once
// The 768-byte field descriptor: one column of a table. The data file keeps one
// per field after its header; cursors, SQL result columns and the remote protocol
// pass whole descriptors around.
//
// offset | size | meaning
// -------+------+------------------------------------------------------------
//    0   |   2  | field number, 1-based (in a stored table its position)
//    2   |  31  | name, ShortString[30]
//   33   |  51  | description, ShortString[50]
//   84   |   1  | type (TEngineFieldType); 0 is invalid
//   85   |   1  | subtype (TEngineFieldSubType); integer + 29 = auto-increment
//   86   |   1  | declared size (1-250 for string, bytes, varbytes; else 0)
//   87   |   1  | declared decimals (BCD only)
//   88   |   1  | stored size (StoredSizeOf of type and size)
//   89   |   1  | stored decimals (copy of the decimals)
//   90   |   2  | offset of the field's null byte in the record (of the value
//        |      | itself for the auto-increment field, which has none)
//   92   |   1  | required
//   93   |   1  | character case: 0 unchanged, 1 lower, 2 upper (strings)
//   94   |  51  | minimum, ShortString[50] engine text, empty = none
//  145   |  51  | maximum, ShortString[50]
//  196   |  51  | default, ShortString[50]
//  247   |   1  | computed: no room in the stored record (never in a stored table)
// Working fields, kept as the creator hands them over, never meaningful in a file:
//  248   |   4  | compiled expression of a computed field (a handle)
//  252   |   1  | hidden (auxiliary column of an SQL result)
//  253   |   1  | descending (sort keys)
//  254   | 101  | origin table "." field, ShortString[100]
//  355   |   2  | origin field number (signed)
//  357   |   2  | position found by a lookup by name or number
//  359   | 101  | origin database, ShortString[100]
//  460   | 308  | zero

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/engine/FileBytes.h"
#include "db/support/FieldTypes.h"

namespace kiri {

constexpr int kFieldDescSize = 768;
constexpr int kFdFieldNumber = 0;
constexpr int kFdName = 2;
constexpr int kFdNameRoom = 30;
constexpr int kFdDescription = 33;
constexpr int kFdDescriptionRoom = 50;
constexpr int kFdType = 84;
constexpr int kFdSubType = 85;
constexpr int kFdSize = 86;
constexpr int kFdDecimals = 87;
constexpr int kFdStoredSize = 88;
constexpr int kFdStoredDecimals = 89;
constexpr int kFdOffset = 90;
constexpr int kFdRequired = 92;
constexpr int kFdCharacterCase = 93;
constexpr int kFdMinimum = 94;
constexpr int kFdMaximum = 145;
constexpr int kFdDefault = 196;
constexpr int kFdValueTextRoom = 50;
constexpr int kFdComputed = 247;
constexpr int kFdStoredDefinitionSize = 248;
constexpr int kFdExpression = 248;
constexpr int kFdHidden = 252;
constexpr int kFdDescending = 253;
constexpr int kFdOrigin = 254;
constexpr int kFdOriginRoom = 100;
constexpr int kFdOriginFieldNumber = 355;
constexpr int kFdPosition = 357;
constexpr int kFdOriginDatabase = 359;

// Largest declared size of strings, bytes and varbytes.
constexpr int kMaxFieldSize = 250;

struct TFieldDesc {
  std::array<std::uint8_t, kFieldDescSize> Bytes{};

  std::uint16_t FieldNumber() const { return filebytes::GetU16(&Bytes[kFdFieldNumber]); }
  void SetFieldNumber(std::uint16_t n) { filebytes::PutU16(&Bytes[kFdFieldNumber], n); }
  std::string Name() const { return filebytes::GetShortString(&Bytes[kFdName], kFdNameRoom); }
  void SetName(std::string_view name) { filebytes::PutShortString(&Bytes[kFdName], kFdNameRoom, name); }
  std::string Description() const { return filebytes::GetShortString(&Bytes[kFdDescription], kFdDescriptionRoom); }
  void SetDescription(std::string_view text) {
    filebytes::PutShortString(&Bytes[kFdDescription], kFdDescriptionRoom, text);
  }

  TEngineFieldType Type() const { return static_cast<TEngineFieldType>(Bytes[kFdType]); }
  TEngineFieldSubType SubType() const { return static_cast<TEngineFieldSubType>(Bytes[kFdSubType]); }
  void SetSubType(TEngineFieldSubType subType) { Bytes[kFdSubType] = subType; }
  // Bytes 84 to 89 as the engine's type description, and back.
  TFieldTypeDesc TypeDesc() const;
  void SetTypeDesc(const TFieldTypeDesc& desc);
  // Type, subtype, size and decimals; the stored size and decimals follow from them.
  void SetType(TEngineFieldType type, TEngineFieldSubType subType = estNone, std::uint8_t size = 0,
               std::uint8_t decimals = 0);
  std::uint8_t StoredSize() const { return Bytes[kFdStoredSize]; }

  std::uint16_t Offset() const { return filebytes::GetU16(&Bytes[kFdOffset]); }
  void SetOffset(std::uint16_t offset) { filebytes::PutU16(&Bytes[kFdOffset], offset); }
  bool Required() const { return Bytes[kFdRequired] != 0; }
  void SetRequired(bool required) { Bytes[kFdRequired] = required ? 1 : 0; }
  std::uint8_t CharacterCase() const { return Bytes[kFdCharacterCase]; }
  void SetCharacterCase(std::uint8_t value) { Bytes[kFdCharacterCase] = value; }
  std::string Minimum() const { return filebytes::GetShortString(&Bytes[kFdMinimum], kFdValueTextRoom); }
  std::string Maximum() const { return filebytes::GetShortString(&Bytes[kFdMaximum], kFdValueTextRoom); }
  std::string Default() const { return filebytes::GetShortString(&Bytes[kFdDefault], kFdValueTextRoom); }
  void SetMinimum(std::string_view t) { filebytes::PutShortString(&Bytes[kFdMinimum], kFdValueTextRoom, t); }
  void SetMaximum(std::string_view t) { filebytes::PutShortString(&Bytes[kFdMaximum], kFdValueTextRoom, t); }
  void SetDefault(std::string_view t) { filebytes::PutShortString(&Bytes[kFdDefault], kFdValueTextRoom, t); }
  bool Computed() const { return Bytes[kFdComputed] != 0; }

  std::uint16_t Position() const { return filebytes::GetU16(&Bytes[kFdPosition]); }
  void SetPosition(std::uint16_t position) { filebytes::PutU16(&Bytes[kFdPosition], position); }

  // Integer with subtype 29: the record's bytes 5-8, no null byte.
  bool IsAutoInc() const { return Type() == eftInteger && SubType() == estAutoInc; }
  // The field takes room in the stored record (null byte and value).
  bool TakesRecordRoom() const { return !IsAutoInc() && !Computed(); }

  // Every short string of the stored definition fits its room.
  bool StoredStringsFit() const;
  // Zeroes the room past each short string of the stored definition.
  void ClearStoredStringTails();
};

}  // namespace kiri
