#include "db/support/ExpKernels.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <string_view>

#include "db/support/Bcd.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpTyping.h"
#include "db/support/ExpValue.h"
#include "db/support/ExpValueAccess.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueConvert.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

constexpr std::uint8_t Op(std::uint8_t op) { return op & 0x7F; }

// ---- Reading values ----------------------------------------------------------

// The kernels run on value nodes (the engine's interface) and on evaluation
// values (TExpValue, the evaluator's), through the reads and writes of
// ExpValueAccess.h.
using expaccess::Bytes;
using expaccess::EnsureRoom;
using expaccess::Room;
using expaccess::Writable;

// Room for a concatenation of `length` bytes whose declared size is `size`: a
// node's buffer holds the declared size, a value's bytes only the text and
// its terminator. Returns the bytes to zero-fill from the text's end.
std::int64_t ConcatenationRoom(TExpToken& n, std::int64_t length, std::int64_t size) {
  EnsureRoom(n, size);
  return size - length;
}
std::int64_t ConcatenationRoom(TExpValue& v, std::int64_t length, std::int64_t) {
  EnsureRoom(v, length + 1);
  return static_cast<std::int64_t>(v.Room()) - length;
}

// The value as T; bytes beyond the buffer count as zero, a NULL value is zero.
template <typename T, class V>
T Read(const V& n) {
  T v{};
  if (n.IsNull) return v;
  std::size_t k = std::min(sizeof(T), Room(n));
  if (k > 0) std::memcpy(&v, Bytes(n), k);
  return v;
}

// The text of a string or memo: up to the first zero byte within DataSize and
// the buffer. A NULL value is the empty text.
template <class V>
std::string_view Text(const V& n) {
  if (n.IsNull || n.DataSize <= 0) return {};
  std::size_t limit = std::min(static_cast<std::size_t>(n.DataSize), Room(n));
  const char* p = reinterpret_cast<const char*>(Bytes(n));
  const void* zero = std::memchr(p, 0, limit);
  return {p, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - p) : limit};
}

bool IsText(std::uint8_t t) { return t == eftString || t == eftBlob; }
bool IsInteger(std::uint8_t t) {
  return t == eftSmallint || t == eftInteger || t == eftWord || t == eftLargeint;
}
bool IsNumber(std::uint8_t t) { return IsInteger(t) || t == eftFloat || t == eftBcd; }
bool IsFixedSize(std::uint8_t t) {
  switch (t) {
    case eftDate: case eftBoolean: case eftSmallint: case eftInteger: case eftFloat: case eftBcd:
    case eftTime: case eftTimeStamp: case eftWord: case eftLargeint:
      return true;
    default:
      return false;
  }
}

// Smallint sign-extended, word zero-extended, largeint whole.
template <class V>
std::int64_t IntegerOf(std::uint8_t type, const V& n) {
  switch (type) {
    case eftSmallint: return Read<std::int16_t>(n);
    case eftWord: return Read<std::uint16_t>(n);
    case eftInteger: return Read<std::int32_t>(n);
    case eftLargeint: return Read<std::int64_t>(n);
    default: return 0;
  }
}

// A BCD value as Currency; false when the bytes are not a well-formed BCD
// within the Currency range.
bool TryBcdCurrency(const std::uint8_t* bytes, std::size_t room, Currency& c) {
  c = 0;
  if (room < sizeof(TBcdValue)) return false;
  TBcdValue v = BcdFromBytes(bytes);
  if (!IsValidBcdValue(v)) return false;
  try {
    c = BcdValueToCurrency(v);
  } catch (...) {
    return false;
  }
  return true;
}

// One operand as the kernels see it. A malformed BCD counts as NULL.
template <class V>
struct Operand {
  const V& node;
  std::uint8_t type;
  bool null;
  Currency bcd = 0;  // the Currency value of a BCD

  explicit Operand(const V& n) : node(n), type(n.DataType), null(n.IsNull) {
    if (type == eftBcd && !null && !TryBcdCurrency(Bytes(n), Room(n), bcd)) null = true;
  }
  std::int64_t Int() const { return null ? 0 : IntegerOf(type, node); }
  double Float() const { return null ? 0.0 : Read<double>(node); }
  // Any number as an extended float (a BCD as its value, not its Currency units).
  Extended Number() const {
    if (type == eftFloat) return Float();
    if (type == eftBcd) return static_cast<Extended>(bcd) / kCurrencyScale;
    return static_cast<Extended>(Int());
  }
  std::string_view Str() const { return null ? std::string_view{} : Text(node); }
};

