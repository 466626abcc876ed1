#include "db/support/ExpEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/ExpEvaluatorInt.h"
#include "db/support/ExpKernels.h"
#include "db/support/ExpTyping.h"
#include "db/support/FieldTypes.h"
#include "db/support/SqlServices.h"
#include "db/support/ValueConvert.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace expeval {

// ---------------------------------------------------------------------------
// Value helpers

TNodePtr NewResult(const TExpToken& node) {
  TNodePtr result(AcquireExpToken());
  result->CopyFrom(node);
  result->Arguments.clear();
  result->Left = nullptr;
  result->Right = nullptr;
  return result;
}

TNodePtr NewValueResult(const TExpToken& node) {
  TNodePtr result = NewResult(node);
  if (result->BufferCapacity > 0) std::memset(result->Data, 0, static_cast<std::size_t>(result->BufferCapacity));
  result->IsNull = false;
  return result;
}

void FinishResult(TExpToken& result, std::uint8_t evaluatedKind) {
  result.Kind = evaluatedKind == nkSubSelect ? nkColumn : nkConstant;
  result.Left = nullptr;
  result.Right = nullptr;
  result.Arguments.clear();
}

std::string_view NodeText(const TExpToken& node) {
  if (node.IsNull || node.Data == nullptr) return {};
  std::size_t room = static_cast<std::size_t>(std::max(0, std::min(node.DataSize, node.BufferCapacity)));
  const char* s = reinterpret_cast<const char*>(node.Data);
  return {s, strnlen(s, room)};
}

