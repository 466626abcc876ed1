#pragma once
// Index maintenance on the tree layer: the key test and the freeing of a whole
// tree that the cursor's index maintenance needs beside the insert and delete
// walks of IndexPage.h, and the progress steps of long table operations. Kept
// apart from the cursor so that they run over any page store, the in-memory
// one of the tree tests included.
//
// Both walks run where no other user can change the index: under the table's
// write lock or on an exclusive table. A page fetch that reports a change is
// therefore damage (8965), as in the insert and delete walks.

#include <cstdint>

#include "db/engine/IndexPage.h"
#include "db/engine/IndexStore.h"

namespace kiri {

// True when the cursor's current index holds exactly that key: from the root,
// every page's FindKey position leads the way down, the leaf tells. False when
// the index has no root.
bool IndexKeyExists(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key);

// Puts every page of the subtree under `page` on the current index's free
// list: on a branch the subtrees of its slots first, in slot order, then the
// page itself. The index's root reference is the caller's.
void FreeIndexSubtree(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t page);

// Puts every page reachable from the root of the current index on its free
// list: through the child references of branches and the links between the
// pages of each level. A tree cut off half-way through a split (a new page
// linked beside its sibling but not yet named by the parent) loses no page.
void FreeIndexTreeFromRoot(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t root);

// When a long operation reports its progress: after each unit of work the
// percentage done (fraction dropped) is due once it has reached the last one
// reported (0 at the start) plus the step; at the end 100 is due unless it was
// the last one reported.
class TProgressSteps {
 public:
  // A step of 0 counts as 100 (only the end is reported).
  explicit TProgressSteps(std::uint16_t step) : Step(step == 0 ? 100 : step) {}
  // The percentage to report after `done` of `total` units; -1 when none is due.
  int Advance(std::int64_t done, std::int64_t total);
  // 100, or -1 when 100 was the last percentage reported.
  int Finish();

 private:
  int Step;
  int Last = 0;
};

}  // namespace kiri