// ---- Writing results ---------------------------------------------------------

void ZeroValue(TExpToken& n) {
  std::size_t k = std::min<std::size_t>(Room(n), static_cast<std::size_t>(std::max(n.DataSize, 34)));
  if (k > 0) std::memset(n.Data, 0, k);
}
void ZeroValue(TExpValue& v) { v.ClearBytes(); }

template <class V>
void SetNull(V& n) {
  n.IsNull = true;
  ZeroValue(n);
}

template <typename T, class V>
void Store(V& n, std::uint8_t type, T v) {
  EnsureRoom(n, sizeof v);
  std::memcpy(Writable(n), &v, sizeof v);
  n.IsNull = false;
  n.DataType = type;
  n.DataSize = sizeof v;
}

// True is written as -1 and normalised to 1 when the result is a boolean.
template <class V>
void StoreBoolean(V& n, bool value) {
  std::uint16_t v = value ? 0xFFFF : 0;
  if (n.DataType == eftBoolean) v = NormalizeBoolean(v);
  EnsureRoom(n, sizeof v);
  std::memcpy(Writable(n), &v, sizeof v);
  n.IsNull = false;
}

template <class V>
void StoreBcd(V& n, Currency c, std::uint8_t scale) {
  TBcdValue v;
  // A value that leaves the Currency range once rounded to the scale is NULL.
  if (!TryCurrencyToBcdValue(scale, v, c)) return SetNull(n);
  EnsureRoom(n, sizeof v);
  BcdToBytes(v, Writable(n));
  n.IsNull = false;
  n.DataType = eftBcd;
  n.DataSize = sizeof v;
  n.Scale = scale;
}

// Wrapping integer arithmetic (no undefined overflow).
std::int32_t Wrap32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
std::int64_t Wrap64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Rounds to a whole number, halves to even.
Extended RoundHalfEven(Extended x) {
  Extended f = std::floor(x);
  Extended d = x - f;
  if (d > 0.5L) return f + 1;
  if (d < 0.5L) return f;
  return std::fmod(f, 2.0L) == 0 ? f : f + 1;
}

constexpr Extended kInt64Limit = 9223372036854775808.0L;  // 2^63
bool FitsInt64(Extended x) { return x >= -kInt64Limit && x < kInt64Limit; }

// ---- Timestamps --------------------------------------------------------------

// A timestamp rounded to a whole millisecond, split into day and time of day.
struct Stamp {
  std::int64_t day;
  std::int64_t msecs;
};
bool SplitStamp(double value, Stamp& s) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return false;
  std::int64_t ms = std::llround(value);
  s.day = ms / kMSecsPerDay;
  s.msecs = ms % kMSecsPerDay;
  if (s.msecs < 0) {
    s.msecs += kMSecsPerDay;
    --s.day;
  }
  return true;
}

// ---- Comparisons -------------------------------------------------------------

struct Comparison {
  enum Kind { kNoRule, kOrdered, kEqualityOnly } kind = kNoRule;
  std::partial_ordering order = std::partial_ordering::unordered;
};

Comparison Ordered(std::partial_ordering o) { return {Comparison::kOrdered, o}; }

std::partial_ordering FromSign(int c) {
  return c < 0 ? std::partial_ordering::less : c > 0 ? std::partial_ordering::greater
                                                     : std::partial_ordering::equivalent;
}