namespace {

std::int64_t TruncateToInt64(long double x) {
  if (!std::isfinite(x)) return 0;
  x = std::trunc(x);
  if (x <= static_cast<long double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  if (x >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(x);
}

}  // namespace

std::int64_t NodeInteger(const TExpToken& node) {
  if (node.IsNull) return 0;
  switch (node.DataType) {
    case eftBoolean:
    case eftWord:
      return LoadValue<std::uint16_t>(node);
    case eftSmallint:
      return LoadValue<std::int16_t>(node);
    case eftInteger:
    case eftDate:
    case eftTime:
      return LoadValue<std::int32_t>(node);
    case eftLargeint:
      return LoadValue<std::int64_t>(node);
    case eftFloat:
      return TruncateToInt64(LoadValue<double>(node));
    case eftBcd: {
      if (node.BufferCapacity < static_cast<std::int32_t>(sizeof(TBcdValue))) return 0;
      TBcdValue bcd = BcdFromBytes(node.Data);
      if (!IsValidBcdValue(bcd)) return 0;
      return BcdValueToCurrency(bcd) / kCurrencyScale;
    }
    default:
      return 0;
  }
}

bool NodeIsTrue(const TExpToken& node) {
  if (node.IsNull) return false;
  if (node.DataType == eftBoolean || node.DataType == eftNone) return LoadValue<std::uint16_t>(node) != 0;
  return NodeInteger(node) != 0;
}

void SetTextValue(TExpToken& result, std::string_view text, bool emptyIsNull) {
  if (text.empty() && emptyIsNull) {
    SetNullValue(result);
    if (result.DataSize < 1) result.SetDataSize(1);
    return;
  }
  result.IsNull = false;
  std::int32_t size = static_cast<std::int32_t>(text.size() + 1);
  result.SetCapacity(size);
  std::memcpy(result.Data, text.data(), text.size());
  result.Data[text.size()] = 0;
  result.DataSize = size;
}

void SetInt32Value(TExpToken& result, std::int32_t value) {
  result.IsNull = false;
  StoreValue(result, value);
  if (result.DataSize < 4) result.DataSize = 4;
}

void SetBooleanValue(TExpToken& result, bool value) {
  result.IsNull = false;
  result.DataType = eftBoolean;
  StoreValue(result, static_cast<std::uint16_t>(value ? 1 : 0));
  result.DataSize = 2;
}

void SetNullValue(TExpToken& result) {
  result.IsNull = true;
  if (result.BufferCapacity > 0) std::memset(result.Data, 0, static_cast<std::size_t>(result.BufferCapacity));
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

std::uint8_t Op(std::uint8_t op) { return op & 0x7F; }

bool IsTextValue(const TExpToken& node) { return node.DataType == eftString || node.DataType == eftBlob; }

// A boolean scratch node for the comparisons of IN and BETWEEN.
TNodePtr CompareNodes(std::uint8_t op, const TExpToken& left, const TExpToken& right, TLanguageId language,
                      TSortId sort) {
  TNodePtr result(AcquireExpToken());
  result->Kind = nkBinary;
  result->OpCode = op;
  SetBinaryResultType(*result, left, right);
  EvaluateBinaryOperator(op, left, right, *result, language, sort);
  return result;
}

[[noreturn]] void RaiseIllegalColumn(const TExpToken& node) {
  RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {},
                   "Internal error: Column '" + node.ColumnName + "'" + " specified illegally");
}

}  // namespace

TNodePtr TEvaluation::Eval(const TExpToken* node) const {
  if (node == nullptr) {
    // A missing operand (a damaged tree) counts as NULL.
    TNodePtr result(AcquireExpToken());
    result->Kind = nkConstant;
    result->IsNull = true;
    return result;
  }
  switch (node->Kind) {
    case nkUnary: {
      TNodePtr operand = Eval(node->Left);
      TNodePtr result = NewValueResult(*node);
      EvaluateUnaryOperator(node->OpCode, *operand, *result);
      FinishResult(*result, node->Kind);
      return result;
    }
    case nkBinary: {
      std::uint8_t op = Op(node->OpCode);
      if (op == opAnd || op == opOr) {
        // The right operand first; it alone decides when it is false (AND) or
        // true (OR), and the left one is then never evaluated.
        TNodePtr right = Eval(node->Right);
        bool rightTrue = LoadValue<std::uint16_t>(*right) != 0 && !right->IsNull;
        if ((op == opAnd && !rightTrue) || (op == opOr && rightTrue)) {
          FinishResult(*right, nkConstant);
          return right;
        }
        TNodePtr left = Eval(node->Left);
        TNodePtr result = NewValueResult(*node);
        EvaluateBinaryOperator(node->OpCode, *left, *right, *result, Language, Sort);
        FinishResult(*result, node->Kind);
        return result;
      }
      TNodePtr left = Eval(node->Left);
      TNodePtr right = Eval(node->Right);
      TNodePtr result = NewValueResult(*node);
      SetBinaryResultType(*result, *left, *right);
      EvaluateBinaryOperator(node->OpCode, *left, *right, *result, Language, Sort);
      FinishResult(*result, node->Kind);
      return result;
    }
    case nkStringCompare: {
      TNodePtr left = Eval(node->Left);
      TNodePtr right = Eval(node->Right);
      TNodePtr result = NewValueResult(*node);
      if (IsTextValue(*left))
        EvaluatePartialComparison(node->OpCode, static_cast<std::uint16_t>(node->PartialLength & 0xFFFF),
                                  node->CaseInsensitive, *left, *right, *result, Language, Sort);
      else
        EvaluateBinaryOperator(node->OpCode, *left, *right, *result, Language, Sort);
      FinishResult(*result, node->Kind);
      return result;
    }
    case nkColumn: {
      TNodePtr result = NewResult(*node);
      if (Callback != nullptr) {
        Callback(Owner, Record, result.get());
      } else if (node->ResolvedFromString()) {
        // The string it was written as: read as that, not as the column's type.
        const TExpStringOrigin& origin = node->StringOrigin();
        result->DataType = origin.Type;
        result->SubType = origin.SubType;
        result->DataSize = static_cast<std::int32_t>(
            std::min<std::uint32_t>(origin.Size, static_cast<std::uint32_t>(result->BufferCapacity)));
        result->Scale = origin.Scale;
      } else {
        RaiseIllegalColumn(*node);
      }
      FinishResult(*result, node->Kind);
      return result;
    }
    case nkFunction:
      return EvalFunction(*node);
    case nkPredicate:
      break;
    default: {
      TNodePtr result = NewResult(*node);
      FinishResult(*result, node->Kind);
      return result;
    }
  }

  // Predicates.
  const TExpToken* testedNode = node->GetArgument(0);
  TNodePtr tested = Eval(testedNode);
  bool outcome = false;
  bool negated = false;
  switch (node->OpCode) {
    case opNotLike:
      negated = true;
      [[fallthrough]];
    case opLike: {
      TNodePtr pattern = Eval(node->GetArgument(1));
      outcome = !tested->IsNull && !pattern->IsNull &&
                LikeMatch(Language, Sort, NodeText(*tested), NodeText(*pattern));
      break;
    }
    case opNotInList:
      negated = true;
      [[fallthrough]];
    case opInList:
      for (std::size_t i = 1; i < node->Arguments.size() && !outcome; ++i) {
        TNodePtr value = Eval(node->Arguments[i]);
        outcome = NodeIsTrue(*CompareNodes(opEqual, *tested, *value, Language, Sort));
      }
      break;
    case opNotInSelect:
      negated = true;
      [[fallthrough]];
    case opInSelect: {
      const TExpToken* subSelect = node->GetArgument(1);
      TNodePtr column = Eval(subSelect);
      TDataQuery* query = subSelect != nullptr ? subSelect->SubQuery : nullptr;
      if (query != nullptr) {
        // The result node stands as "tested value = sub-select column" while the
        // SQL engine sets it as the sub-select's filter.
        TNodePtr comparison = NewValueResult(*node);
        comparison->Kind = nkBinary;
        comparison->OpCode = opEqual;
        comparison->Text = "=";
        comparison->DataType = eftBoolean;
        comparison->DataSize = 2;
        comparison->Left = tested.get();
        comparison->Right = column.get();
        query->SetSubSelectFilter(comparison.get());
        comparison->Left = comparison->Right = nullptr;
        outcome = query->SubSelectRecordCount() > 0;
      }
      break;
    }
    case opNotBetween:
      negated = true;
      [[fallthrough]];
    case opBetween: {
      TNodePtr low = Eval(node->GetArgument(1));
      outcome = NodeIsTrue(*CompareNodes(opGreaterEqual, *tested, *low, Language, Sort));
      if (outcome) {
        TNodePtr high = Eval(node->GetArgument(2));
        outcome = NodeIsTrue(*CompareNodes(opLessEqual, *tested, *high, Language, Sort));
      }
      break;
    }
    default:
      break;
  }
  TNodePtr result = NewValueResult(*node);
  SetBooleanValue(*result, negated ? !outcome : outcome);
  FinishResult(*result, node->Kind);
  return result;
}

}  // namespace expeval

