// Inputs at the limits of the expression language: trees as deep as the
// grammar builds them, LIKE over long texts, values that multiply and chains
// whose declared sizes add up. Each must dump, and end in its value or in the
// budget's error, quickly, with little memory and on a small thread stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "db/support/ExpFilterFixture.h"

namespace kiri {
namespace {

using test::CheckedFilter;
using test::ExpTable;
using test::Shape;

// Runs f on a thread whose stack is small (a server session's may be), and
// passes on what it raises.
void OnSmallStack(const std::function<void()>& f) {
  struct Job {
    const std::function<void()>* f;
    std::exception_ptr error;
  } job{&f, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      (*j->f)();
    } catch (...) {
      j->error = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (job.error) std::rethrow_exception(job.error);
}

// Bytes of value buffer the nodes of a tree hold that are no constants, those
// nodes, and all nodes.
void Measure(const TExpToken* node, std::int64_t& bytes, std::int64_t& nodes, std::int64_t& all) {
  std::vector<const TExpToken*> pending{node};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    ++all;
    if (n->Kind != nkConstant) {
      bytes += n->BufferCapacity;
      ++nodes;
    }
    pending.push_back(n->Left);
    pending.push_back(n->Right);
    for (const TExpToken* a : n->Arguments) pending.push_back(a);
  }
}

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

std::string Sum(int terms) { return "Age" + Repeat(" + 1", terms - 1) + " = " + std::to_string(34 + terms - 1); }

std::string NestedReplace(int levels) {
  std::string text = "'a'";
  for (int i = 0; i < levels; ++i) text = "REPLACE('a' WITH 'aaaaaaaaaa' IN " + text + ")";
  return "LENGTH(" + text + ")";
}

std::string LikeText(int n, const char* end) {
  return "'" + std::string(static_cast<std::size_t>(n), 'a') + "' LIKE '%" +
         std::string(static_cast<std::size_t>(n - 1), 'a') + end + "'";
}

struct LimitCase {
  const char* name;
  std::string text;
  std::string value;    // Shape of the value, or the budget error's text
  std::int64_t budget;  // bytes the evaluation may make
  bool dump;            // dumped too (a dump's indentation grows with depth squared)
};

const std::string kBudgetError = "Expression evaluation needs more than 67108864 bytes for its intermediate values";

std::vector<LimitCase> Cases() {
  return {
      // 4,094 terms is within the grammar's depth; the tree is as deep.
      {"deepest sum", Sum(4094), "t4:true", kExpEvaluationBudget, false},
      {"deepest sum, false", Sum(4094) + " + 1", "t4:false", kExpEvaluationBudget, false},
      {"deep sum, dumped", Sum(2000), "t4:true", kExpEvaluationBudget, true},
      // Quadratic before: n "a"s against "%" + (n - 1) "a"s + "b".
      {"LIKE of 50,000 characters", LikeText(50000, "b"), "t4:false", kExpEvaluationBudget, true},
      {"LIKE of 50,000 characters, matching", LikeText(50000, "a"), "t4:true", kExpEvaluationBudget, true},
      // Six ten-fold REPLACEs make 10^6 bytes; the eighth's 10^8 exceed the budget.
      {"six nested REPLACEs", NestedReplace(6), "t6:1000000", kExpEvaluationBudget, true},
      {"eight nested REPLACEs", NestedReplace(8), kBudgetError, kExpEvaluationBudget, true},
      // 4,095 links over a column declared as 255 characters: the declared sizes
      // add up to 2 GB, the values to 24,570 bytes, which the chain copies once.
      {"longest || chain", "LENGTH(" + Repeat("Remark || ", 4094) + "Remark)", "t6:24570", 100000, false},
  };
}

TEST(ExpLimits, DeepAndLargeInputsEndInTheirValueOrTheBudgetError) {
  for (const LimitCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ExpTable table;
    TExpToken* tree = CheckedFilter(table, c.text, nullptr, false);
    ASSERT_NE(tree, nullptr);
    // Declared sizes are not buffers: every operator, function and column node
    // keeps its one step of value buffer.
    std::int64_t bytes = 0, nodes = 0, all = 0;
    Measure(tree, bytes, nodes, all);
    EXPECT_LE(bytes, nodes * kExpValueStep);
    std::string value;
    OnSmallStack([&] {
      if (c.dump) {
        std::string dump = DumpExpressionTree(tree);
        EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), all);
      }
      TExpEvaluator evaluator(&table, ExpTable::Value, 0, 0);
      evaluator.SetBudget(c.budget);
      try {
        TExpToken* result = MakeResultNode(evaluator.Evaluate(tree, &table.Rows[0]), nkConstant);
        value = Shape(result);
        ReleaseExpToken(result);
      } catch (const EKiriEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
        value = e.ContextExtra;
      }
    });
    EXPECT_EQ(value, c.value);
    ReleaseExpressionTree(tree);
  }
}

// The owner chooses the error the budget raises.
TEST(ExpLimits, TheBudgetRaisesTheOwnersError) {
  ExpTable table;
  // Eight readings of 6 bytes: the last two links make 43 and 6 more bytes.
  TExpToken* tree = CheckedFilter(table, "LENGTH(" + Repeat("Remark || ", 7) + "Remark) = 48", nullptr, false);
  ASSERT_NE(tree, nullptr);
  TExpEvaluator evaluator(&table, ExpTable::Value, 0, 0);
  evaluator.SetBudget(20, KIRI_INVALIDFILTER, "people");
  try {
    evaluator.Evaluate(tree, &table.Rows[0]);
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER);
    EXPECT_EQ(e.ContextTable, "people");
    EXPECT_EQ(e.ContextExtra, "Expression evaluation needs more than 20 bytes for its intermediate values");
  }
  // Each evaluation has the whole budget again.
  evaluator.SetBudget(60);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(evaluator.IsTrue(tree, &table.Rows[0]));
  ReleaseExpressionTree(tree);
}

}  // namespace
}  // namespace kiri