// How two typed values compare (the NULL rules have been applied already).
template <class V>
Comparison CompareValues(const Operand<V>& l, const Operand<V>& r, TLanguageId language, TSortId sort) {
  std::uint8_t lt = l.type, rt = r.type;
  if (IsText(lt) && IsText(rt)) return Ordered(FromSign(CompareLocaleStrings(language, sort, l.Str(), false, 0, r.Str())));
  if (lt == eftDate || lt == eftTimeStamp) {
    auto ms = [](const Operand<V>& o) -> Extended {
      return o.type == eftDate ? static_cast<Extended>(Read<std::int32_t>(o.node)) * kMSecsPerDay
                               : static_cast<Extended>(o.Float());
    };
    if (lt == eftDate && rt == eftDate)
      return Ordered(Read<std::int32_t>(l.node) <=> Read<std::int32_t>(r.node));
    if (rt == eftDate || rt == eftTimeStamp) return Ordered(ms(l) <=> ms(r));
    return {};
  }
  if (lt == eftTime) {
    if (rt != eftTime) return {};
    return Ordered(Read<std::int32_t>(l.node) <=> Read<std::int32_t>(r.node));
  }
  if (lt == eftBoolean) {
    if (rt != eftBoolean) return {};
    bool equal = (Read<std::uint16_t>(l.node) != 0) == (Read<std::uint16_t>(r.node) != 0);
    return {Comparison::kEqualityOnly, equal ? std::partial_ordering::equivalent : std::partial_ordering::less};
  }
  if (lt == eftBytes) {
    if (rt != eftBytes) return {};
    // Over the left operand's size; bytes past a value's size or buffer count as zero.
    std::size_t n = static_cast<std::size_t>(std::max(l.node.DataSize, 0));
    auto at = [](const V& v, std::size_t i) -> std::uint8_t {
      return (!v.IsNull && i < static_cast<std::size_t>(std::max(v.DataSize, 0)) && i < Room(v)) ? Bytes(v)[i] : 0;
    };
    bool equal = true;
    for (std::size_t i = 0; i < n && equal; ++i) equal = at(l.node, i) == at(r.node, i);
    return {Comparison::kEqualityOnly, equal ? std::partial_ordering::equivalent : std::partial_ordering::less};
  }
  if (!IsNumber(lt) || !IsNumber(rt)) return {};
  if (IsInteger(lt) && IsInteger(rt)) return Ordered(l.Int() <=> r.Int());
  if (lt == eftFloat || rt == eftFloat) return Ordered(l.Number() <=> r.Number());
  // A BCD against a BCD or an integer, in Currency units.
  if (lt == eftBcd && rt == eftBcd) return Ordered(l.bcd <=> r.bcd);
  auto units = [](const Operand<V>& o) -> Extended {
    return o.type == eftBcd ? static_cast<Extended>(o.bcd) : static_cast<Extended>(o.Int()) * kCurrencyScale;
  };
  return Ordered(units(l) <=> units(r));
}

bool Decide(std::uint8_t op, const Comparison& c) {
  if (c.kind == Comparison::kNoRule) return false;
  if (c.kind == Comparison::kEqualityOnly) {
    if (op == opEqual) return c.order == 0;
    if (op == opNotEqual) return c.order != 0;
    return false;
  }
  switch (op) {
    case opEqual: return c.order == 0;
    case opNotEqual: return c.order != 0;
    case opGreater: return c.order > 0;
    case opLess: return c.order < 0;
    case opGreaterEqual: return c.order >= 0;
    case opLessEqual: return c.order <= 0;
    default: return false;
  }
}

bool IsOrdering(std::uint8_t op) { return op >= opGreater && op <= opLessEqual; }

template <class V>
void EvaluateComparison(std::uint8_t op, const Operand<V>& l, const Operand<V>& r, V& result, TLanguageId language,
                        TSortId sort) {
  // Two strings are ordered before the NULL check: a NULL string is the empty text.
  if (IsOrdering(op) && IsText(l.type) && IsText(r.type)) {
    StoreBoolean(result, Decide(op, CompareValues(l, r, language, sort)));
    return;
  }
  if (l.null != r.null) {
    StoreBoolean(result, op == opNotEqual);
    return;
  }
  if (l.null && (op == opEqual || op == opNotEqual)) {
    StoreBoolean(result, op == opEqual);
    return;
  }
  // Both NULL under an ordering operator: the zero values compare as stored.
  if (r.type == eftNone) {
    StoreBoolean(result, op == opNotEqual && l.type != eftBoolean);
    return;
  }
  if (l.type == eftNone) {
    StoreBoolean(result, op == opNotEqual);
    return;
  }
  StoreBoolean(result, Decide(op, CompareValues(l, r, language, sort)));
}

// ---- Arithmetic --------------------------------------------------------------

// The two texts of a concatenation: NULL is the empty text, and the result is
// bounded by kMaxExpValueSize without ending inside a two-byte character.
struct ConcatenationTexts {
  std::string_view a, b;
  ConcatenationTexts(std::string_view left, std::string_view right) {
    const std::size_t room = static_cast<std::size_t>(kMaxExpValueSize) - 1;
    a = CutAtCharBoundary(left, room);
    b = CutAtCharBoundary(right, room - a.size());
  }
  std::int64_t Length() const { return static_cast<std::int64_t>(a.size() + b.size()); }
};