using expeval::TEvaluation;

TExpToken* EvaluateExpression(const TExpToken* node, const void* record, void* owner, TExpColumnCallback callback,
                              TLanguageId language, TSortId sort) {
  TEvaluation evaluation{record, owner, callback, language, sort};
  return evaluation.Eval(node).release();
}

// ---------------------------------------------------------------------------
// ConvertNodeValue

namespace {

// Writes text into a string target of fixed size: at most DataSize - 1 bytes
// (and at most maxBytes), never half a two-byte character, zero-filled to DataSize.
void StoreFixedText(TExpToken& target, std::string_view text, std::size_t maxBytes = std::string_view::npos) {
  std::int32_t size = std::max<std::int32_t>(target.DataSize, 1);
  target.SetCapacity(size);
  std::string_view kept = CutAtCharBoundary(text, std::min(static_cast<std::size_t>(size - 1), maxBytes));
  std::memset(target.Data, 0, static_cast<std::size_t>(size));
  std::memcpy(target.Data, kept.data(), kept.size());
  target.DataSize = size;
}

}  // namespace

void ConvertNodeValue(TExpToken& target, const TExpToken& source) {
  using namespace expeval;
  if (source.IsNull) {
    SetNullValue(target);
    return;
  }
  target.IsNull = false;
  std::int32_t sourceSize = std::max(0, std::min(source.DataSize, source.BufferCapacity));
  if (source.DataType == eftBlob || target.DataType == eftBlob) {
    if (target.DataType == eftBytes || target.DataType == eftVarBytes) {
      // A fixed-size bytes value keeps what its size holds, zero-padded, so that
      // it never carries more bytes than a column of its type has room for.
      std::int32_t size = std::max(target.DataSize, 0);
      target.SetCapacity(std::max(size, 1));
      std::memset(target.Data, 0, static_cast<std::size_t>(target.BufferCapacity));
      std::memcpy(target.Data, source.Data, static_cast<std::size_t>(std::min(sourceSize, size)));
    } else if (target.DataType != eftString) {
      target.SetCapacity(std::max(sourceSize, 1));
      std::memset(target.Data, 0, static_cast<std::size_t>(target.BufferCapacity));
      if (sourceSize > 0) std::memcpy(target.Data, source.Data, static_cast<std::size_t>(sourceSize));
      target.DataSize = sourceSize;
    } else {
      std::int32_t n = std::min(sourceSize, std::max(target.DataSize, 1));
      StoreFixedText(target, NodeText(source), static_cast<std::size_t>(std::max(n - 1, 0)));
    }
    return;
  }
  if (source.DataType == eftString && target.DataType == eftString) {
    // No conversion: the text is kept as far as the target holds it.
    StoreFixedText(target, NodeText(source));
    return;
  }
  std::uint8_t buffer[kExpValueStep] = {};
  std::memcpy(buffer, source.Data, static_cast<std::size_t>(std::min<std::int32_t>(sourceSize, kValueBufferSize)));
  auto narrow = [](std::int32_t n) { return static_cast<std::uint8_t>(std::clamp(n, 0, 255)); };
  bool converted = ConvertFieldValue(source.DataType, narrow(source.DataSize), source.Scale, buffer, target.Scale,
                                     narrow(target.DataSize), target.DataType);
  if (!converted) {
    SetNullValue(target);
    return;
  }
  if (target.DataType == eftString) {
    StoreFixedText(target, std::string_view(reinterpret_cast<const char*>(buffer),
                                            strnlen(reinterpret_cast<const char*>(buffer), kValueBufferSize)));
    return;
  }
  std::int32_t size = std::max(target.DataSize, 0);
  target.SetCapacity(std::max(size, 1));
  std::memset(target.Data, 0, static_cast<std::size_t>(target.BufferCapacity));
  std::memcpy(target.Data, buffer, static_cast<std::size_t>(std::min<std::int32_t>(size, kValueBufferSize)));
}

}  // namespace kiri
