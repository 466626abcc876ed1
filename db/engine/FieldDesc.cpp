/*
 * Moves the type bytes of a descriptor to and from TFieldTypeDesc, and checks and tidies its
 * stored short strings. SetType lets the stored size and decimals be derived in a TFieldTypeDesc
 * and writes all six bytes through SetTypeDesc. The two string methods walk one table of offsets
 * and rooms, so a string added to the stored definition must be entered there too.
 */
#include "db/engine/FieldDesc.h"

namespace kiri {

namespace {
struct StringSlot {
  int offset;
  int room;
};
// Only strings below byte 248 are listed; the origin strings are working fields.
constexpr StringSlot kStoredStrings[] = {{kFdName, kFdNameRoom},
                                         {kFdDescription, kFdDescriptionRoom},
                                         {kFdMinimum, kFdValueTextRoom},
                                         {kFdMaximum, kFdValueTextRoom},
                                         {kFdDefault, kFdValueTextRoom}};
}  // namespace

TFieldTypeDesc TFieldDesc::TypeDesc() const {
  TFieldTypeDesc desc;
  desc.Type = static_cast<TEngineFieldType>(Bytes[kFdType]);
  desc.SubType = static_cast<TEngineFieldSubType>(Bytes[kFdSubType]);
  desc.Size = Bytes[kFdSize];
  desc.Decimals = Bytes[kFdDecimals];
  desc.StoredSize = Bytes[kFdStoredSize];
  desc.StoredDecimals = Bytes[kFdStoredDecimals];
  return desc;
}

void TFieldDesc::SetTypeDesc(const TFieldTypeDesc& desc) {
  Bytes[kFdType] = desc.Type;
  Bytes[kFdSubType] = desc.SubType;
  Bytes[kFdSize] = desc.Size;
  Bytes[kFdDecimals] = desc.Decimals;
  // A declared size of 255 would need 256 bytes; definitions refuse it before.
  Bytes[kFdStoredSize] = static_cast<std::uint8_t>(desc.StoredSize > 255 ? 255 : desc.StoredSize);
  Bytes[kFdStoredDecimals] = desc.StoredDecimals;
}

void TFieldDesc::SetType(TEngineFieldType type, TEngineFieldSubType subType, std::uint8_t size, std::uint8_t decimals) {
  TFieldTypeDesc desc;
  desc.Type = type;
  desc.SubType = subType;
  desc.Size = size;
  desc.Decimals = decimals;
  SetStoredSize(desc);
  SetStoredDecimals(desc);
  SetTypeDesc(desc);
}

bool TFieldDesc::StoredStringsFit() const {
  for (const StringSlot& slot : kStoredStrings) {
    // A name with length byte 31 fails, as its room is 30.
    if (!filebytes::ShortStringFits(&Bytes[slot.offset], slot.room)) return false;
  }
  return true;
}

void TFieldDesc::ClearStoredStringTails() {
  // For the name "AB" this zeroes the 28 bytes behind it; a length beyond the room leaves the
  // string untouched.
  for (const StringSlot& slot : kStoredStrings) filebytes::ClearShortStringTail(&Bytes[slot.offset], slot.room);
}

}  // namespace kiri