// Type fields of a concatenation; its declared size is at least the text's.
template <class V>
void SetConcatenationType(std::uint8_t leftType, std::uint8_t rightType, std::int64_t length, V& result) {
  result.IsNull = false;
  result.DataType = (leftType == eftBlob || rightType == eftBlob) ? eftBlob : eftString;
  result.DataSize = static_cast<std::int32_t>(
      std::max<std::int64_t>(length + 1, std::clamp(result.DataSize, 0, kMaxExpValueSize)));
  result.Scale = 0;
}

// Left text followed by right text.
template <class V>
void Concatenate(const Operand<V>& l, const Operand<V>& r, V& result) {
  ConcatenationTexts t(l.Str(), r.Str());
  std::int64_t length = t.Length();
  std::int64_t size = std::max<std::int64_t>(length + 1, std::clamp(result.DataSize, 0, kMaxExpValueSize));
  std::int64_t tail = ConcatenationRoom(result, length, size);
  std::uint8_t* out = Writable(result);
  if (!t.a.empty()) std::memmove(out, t.a.data(), t.a.size());
  if (!t.b.empty()) std::memcpy(out + t.a.size(), t.b.data(), t.b.size());
  std::memset(out + length, 0, static_cast<std::size_t>(tail));
  SetConcatenationType(l.type, r.type, length, result);
}

template <class V>
void IntegerArithmetic(std::uint8_t op, const Operand<V>& l, const Operand<V>& r, V& result) {
  std::int64_t a = l.Int(), b = r.Int();
  if (op == opDivide) {
    if (b == 0) return SetNull(result);
    Store(result, eftFloat, static_cast<double>(static_cast<Extended>(a) / static_cast<Extended>(b)));
    return;
  }
  if (l.type == eftLargeint || r.type == eftLargeint) {
    std::uint64_t x = static_cast<std::uint64_t>(a), y = static_cast<std::uint64_t>(b);
    std::uint64_t v = op == opAdd ? x + y : op == opSubtract ? x - y : x * y;
    Store(result, eftLargeint, Wrap64(v));
    return;
  }
  std::uint32_t x = static_cast<std::uint32_t>(a), y = static_cast<std::uint32_t>(b);
  std::uint32_t v = op == opAdd ? x + y : op == opSubtract ? x - y : x * y;
  Store(result, eftInteger, Wrap32(v));
}

template <class V>
void FloatArithmetic(std::uint8_t op, const Operand<V>& l, const Operand<V>& r, V& result) {
  Extended a = l.Number(), b = r.Number();
  Extended v;
  switch (op) {
    case opAdd: v = a + b; break;
    case opSubtract: v = a - b; break;
    case opMultiply: v = a * b; break;
    default:
      if (b == 0) return SetNull(result);
      v = a / b;
  }
  Store(result, eftFloat, static_cast<double>(v));
}

// A BCD with an integer or another BCD, in Currency units, rounded half to even.
// The result keeps the larger scale of the BCD operands, so that no decimal the
// result is declared with is lost.
template <class V>
void BcdArithmetic(std::uint8_t op, const Operand<V>& l, const Operand<V>& r, V& result) {
  bool lb = l.type == eftBcd, rb = r.type == eftBcd;
  Extended cl = lb ? static_cast<Extended>(l.bcd) : static_cast<Extended>(l.Int());  // BCD in units, integer as is
  Extended cr = rb ? static_cast<Extended>(r.bcd) : static_cast<Extended>(r.Int());
  constexpr Extended kScale = kCurrencyScale;
  Extended v;
  switch (op) {
    case opAdd:
      v = (lb ? cl : cl * kScale) + (rb ? cr : cr * kScale);
      break;
    case opSubtract:
      v = (lb ? cl : cl * kScale) - (rb ? cr : cr * kScale);
      break;
    case opMultiply:
      v = (lb && rb) ? cl * cr / kScale : cl * cr;
      break;
    default:
      if (cr == 0) return SetNull(result);
      if (lb && rb) v = cl * kScale / cr;
      else if (lb) v = cl / cr;
      else v = cl * kScale * kScale / cr;
  }
  v = RoundHalfEven(v);
  if (!FitsInt64(v)) return SetNull(result);
  std::uint8_t scale = lb && rb ? std::max(l.node.Scale, r.node.Scale) : lb ? l.node.Scale : r.node.Scale;
  StoreBcd(result, static_cast<Currency>(v), scale);
}

