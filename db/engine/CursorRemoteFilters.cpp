// The remote form of the filter operations: a remote cursor keeps its filters
// in its list like a local one (each with the server's handle of the matching
// filter, no bitmap), and the server, which builds the bitmaps, is told of
// every change.
//
// Items after the cursor handle:
//   69 ADDEXPRFILTER      tree length (4), the serialised tree (the linked
//                         layout for servers before 3.04, the list layout
//                         from 3.04 on), owns expression (1), evaluate last
//                         (1), cost based (1), estimate counts (1, servers
//                         from 3.11 on)                  -> handle (4), level (1)
//   70 ADDCALLBACKFILTER  evaluate last (1), cost based (1), estimate counts
//                         (1, servers from 3.11 on)      -> handle (4)
//   71 DROPFILTER, 72 ACTIVATEFILTER, 73 DEACTIVATEFILTER
//                         the position items, filter handle (4; 0 for all)
//                                                        -> the position items
//
// A callback filter is evaluated by the server, which asks about each record
// with the record-filter callback (AnswerCallback in CursorRemote.cpp).

#include "db/engine/DataCursor.h"
#include "db/engine/RemoteCodes.h"
#include "db/support/ExpStream.h"
#include "db/support/ExpTree.h"

namespace kiri {

namespace {

// Servers from this version on read the list layout of a tree.
constexpr std::int64_t kListTreeServerVersion = 30400;
// Servers from this version on take the estimate-counts flag.
constexpr std::int64_t kEstimateCountsServerVersion = 31100;

void RemoteFilterColumnValue(void* owner, const void* record, const TExpToken& column, TExpValue& result) {
  static_cast<TDataCursor*>(owner)->GetFilterColumnValue(static_cast<const std::uint8_t*>(record), column, result);
}

struct TPoolTree {
  TExpToken* Tree;
  ~TPoolTree() {
    if (Tree) ReleaseExpressionTree(Tree);
  }
};

}  // namespace

TFilter* TDataCursor::RemoteAddFilter(void* userData, std::optional<std::string_view> text, TExpToken* tree,
                                      bool ownsExpression, TFilterCallback callback, bool evaluateLast,
                                      bool estimateCounts, bool costBased, bool caseInsensitive,
                                      bool noPartialCompare) {
  if (Filters.size() >= kMaxFilters) Raise(KIRI_INTERNALLIMIT);
  std::unique_ptr<TFilter> filter;
  if (text) {
    TPoolTree parsed{ParseFilterText(*text)};
    CheckFilterExpression(parsed.Tree);
    NormalizeFilterComparison(parsed.Tree);
    TPoolTree prepared{PrepareExpressionTree(parsed.Tree, this, RemoteFilterColumnValue, LanguageId, SortId,
                                             caseInsensitive, noPartialCompare)};
    filter = std::make_unique<TFilter>(*this, prepared.Tree, true, evaluateLast, estimateCounts, costBased, userData,
                                       nullptr);
    prepared.Tree = nullptr;
  } else if (tree) {
    filter = std::make_unique<TFilter>(*this, tree, ownsExpression, evaluateLast, estimateCounts, costBased, userData,
                                       nullptr);
  } else if (callback) {
    filter = std::make_unique<TFilter>(*this, nullptr, false, evaluateLast, estimateCounts, costBased, userData,
                                       std::move(callback));
  } else {
    Raise(KIRI_INVALIDFILTER, {}, {}, "filter expression is invalid");
  }

  const std::int64_t version = GetServerVersion();
  if (filter->IsCallback) {
    BeginCursorRequest(REQUEST_ADDCALLBACKFILTER, false);
  } else {
    TExpBuffer buffer;
    if (version >= kListTreeServerVersion) {
      SerializeListTree(filter->Expression, buffer);
    } else {
      // The linked layout moves arguments into links: a copy is converted.
      TPoolTree linked{CopyExpressionTree(filter->Expression)};
      ConvertToLinkedTree(linked.Tree);
      SerializeLinkedTree(linked.Tree, buffer);
    }
    BeginCursorRequest(REQUEST_ADDEXPRFILTER, false);
    PutRequestNumber(buffer.size(), 4);
    PutRequestBytes(buffer.data(), buffer.size());
    PutRequestNumber(filter->OwnsExpression ? 1 : 0, 1);
  }
  PutRequestNumber(evaluateLast ? 1 : 0, 1);
  PutRequestNumber(costBased ? 1 : 0, 1);
  if (version >= kEstimateCountsServerVersion) PutRequestNumber(estimateCounts ? 1 : 0, 1);
  RemoteCall();
  const std::int32_t handle = static_cast<std::int32_t>(ReplyNumber(4));
  const std::uint8_t level = filter->IsCallback ? 0 : static_cast<std::uint8_t>(ReplyNumber(1));
  filter->RemoteHandle = handle;
  filter->OptimizeLevel = level;

  auto at = Filters.end();
  if (!evaluateLast) {
    for (at = Filters.begin(); at != Filters.end() && !(*at)->EvaluateLast; ++at) {
    }
  }
  TFilter* added = filter.get();
  Filters.insert(at, std::move(filter));
  return added;
}

void TDataCursor::RemoteFilterRequest(std::uint16_t code, std::int32_t handle) {
  BeginCursorRequest(code, true);
  PutRequestNumber(static_cast<std::uint32_t>(handle), 4);
  RemoteCall();
  ReadPositionReply();
}

void TDataCursor::RemoteDropFilter(TFilter* filter) {
  std::int32_t handle = 0;
  if (filter) {
    auto it = FindFilter(filter);
    if (it == Filters.end()) Raise(KIRI_NOSUCHFILTER);
    handle = (*it)->RemoteHandle;
    Filters.erase(it);
  } else {
    Filters.clear();
  }
  UpdateUseBitmap();
  RemoteFilterRequest(REQUEST_DROPFILTER, handle);
}

void TDataCursor::RemoteSwitchFilter(TFilter* filter, bool activate) {
  std::int32_t handle = 0;
  if (filter) {
    auto it = FindFilter(filter);
    if (it == Filters.end()) Raise(KIRI_NOSUCHFILTER);
    handle = (*it)->RemoteHandle;
    activate ? (*it)->Activate() : (*it)->Deactivate();
  } else {
    for (auto& each : Filters) activate ? each->Activate() : each->Deactivate();
  }
  UpdateUseBitmap();
  RemoteFilterRequest(activate ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER, handle);
}

bool TDataCursor::AnswerRecordFilter(const std::uint8_t* record, std::int32_t recordNumber) {
  for (const auto& filter : Filters) {
    if (filter->IsCallback) return filter->Callback(filter->UserData, *this, record, recordNumber);
  }
  return false;
}

}  // namespace kiri
