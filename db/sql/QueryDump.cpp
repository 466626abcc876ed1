/*
 * Renders a parsed SQL statement as indented plain text. The three functions at the end number the
 * statement's parts and pass that map down; DumpPart writes one header line per part and then a
 * line per column, source, join, condition and so on. Picture turns expression trees into text by
 * recursion, and TLine assembles lines while leaving out values at their defaults, so what appears
 * is what differs. Output is appended to a caller's string, and the query structures are read
 * without being changed.
 */
#include "db/sql/QueryDump.h"

#include <cstring>
#include <unordered_map>

#include "db/support/ExpToken.h"
#include "db/support/FieldTypes.h"

namespace kiri::sql {

namespace {

// Deeper trees are cut short in the picture.
constexpr int kMaxPictureDepth = 64;

using TPartNumbers = std::unordered_map<const kiri::TDataQuery*, std::size_t>;

// Numbers start at 1 and follow the order of Parts. Without a statement the map is empty, and
// every part then shows as "#?".
TPartNumbers NumberParts(const TQueryStatement* statement) {
  TPartNumbers numbers;
  if (statement != nullptr)
    for (std::size_t i = 0; i < statement->Parts.size(); ++i) numbers.emplace(statement->Parts[i].get(), i + 1);
  return numbers;
}

// "  column t.a", or "  column" for a column without a name.
std::string Head(const char* what, const std::string& table, const std::string& column) {
  // The dot belongs to the table, so a table t with an empty column name gives "t."; the bare word
  // remains when both are empty.
  std::string name = (table.empty() ? "" : table + ".") + column;
  return std::string("  ") + what + (name.empty() ? "" : " " + name);
}

// A part that is not in the map, a null pointer included, gives "#?" instead of failing.
std::string PartName(const kiri::TDataQuery* part, const TPartNumbers& numbers) {
  auto it = numbers.find(part);
  return it == numbers.end() ? std::string("#?") : "#" + std::to_string(it->second);
}

// Reads no further than the smaller of the two sizes and stops at the first zero byte, so the data
// needs no terminator. With DataSize 20, capacity 10 and "abc" plus a zero byte, at most 10 bytes
// are looked at and "abc" comes back. Sizes of zero or less must leave before the cast, which
// would make a negative one huge.
std::string StringValue(const TExpToken& node) {
  std::int32_t size = std::min(node.DataSize, node.BufferCapacity);
  if (size <= 0 || node.Data == nullptr) return {};
  const char* bytes = reinterpret_cast<const char*>(node.Data);
  return std::string(bytes, strnlen(bytes, static_cast<std::size_t>(size)));
}

// Appends the tree to out. Unary, binary and predicate nodes get their own parentheses, so the
// text shows the shape of the tree without any precedence rules: a sum whose right side is a
// product reads like (a + (b * 2)).
void Picture(const TExpToken* node, const TPartNumbers& parts, int depth, std::string& out) {
  // A missing node shows as "-", so a gap in the tree stays visible in its place.
  if (node == nullptr) {
    out += "-";
    return;
  }
  // The root has depth 0, so levels 0 to 64 are drawn and a node at depth 65 becomes "...". This
  // also bounds the recursion and with it the stack used.
  if (depth > kMaxPictureDepth) {
    out += "...";
    return;
  }
  // Draws all arguments as a comma-separated list, one level deeper than the node itself so that
  // the depth limit keeps counting.
  auto arguments = [&](const char* open, const char* close) {
    out += open;
    for (std::size_t i = 0; i < node->Arguments.size(); ++i) {
      if (i > 0) out += ", ";
      Picture(node->Arguments[i], parts, depth + 1, out);
    }
    out += close;
  };
  switch (node->Kind) {
    case nkColumn:
      if (!node->CorrelationName.empty()) out += node->CorrelationName + ".";
      out += node->ColumnName;
      break;
    case nkConstant:
      // The order of the tests decides: a parameter shows as "?" even when it is null or already
      // has a value, and a null string shows as NULL, not as empty quotes.
      if (node->IsParameter)
        out += "?";
      else if (node->IsNull)
        out += "NULL";
      else if (node->DataType == eftString)
        out += "'" + StringValue(*node) + "'";
      else
        out += node->Text;
      break;
    case nkSubSelect:
      // Just the number is written. The subquery is not entered here; DumpStatement gives each
      // part of the statement its own block under that number.
      out += PartName(node->SubQuery, parts);
      break;
    case nkUnary:
      out += "(" + ExpOperatorName(node->Kind, node->OpCode) + " ";
      Picture(node->Left, parts, depth + 1, out);
      out += ")";
      break;
    case nkBinary:
      out += "(";
      Picture(node->Left, parts, depth + 1, out);
      out += " " + ExpOperatorName(node->Kind, node->OpCode) + " ";
      Picture(node->Right, parts, depth + 1, out);
      out += ")";
      break;
    case nkPredicate:
      // (a LIKE 'x%'), (a BETWEEN 1, 5), (a IN 1, 2), (a IN SELECT #2)
      out += "(";
      // The first argument is the tested operand and stands before the operator, so the loop
      // starts at 1. Index 1 is set off by a blank and later ones by a comma; with a single
      // argument nothing follows the operator.
      Picture(node->GetArgument(0), parts, depth + 1, out);
      out += " " + ExpOperatorName(node->Kind, node->OpCode);
      for (std::size_t i = 1; i < node->Arguments.size(); ++i) {
        out += i > 1 ? ", " : " ";
        Picture(node->Arguments[i], parts, depth + 1, out);
      }
      out += ")";
      break;
    default:
      // Other kinds are written like a function call, with empty parentheses when there are no
      // arguments.
      out += ExpOperatorName(node->Kind, node->OpCode);
      arguments("(", ")");
      break;
  }
}

// One line of "name=value" items and flags.
class TLine {
 public:
  // Flags are collected apart from the text, so they end up as one list at the end of the line
  // whatever the order of the calls. Each call returns the line itself, which lets calls be
  // chained.
  explicit TLine(std::string head) : text_(std::move(head)) {}
  TLine& Text(const char* name, const std::string& value) {
    if (!value.empty()) text_ += std::string(" ") + name + "='" + value + "'";
    return *this;
  }
  // Value and default share one type, so callers must pass a default of the field's exact type, as
  // in std::uint8_t{0}; a plain 0 would not compile for a byte field. A byte is printed as a
  // number, not as a character.
  template <typename N>
  TLine& Number(const char* name, N value, N defaultValue) {
    if (value != defaultValue) text_ += std::string(" ") + name + "=" + std::to_string(value);
    return *this;
  }
  TLine& Flag(const char* name, std::uint8_t value) {
    // Any nonzero byte counts as set. Two set flags A and B give "A,B", and unset ones leave no
    // trace.
    if (value != 0) flags_ += (flags_.empty() ? "" : ",") + std::string(name);
    return *this;
  }
  // Ends the line and is meant to be called once: it appends the flags to the stored text, so a
  // second call would repeat them.
  std::string Finish() {
    if (!flags_.empty()) text_ += " flags=" + flags_;
    return text_ + "\n";
  }