// Dates move by days, times by milliseconds, timestamps by whole days of their
// rounded value; differences of two such values.
template <class V>
void DateTimeArithmetic(std::uint8_t op, const Operand<V>& l, const Operand<V>& r, V& result) {
  std::uint8_t lt = l.type, rt = r.type;
  // d + n, n + d, d - n: the value moved by the integer's low 32 bits.
  const Operand<V>* moved = nullptr;
  const Operand<V>* count = nullptr;
  if (IsInteger(rt)) {
    moved = &l;
    count = &r;
  } else if (op == opAdd && IsInteger(lt)) {
    moved = &r;
    count = &l;
  }
  if (moved) {
    std::uint32_t n = static_cast<std::uint32_t>(count->Int());
    if (op == opSubtract) n = 0u - n;
    switch (moved->type) {
      case eftDate:
      case eftTime:
        Store(result, moved->type, Wrap32(static_cast<std::uint32_t>(Read<std::int32_t>(moved->node)) + n));
        return;
      case eftTimeStamp: {
        Stamp s;
        if (!SplitStamp(moved->Float(), s)) return SetNull(result);
        Extended day = static_cast<Extended>(s.day) + static_cast<std::int32_t>(n);
        Store(result, eftTimeStamp, static_cast<double>(day * kMSecsPerDay + s.msecs));
        return;
      }
      default:
        return;
    }
  }
  if (op != opSubtract) return;
  auto diff32 = [&](std::int64_t a, std::int64_t b) {
    Store(result, eftInteger, Wrap32(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)));
  };
  if ((lt == eftDate && rt == eftDate) || (lt == eftTime && rt == eftTime))
    return diff32(Read<std::int32_t>(l.node), Read<std::int32_t>(r.node));
  if (lt != eftTimeStamp) return;
  if (rt == eftTimeStamp) {
    Store(result, eftFloat, static_cast<double>(static_cast<Extended>(l.Float()) - r.Float()));
    return;
  }
  Stamp s;
  if (rt != eftDate && rt != eftTime) return;
  if (!SplitStamp(l.Float(), s)) return SetNull(result);
  if (rt == eftDate) return diff32(s.day, Read<std::int32_t>(r.node));
  diff32(s.msecs, Read<std::int32_t>(r.node));
}

bool IsDateLike(std::uint8_t t) { return t == eftDate || t == eftTime || t == eftTimeStamp; }

template <class V>
void EvaluateArithmetic(std::uint8_t op, const Operand<V>& l, const Operand<V>& r, V& result) {
  if (op == opAdd && IsText(l.type) && IsText(r.type)) return Concatenate(l, r, result);
  if (l.null || r.null) return SetNull(result);
  std::uint8_t lt = l.type, rt = r.type;
  if (IsInteger(lt) && IsInteger(rt)) return IntegerArithmetic(op, l, r, result);
  if (IsNumber(lt) && IsNumber(rt)) {
    if (lt == eftFloat || rt == eftFloat) return FloatArithmetic(op, l, r, result);
    return BcdArithmetic(op, l, r, result);
  }
  if ((op == opAdd || op == opSubtract) && (IsDateLike(lt) || IsDateLike(rt)))
    DateTimeArithmetic(op, l, r, result);
}

template <class V>
void UnaryOperator(std::uint8_t op, const V& operand, V& result) {
  op = Op(op);
  switch (op) {
    case opIsNull:
      return StoreBoolean(result, operand.IsNull);
    case opIsNotNull:
      return StoreBoolean(result, !operand.IsNull);
    case opNot:
      return StoreBoolean(result, Read<std::uint16_t>(operand) == 0);
    case opNegate:
    case opUnaryPlus:
      break;
    default:
      return;
  }
  Operand<V> o(operand);
  if (o.null) return SetNull(result);
  bool negate = op == opNegate;
  switch (o.type) {
    case eftDate:
    case eftInteger:
    case eftTime: {
      std::uint32_t v = static_cast<std::uint32_t>(Read<std::int32_t>(operand));
      return Store(result, o.type, Wrap32(negate ? 0u - v : v));
    }
    case eftSmallint: {
      std::uint32_t v = static_cast<std::uint32_t>(std::int32_t{Read<std::int16_t>(operand)});
      return Store(result, o.type, static_cast<std::int16_t>(negate ? 0u - v : v));
    }
    case eftWord: {
      std::uint16_t v = Read<std::uint16_t>(operand);
      return Store(result, o.type, static_cast<std::uint16_t>(negate ? 0u - v : v));
    }
    case eftLargeint: {
      std::uint64_t v = static_cast<std::uint64_t>(Read<std::int64_t>(operand));
      return Store(result, o.type, Wrap64(negate ? 0u - v : v));
    }
    case eftFloat:
    case eftTimeStamp: {
      double v = Read<double>(operand);
      return Store(result, o.type, negate ? -v : v);
    }
    case eftBcd: {
      std::uint64_t v = static_cast<std::uint64_t>(o.bcd);
      return StoreBcd(result, Wrap64(negate ? 0u - v : v), operand.Scale);
    }
    default:
      if (!negate) {  // a value without a rule is copied as it is
        std::int64_t n = std::clamp<std::int64_t>(operand.DataSize, 0, static_cast<std::int64_t>(Room(operand)));
        EnsureRoom(result, n);
        if (n > 0) std::memcpy(Writable(result), Bytes(operand), static_cast<std::size_t>(n));
        result.DataSize = static_cast<std::int32_t>(n);
      }
      return;
  }
}

