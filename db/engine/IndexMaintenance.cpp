/*
 * Walks index trees through the page store to look up a key or to free the pages of a tree, and
 * thins out progress reports. Each fetched page is held by a TPageGuard, which releases it even
 * when damage raises an error. A page number or page kind that does not fit a tree is reported as
 * KIRI_INDEXCORRUPT.
 */
#include "db/engine/IndexMaintenance.h"

#include <set>
#include <vector>

namespace kiri {

namespace {

// The returned page is held, so the caller must put it in a guard. Page numbers start at 1, which
// makes 0 a broken reference.
TPage* FetchOrCorrupt(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t number) {
  TPage* page = nullptr;
  if (number == 0 || !store.GetPage(cursor, number, false, page)) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  return page;
}

}  // namespace

bool IndexKeyExists(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key) {
  TPage* root = nullptr;
  bool changed = false;
  // No root and no reported change means an empty index, so the key is absent.
  if (!store.GetRootPage(cursor, root, changed)) {
    if (changed) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    return false;
  }
  TPageGuard current(store, root);
  for (int depth = 1;; ++depth) {
    TPage& page = *current.Get();
    bool found = false;
    const int position = page.FindKey(cursor, key, found);
    if (page.IsLeaf()) return found;
    if (!page.IsBranch() || depth >= kMaxTreeDepth) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    // The child is fetched before Reset runs, so the parent is still held while its reference is
    // read.
    current.Reset(FetchOrCorrupt(cursor, store, page.GetRef(position)));
  }
}

namespace {

// Children are freed before their parent, whose guard holds it meanwhile. The depth limit ends the
// recursion when damaged references form a circle.
void FreeSubtree(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t number, int depth) {
  if (depth > kMaxTreeDepth) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  TPageGuard guard(store, FetchOrCorrupt(cursor, store, number));
  TPage& page = *guard.Get();
  // A tree page always holds keys. A page already on a free list (or written
  // as one) is reached only through damage; freeing it again would make its
  // list run in a circle.
  if (page.Free || page.KeyCount == 0) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  if (page.IsBranch()) {
    std::vector<std::int32_t> children;
    children.reserve(static_cast<std::size_t>(page.KeyCount));
    for (int i = 1; i <= page.KeyCount; ++i) children.push_back(page.GetRef(i));
    for (std::int32_t child : children) FreeSubtree(cursor, store, child, depth + 1);
  } else if (!page.IsLeaf()) {
    store.RaiseIndexError(KIRI_INDEXCORRUPT);
  }
  store.FreePage(cursor, &page);
}

}  // namespace

void FreeIndexSubtree(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t page) {
  FreeSubtree(cursor, store, page, 1);
}

// Follows sibling links as well as child references, so it also reaches pages that no branch
// refers to. Root 5 with linked leaves 7 and 8 is collected as 5, 8, 7; the set skips the repeats.
// A root of 0 frees nothing.
void FreeIndexTreeFromRoot(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t root) {
  std::set<std::int32_t> seen;
  std::vector<std::int32_t> pending{root};
  std::vector<std::int32_t> pages;
  while (!pending.empty()) {
    const std::int32_t number = pending.back();
    pending.pop_back();
    if (number == 0 || !seen.insert(number).second) continue;
    TPageGuard guard(store, FetchOrCorrupt(cursor, store, number));
    const TPage& page = *guard.Get();
    if (page.Free || page.KeyCount == 0 || !(page.IsBranch() || page.IsLeaf())) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    pages.push_back(number);
    if (page.IsBranch()) {
      for (int i = 1; i <= page.KeyCount; ++i) pending.push_back(page.GetRef(i));
    }
    pending.push_back(page.NextPage);
    pending.push_back(page.PrevPage);
  }
  // Freeing starts after the whole walk, so damage found on the way raises before any page is
  // freed.
  for (const std::int32_t number : pages) {
    TPageGuard guard(store, FetchOrCorrupt(cursor, store, number));
    store.FreePage(cursor, guard.Get());
  }
}

// Returns the new percentage, or -1 when there is nothing to report. With Last 10 and Step 5, 29
// of 200 gives 14 and is held back, while 30 of 200 gives 15 and is returned.
int TProgressSteps::Advance(std::int64_t done, std::int64_t total) {
  if (total <= 0) return -1;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent < Last + Step) return -1;
  Last = percent;
  return percent;
}

// Reports 100 once, and not at all if Advance already did.
int TProgressSteps::Finish() {
  if (Last == 100) return -1;
  Last = 100;
  return 100;
}

}  // namespace kiri