 private:
  std::string text_;
  std::string flags_;
};

// The type details follow the picture when the node has a data type. Type 1, subtype 2 and size 20
// on column a give "a type=1/2 size=20"; zero parts are left out.
std::string ColumnNode(const TExpToken* node, const TPartNumbers& parts) {
  std::string out;
  Picture(node, parts, 0, out);
  if (node != nullptr && node->DataType != 0) {
    out += " type=" + std::to_string(node->DataType);
    if (node->SubType != 0) out += "/" + std::to_string(node->SubType);
    if (node->DataSize != 0) out += " size=" + std::to_string(node->DataSize);
    if (node->Scale != 0) out += " scale=" + std::to_string(node->Scale);
  }
  return out;
}

std::string IndexLine(const char* head, const TCreateIndex& index, const TPartNumbers& parts) {
  std::string columns;
  // Index columns are chained through NextArgument. Picture does not follow that link, so each
  // column is drawn on its own here.
  for (const TExpToken* c = index.Columns; c != nullptr; c = c->NextArgument) {
    if (!columns.empty()) columns += ", ";
    Picture(c, parts, 0, columns);
  }
  // The columns go on a second, deeper indented line, which is left out for an index without
  // columns, as when one is dropped by name.
  return TLine(head)
      .Text("name", index.IndexName)
      .Number("compression", index.Compression, std::uint8_t{0})
      .Flag("Unique", index.Unique)
      .Flag("Descending", index.Descending)
      .Flag("NoCase", index.NoCase)
      .Flag("AddIndex", index.AddIndex)
      .Flag("RedefineIndex", index.RedefineIndex)
      .Flag("DropIndex", index.DropIndex)
      .Finish() +
         (columns.empty() ? "" : "    columns " + columns + "\n");
}

// Writes one part: the header line first, then its clauses in a fixed order. Clauses that are
// absent add no line, so an empty list or null tree needs no marker.
void DumpPart(const TDataQuery& q, const TPartNumbers& parts, std::string& out) {
  // A freshly made set of fields supplies the defaults, so a changed default in TDataQueryFields
  // is followed here without an edit.
  const TDataQueryFields defaults;
  TLine head(PartName(&q, parts) + " " + std::string(TDataQuery::KindName(q.StatementKind)));
  head.Number("RequestLive", q.RequestLive, std::uint8_t{0})
      .Number("MaxRowCount", q.MaxRowCount, defaults.MaxRowCount)
      .Number("TopCount", q.TopCount, defaults.TopCount)
      .Text("Target", q.TargetTableName)
      .Text("IndexName", q.IndexName)
      .Number("LanguageId", q.LanguageId, defaults.LanguageId)
      .Number("SortId", q.SortId, defaults.SortId)
      .Text("Password", q.Password)
      .Text("Description", q.Description)
      .Number("BlobBlockSize", q.BlobBlockSize, defaults.BlobBlockSize)
      .Number("UserMajorVersion", q.UserMajorVersion, defaults.UserMajorVersion)
      .Number("UserMinorVersion", q.UserMinorVersion, defaults.UserMinorVersion)
      .Number("LastAutoInc", q.LastAutoInc, defaults.LastAutoInc)
      .Number("CommitInterval", q.CommitInterval, defaults.CommitInterval)
      .Number("UnionAll", q.UnionAll, defaults.UnionAll)
      .Flag("IsSubQuery", q.IsSubQuery)
      .Flag("IsUnionPart", q.IsUnionPart)
      .Flag("Parenthesised", q.Parenthesised)
      .Flag("Distinct", q.Distinct)
      .Flag("SelectAll", q.SelectAll)
      .Flag("HasAverage", q.HasAverage)
      .Flag("HasExpressionColumns", q.HasExpressionColumns)
      .Flag("MultipleSources", q.MultipleSources)
      .Flag("HasWhere", q.HasWhere)
      .Flag("HasGroupBy", q.HasGroupBy)
      .Flag("HasHaving", q.HasHaving)
      .Flag("HavingGiven", q.HavingGiven)
      .Flag("HasOrderBy", q.HasOrderBy)
      .Flag("OrderByNoCase", q.OrderByNoCase)
      .Flag("HasUnion", q.HasUnion)
      .Flag("InMemory", q.InMemory)
      .Flag("InsertFromSelect", q.InsertFromSelect)
      .Flag("WithLocks", q.WithLocks)
      .Flag("NoJoinOptimize", q.NoJoinOptimize)
      .Flag("LanguageGiven", q.LanguageGiven)
      .Flag("SortGiven", q.SortGiven)
      .Flag("Encrypted", q.Encrypted)
      .Flag("EncryptedGiven", q.EncryptedGiven)
      .Flag("DescriptionGiven", q.DescriptionGiven)
      .Flag("BlobBlockSizeGiven", q.BlobBlockSizeGiven)
      .Flag("UserMajorGiven", q.UserMajorGiven)
      .Flag("UserMinorGiven", q.UserMinorGiven)
      .Flag("NoAutoInc", q.NoAutoInc)
      .Flag("NoBackup", q.NoBackup)
      .Flag("CommitIntervalGiven", q.CommitIntervalGiven)
      .Flag("CommitFlush", q.CommitFlush)
      .Flag("IfExists", q.IfExists)
      .Flag("IfNotExists", q.IfNotExists)
      .Flag("StopWordsGiven", q.StopWordsGiven);
  out += head.Finish();
  // Linked parts are named by number and not entered. Union parts point at each other in both
  // directions, so following the links would not end.
  if (q.PreviousUnionPart != nullptr) out += "  previous " + PartName(q.PreviousUnionPart, parts) + "\n";
  if (q.NextUnionPart != nullptr) out += "  union " + PartName(q.NextUnionPart, parts) + "\n";
  if (q.InsertSource != nullptr) out += "  insert source " + PartName(q.InsertSource, parts) + "\n";

  for (const auto& f : q.ResultFields) {
    std::string expression;
    // A plain column is already named at the start of the line. For it the expression stays empty,
    // and Text then drops the item.
    if (f->IsExpression || f->AggregateKind != akNone) Picture(f->Expression, parts, 0, expression);
    out += TLine(Head("column", f->TableName, f->ColumnName))
               .Text("alias", f->Alias)
               .Number("aggregate", f->AggregateKind, std::uint8_t{0})
               .Text("text", f->ExpressionText)
               .Text("expression", expression)
               .Flag("IsExpression", f->IsExpression)
               .Flag("AliasDefaulted", f->AliasDefaulted)
               .Finish();
  }
  // The number printed here is the one the join lines refer to. A correlation name equal to the
  // table name says nothing new and is left out.
  for (const auto& s : q.SourceTables)
    out += TLine("  source " + std::to_string(s->TableNumber) + " " + s->TableName)
               .Text("corr", s->CorrelationName == s->TableName ? std::string() : s->CorrelationName)
               .Text("database", s->DatabaseName)
               .Flag("InMemory", s->InMemory)
               .Finish();
  for (const auto& j : q.JoinExpressions) {
    static const char* const kKinds[] = {"CHAINED", "INNER", "LEFT", "RIGHT"};
    std::string condition;
    Picture(j->Condition, parts, 0, condition);
    // The kind is checked before it indexes the array; an unknown kind or a join without a table
    // shows as "?". Kind 2 on table 3 starts with "join LEFT 3 on", and a missing condition
    // follows as "-".
    out += std::string("  join ") + (j->Kind < 4 ? kKinds[j->Kind] : "?") + " " +
           (j->Table != nullptr ? std::to_string(j->Table->TableNumber) : std::string("?")) + " on " + condition +
           "\n";
  }
  // Tested here because Picture would draw a null tree as "-", which would look like a clause with
  // a hole in it.
  if (q.WhereExpression != nullptr) {
    std::string where;
    Picture(q.WhereExpression, parts, 0, where);
    out += "  where " + where + "\n";
  }
  for (const auto& g : q.GroupByFields)
    out += TLine(Head("group", g->TableName, g->ColumnName))
               .Number("number", g->ColumnNumber, std::uint16_t{0})
               .Finish();
  if (q.HavingExpression != nullptr) {
    std::string having;
    Picture(q.HavingExpression, parts, 0, having);
    out += "  having " + having + "\n";
  }
  // Column number 0 is treated as not given and is left out.
  for (const auto& o : q.OrderByFields)
    out += TLine(Head("order", o->TableName, o->ColumnName))
               .Number("number", o->ColumnNumber, std::uint16_t{0})
               .Flag("Descending", o->Descending)
               .Finish();
  // Targets and values come from separate lists and are printed one list after the other, each in
  // its own order, so lists of different lengths can be seen as such.
  for (const auto& f : q.UpdateFields) {
    out += TLine(Head("target", f->TableName, f->ColumnName))
               .Text("text", f->ExpressionText)
               .Finish();
  }
  for (const auto& v : q.UpdateValues) {
    std::string expression;
    Picture(v->Expression, parts, 0, expression);
    out += "  value " + expression + "\n";
  }
  for (const auto& c : q.CreateFields) {
    // The flags ending in Given tell an empty value from an absent one: Text drops an empty
    // default, but DefaultGiven still shows that the statement named one.
    out += TLine("  define " + ColumnNode(c->Column, parts))
               .Text("description", c->FieldDescription)
               .Text("default", c->DefaultValue)
               .Text("min", c->MinValue)
               .Text("max", c->MaxValue)
               .Number("charcase", c->CharCase, std::uint8_t{0})
               .Number("at", c->AtPosition, std::uint16_t{0})
               .Flag("Required", c->Required)
               .Flag("AddColumn", c->AddColumn)
               .Flag("RedefineColumn", c->RedefineColumn)
               .Flag("DropColumn", c->DropColumn)
               .Flag("DescriptionGiven", c->DescriptionGiven)
               .Flag("RequiredGiven", c->RequiredGiven)
               .Flag("DefaultGiven", c->DefaultGiven)
               .Flag("MinGiven", c->MinGiven)
               .Flag("MaxGiven", c->MaxGiven)
               .Flag("CharCaseGiven", c->CharCaseGiven)
               .Finish();
    // A second token chained behind the column is the other name in a rename. It gets its own
    // line, since ColumnNode above draws the first token alone.
    if (c->Column != nullptr && c->Column->NextArgument != nullptr)
      out += "    renames " + ColumnNode(c->Column->NextArgument, parts) + "\n";
  }
  for (const auto& i : q.CreateIndexes) out += IndexLine("  index", *i, parts);
  if (q.TextIndex != nullptr) out += IndexLine("  text index", *q.TextIndex, parts);
  // Depends on the flag and not on the count, so a list given without words still prints its line.
  if (q.StopWordsGiven) {
    std::string words;
    for (int i = 0; i < q.StopWords.Count(); ++i) words += (i > 0 ? "|" : "") + q.StopWords.Strings(i);
    out += "  stop words " + words + "\n";
  }
  auto charSet = [&](const char* name, const TCharSet& set) {
    // An empty, default-made set prints nothing.
    if (set == TCharSet{}) return;
    std::string members;
    // Starts at 1, so character 0 is left out and the text holds no zero byte from here. The
    // counter is an int because an unsigned char would wrap from 255 to 0 and never end the loop.
    for (int c = 1; c < 256; ++c)
      if (set.Contains(static_cast<unsigned char>(c))) members += static_cast<char>(c);
    out += std::string("  ") + name + " '" + members + "'\n";
  };
  charSet("space chars", q.SpaceChars);
  charSet("include chars", q.IncludeChars);
}

}  // namespace

// The statement may be null; it serves just to number subqueries, which then show as "#?".
std::string ExpressionPicture(const TExpToken* tree, const TQueryStatement* statement) {
  std::string out;
  Picture(tree, NumberParts(statement), 0, out);
  return out;
}

// The number in the header comes from the query's place in the given statement, so a query from
// elsewhere is headed "#?".
std::string DumpQuery(const TDataQuery& query, const TQueryStatement& statement) {
  std::string out;
  DumpPart(query, NumberParts(&statement), out);
  return out;
}

// The parts are written in the order they are numbered, so a reference to "#2" leads to the second
// block. One map serves all of them.
std::string DumpStatement(const TQueryStatement& statement) {
  TPartNumbers parts = NumberParts(&statement);
  std::string out;
  for (const auto& part : statement.Parts) DumpPart(*part, parts, out);
  return out;
}

}  // namespace kiri::sql