template <class V>
void BinaryOperator(std::uint8_t op, const V& left, const V& right, V& result, TLanguageId language, TSortId sort) {
  op = Op(op);
  Operand<V> l(left), r(right);
  switch (op) {
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      return EvaluateComparison(op, l, r, result, language, sort);
    case opAnd:
      return StoreBoolean(result, Read<std::uint16_t>(left) != 0 && Read<std::uint16_t>(right) != 0);
    case opOr:
      return StoreBoolean(result, Read<std::uint16_t>(left) != 0 || Read<std::uint16_t>(right) != 0);
    case opAdd:
    case opSubtract:
    case opMultiply:
    case opDivide:
      return EvaluateArithmetic(op, l, r, result);
    default:
      return;
  }
}

template <class V>
void PartialComparison(std::uint8_t op, std::uint16_t length, bool caseInsensitive, const V& left, const V& right,
                       V& result, TLanguageId language, TSortId sort) {
  op = Op(op);
  if (op != opEqual && op != opNotEqual) return;
  bool equal;
  if (left.IsNull || right.IsNull) {
    equal = left.IsNull && right.IsNull;
  } else if (!IsText(left.DataType) || !IsText(right.DataType)) {
    equal = false;  // an operand of type 0 (or of no text type) equals nothing
  } else {
    equal = CompareLocaleStrings(language, sort, Text(left), caseInsensitive, length, Text(right)) == 0;
  }
  StoreBoolean(result, op == opEqual ? equal : !equal);
}

}  // namespace

void EvaluateUnaryOperator(std::uint8_t op, const TExpToken& operand, TExpToken& result) {
  UnaryOperator(op, operand, result);
}
void EvaluateUnaryOperator(std::uint8_t op, const TExpValue& operand, TExpValue& result) {
  UnaryOperator(op, operand, result);
}

void EvaluateBinaryOperator(std::uint8_t op, const TExpToken& left, const TExpToken& right, TExpToken& result,
                            TLanguageId language, TSortId sort) {
  BinaryOperator(op, left, right, result, language, sort);
}
void EvaluateBinaryOperator(std::uint8_t op, const TExpValue& left, const TExpValue& right, TExpValue& result,
                            TLanguageId language, TSortId sort) {
  BinaryOperator(op, left, right, result, language, sort);
}

void EvaluatePartialComparison(std::uint8_t op, std::uint16_t length, bool caseInsensitive, const TExpToken& left,
                               const TExpToken& right, TExpToken& result, TLanguageId language, TSortId sort) {
  PartialComparison(op, length, caseInsensitive, left, right, result, language, sort);
}
void EvaluatePartialComparison(std::uint8_t op, std::uint16_t length, bool caseInsensitive, const TExpValue& left,
                               const TExpValue& right, TExpValue& result, TLanguageId language, TSortId sort) {
  PartialComparison(op, length, caseInsensitive, left, right, result, language, sort);
}

void ConcatenateTexts(TExpValue& left, const TExpValue& right, TExpValue& result) {
  const std::uint8_t leftType = left.DataType, rightType = right.DataType;
  ConcatenationTexts t(Text(left), Text(right));
  const std::int64_t length = t.Length();
  // The left text starts the result: when the left value owns it, the result
  // takes its bytes and appends, so that a chain of "||" copies each text once.
  if (!t.a.empty() && t.a.data() == reinterpret_cast<const char*>(left.Data()) && result.TakeBytes(left)) {
    result.Reserve(static_cast<std::size_t>(length + 1));
    std::uint8_t* out = result.MutableData();
    if (!t.b.empty()) std::memcpy(out + t.a.size(), t.b.data(), t.b.size());
    std::memset(out + length, 0, result.Room() - static_cast<std::size_t>(length));
    SetConcatenationType(leftType, rightType, length, result);
    return;
  }
  Operand<TExpValue> l(left), r(right);
  Concatenate(l, r, result);
}

bool CoerceConstantValue(const TExpToken& source, const std::uint8_t* sourceValue, const TExpToken& target,
                         std::uint8_t* destination) {
  std::uint8_t st = source.DataType, tt = target.DataType;
  std::uint8_t bytes[sizeof(TBcdValue)] = {};  // the source value, read before destination is written
  if (IsFixedSize(st)) std::memcpy(bytes, sourceValue, StoredSizeOf(static_cast<TEngineFieldType>(st), 0));
  auto as = [&](auto v) {
    decltype(v) x;
    std::memcpy(&x, bytes, sizeof x);
    return x;
  };
  auto put = [&](auto v) {
    std::memcpy(destination, &v, sizeof v);
    return true;
  };
  auto fail = [&] {
    if (IsFixedSize(tt)) std::memset(destination, 0, StoredSizeOf(static_cast<TEngineFieldType>(tt), 0));
    return false;
  };
  if (st == tt && IsFixedSize(st)) {
    std::memcpy(destination, bytes, StoredSizeOf(static_cast<TEngineFieldType>(st), 0));
    return true;
  }
  // The source as a whole number: integers as they are, float and BCD truncated
  // toward zero; false when it has none within 64 bits.
  auto whole = [&](std::int64_t& n) {
    switch (st) {
      case eftSmallint: n = as(std::int16_t{}); return true;
      case eftWord: n = as(std::uint16_t{}); return true;
      case eftInteger: n = as(std::int32_t{}); return true;
      case eftLargeint: n = as(std::int64_t{}); return true;
      case eftFloat: {
        Extended t = std::trunc(static_cast<Extended>(as(double{})));
        if (!std::isfinite(t) || !FitsInt64(t)) return false;
        n = static_cast<std::int64_t>(t);
        return true;
      }
      case eftBcd: {
        Currency c;
        if (!TryBcdCurrency(bytes, sizeof bytes, c)) return false;
        n = c / kCurrencyScale;
        return true;
      }
      default:
        return false;
    }
  };
  std::int64_t n = 0;
  switch (tt) {
    case eftDate: {
      if (st != eftTimeStamp) return fail();
      Stamp s;
      if (!SplitStamp(as(double{}), s) || s.day < INT32_MIN || s.day > INT32_MAX) return fail();
      return put(static_cast<std::int32_t>(s.day));
    }
    case eftTimeStamp:
      if (st != eftDate) return fail();
      return put(static_cast<double>(as(std::int32_t{})) * kMSecsPerDay);
    case eftSmallint:
    case eftWord:
      if (!whole(n)) return fail();
      return put(static_cast<std::uint16_t>(static_cast<std::uint64_t>(n)));
    case eftInteger:
      if (!whole(n)) return fail();
      return put(Wrap32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n))));
    case eftLargeint:
      if (!whole(n)) return fail();
      return put(n);
    case eftFloat:
      if (IsInteger(st) && whole(n)) return put(static_cast<double>(n));
      if (st == eftBcd) {
        Currency c;
        if (!TryBcdCurrency(bytes, sizeof bytes, c)) return fail();
        return put(static_cast<double>(static_cast<Extended>(c) / kCurrencyScale));
      }
      return fail();
    case eftBcd: {
      Extended units;
      if (IsInteger(st) && whole(n)) units = static_cast<Extended>(n) * kCurrencyScale;
      else if (st == eftFloat) units = RoundHalfEven(static_cast<Extended>(as(double{})) * kCurrencyScale);
      else return fail();
      if (!std::isfinite(units) || !FitsInt64(units)) return fail();
      TBcdValue v;
      CurrencyToBcdValue(target.Scale, v, static_cast<Currency>(units));
      BcdToBytes(v, destination);
      return true;
    }
    default:
      return fail();
  }
}

}  // namespace kiri
