// Result columns: "*" expanded, every column reference bound to a source,
// the type of each result field fixed, names generated for columns without an
// alias, and the field descriptors of the result table.

#include <algorithm>

#include "db/sql/QueryStatement.h"
#include "db/sql/SqlExec.h"
#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

namespace {

constexpr std::size_t kMaxResultColumns = 1024;
// In bytes, not characters: a name of two-byte characters holds at most 15 of them.
constexpr std::size_t kMaxColumnName = 30;

// Keeps the end of the text, in at most n bytes. The result can be shorter than n: two two-byte
// characters with n = 3 give only the second one, 2 bytes, because starting at byte 1 would split
// the first.
std::string LastChars(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // Whole characters: start at the first character boundary inside the last n bytes.
  std::size_t from = 0;
  while (from < text.size() && text.size() - from > n) from += CharLenAt(text, from);
  return std::string(text.substr(from));
}

std::string_view KindWord(std::uint8_t kind) {
  switch (kind) {
    case akSum: return "Sum Of ";
    case akRunSum: return "Running Sum Of ";
    case akMin: return "Min Of ";
    case akMax: return "Max Of ";
    case akAvg: return "Average Of ";
    case akCount: return "Count Of ";
    default: return "";
  }
}

// True for a COUNT whose argument is missing or is "*". Such a column has no field of its own, so
// BindAndName treats it apart from COUNT of a named column.
bool IsCountAll(const TResultField& f) {
  if (f.AggregateKind != akCount || f.Expression == nullptr) return false;
  const TExpToken* argument = f.Expression->GetArgument(0);
  return argument == nullptr || (argument->Kind == nkColumn && argument->ColumnName == "*");
}

[[noreturn]] void InvalidSourceColumn(std::string_view column, std::string_view table) {
  RaiseSqlError("Invalid column name '" + std::string(column) + "' or table correlation name '" + std::string(table) +
                "' specified in source columns");
}

// The node carries names only. It is bound to its source when FixTypes runs the checker over it
// with BindSourceColumn.
TExpToken* ColumnNode(const TSourceTable& source, const TFieldDesc& desc) {
  TExpToken* node = AcquireExpToken();
  node->Kind = nkColumn;
  node->ColumnName = desc.Name();
  node->Text = desc.Name();
  node->CorrelationName = source.CorrelationName;
  return node;
}

// Inserts one result column for each visible field of the source, starting at position, and
// returns the position after the last one inserted. The source's cursor must be open; field
// numbers run from 1.
std::size_t ExpandTableColumns(TDataQuery& query, TSourceTable& source, std::size_t position) {
  TDataCursor& cursor = *source.Cursor;
  for (std::uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    TFieldDesc desc = cursor.GetTableFieldDesc(n);
    if (desc.Bytes[kFdHidden] != 0) continue;
    auto field = std::make_unique<TResultField>(&query);
    field->SourceTable = &source;
    field->TableName = source.CorrelationName;
    field->ColumnName = desc.Name();
    field->Alias = desc.Name();
    field->FieldNumber = desc.FieldNumber();
    field->ExpressionText = desc.Name();
    field->Expression = ColumnNode(source, desc);
    query.ResultFields.insert(query.ResultFields.begin() + static_cast<std::ptrdiff_t>(position), std::move(field));
    ++position;
  }
  return position;
}

// Replaces each "*" or "table.*" in place. In SELECT A, * over two tables with 2 and 3 visible
// fields, the star at index 1 is erased, the first table fills 1 and 2, the second 3 to 5, and the
// walk goes on at 6, so inserted columns are not looked at again. COUNT(*) has an aggregate kind
// and is passed over.
void Expand(TDataQuery& query) {
  std::size_t i = 0;
  while (i < query.ResultFields.size()) {
    TResultField& f = *query.ResultFields[i];
    if (f.ColumnName != "*" || f.AggregateKind != akNone) {
      ++i;
      continue;
    }
    if (!f.AliasDefaulted && !f.Alias.empty())
      RaiseSqlError("Invalid use of column correlation name '" + f.Alias + "' for '*' specified in source columns");
    // Copied because the erase below destroys the column that f refers to.
    std::string table = f.TableName;
    query.ResultFields.erase(query.ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    if (!table.empty()) {
      std::uint16_t unused = 0;
      TSourceTable* source = ResolveColumn(query, table, "*", unused);
      if (source == nullptr) InvalidSourceColumn("*", table);
      i = ExpandTableColumns(query, *source, i);
    } else {
      std::vector<TSourceTable*> written;
      for (auto& s : query.SourceTables) written.push_back(s.get());
      // An unqualified star lists the tables as the statement wrote them, whatever order
      // SourceTables is in.
      std::stable_sort(written.begin(), written.end(),
                       [](const TSourceTable* a, const TSourceTable* b) { return a->TableNumber < b->TableNumber; });
      for (TSourceTable* s : written) i = ExpandTableColumns(query, *s, i);
    }
  }
}

// Brings a size into the byte fields of TResultField without wrapping: 300 becomes 251 and -1
// becomes 0.
std::uint8_t Clamp251(std::int32_t n) { return static_cast<std::uint8_t>(std::clamp<std::int32_t>(n, 0, 251)); }

void FixTypes(TDataQuery& query) {
  query.HasBlobColumns = 0;
  for (auto& owned : query.ResultFields) {
    TResultField& f = *owned;
    TExpToken* e = f.Expression;
    if (e == nullptr) continue;
    CheckExpressionTypes(KIRI_SQLPARSE, {}, {}, "source columns", e, nullptr, &query, BindSourceColumn, false, true,
                         &query);
    e = f.Expression;
    // For an aggregate the Source fields describe its argument and the Result fields the aggregate
    // itself: in AVG(X), X gives the source type and the whole node the result type.
    TExpToken* value = f.AggregateKind != akNone ? e->GetArgument(0) : e;
    // An expression that turns out to be a bare column, also as the argument of an aggregate,
    // becomes a plain column reference. BindAndName then resolves it by name, and
    // BuildResultFieldDescs can copy the field's own descriptor when there is no aggregate. A
    // written alias stays.
    if (f.IsExpression && value != nullptr && value->Kind == nkColumn && value->ColumnName != "*") {
      f.IsExpression = 0;
      f.TableName = value->CorrelationName;
      f.ColumnName = value->ColumnName;
      f.FieldNumber = value->FieldNo;
      if (f.AliasDefaulted && f.AggregateKind == akNone) f.Alias = f.ColumnName;
    }
    // COUNT without an argument has no source value, so the node describes itself.
    if (value == nullptr) value = e;
    f.SourceType = value->DataType;
    f.SourceSubType = value->SubType;
    f.SourceSize = Clamp251(value->DataSize);
    f.SourceScale = value->Scale;
    f.ResultType = e->DataType;
    // A result column holds the numbers already given out; it must not generate new ones.
    f.ResultSubType = e->SubType == estAutoInc ? std::uint8_t{estNone} : e->SubType;
    f.ResultSize = Clamp251(e->DataSize);
    f.ResultScale = e->Scale;
    if (f.SourceType == eftBlob) {
      query.HasBlobColumns = 1;
      if (f.IsExpression) query.HasBlobExpression = 1;
    }
    if (f.ResultType == eftString) {
      // String sizes here are one more than the field size BuildResultFieldDescs makes of them: 21
      // gives 20. A size of 0 or 1 leaves no usable length, so the largest is taken, 251 for a
      // field of 250.
      if (f.ResultSize <= 1) f.ResultSize = 251;
      if (f.SourceSize <= 1) f.SourceSize = 251;
    } else if (f.ResultType == eftBytes || f.ResultType == eftVarBytes) {
      if (e->DataSize > 250)
        RaiseSqlError("Column expression '" + f.ExpressionText + "' exceeds the maximum allowable field size");
      if (f.ResultSize == 0) f.ResultSize = 250;
    } else if ((e->Kind == nkConstant && e->IsNull && !e->IsParameter) || f.ResultType == eftNone) {
      // A result field needs a type. A null parameter gets past the constant test but still ends
      // here when its type is eftNone.
      RaiseSqlError("Column expression cannot be a NULL constant, use the CAST() function to specify a data type");
    }
  }
}

// Numbers the columns from 1, ties each to its source and makes its name unique. Names are stored
// one by one, so each column is compared with the final names before it and the unchanged aliases
// after it: three columns named ID end as ID_1, ID_2 and ID.
void BindAndName(TDataQuery& query) {
  for (std::size_t i = 0; i < query.ResultFields.size(); ++i) {
    TResultField& f = *query.ResultFields[i];
    const auto p = static_cast<std::uint16_t>(i + 1);
    f.ResultFieldNumber = p;
    std::string name;
    if (IsCountAll(f)) {
      f.CountAll = 1;
      std::uint16_t unused = 0;
      TSourceTable* source = ResolveColumn(query, f.TableName, "*", unused);
      if (source == nullptr) InvalidSourceColumn("*", f.TableName);
      std::string alias = f.Alias;
      f.SourceTable = source;
      f.TableName = source->CorrelationName;
      // COUNT(*) borrows the first field so that the column refers to a real one. Its name is
      // still made from "*": without an alias it is "Count Of *".
      f.ColumnName = source->Cursor->GetTableFieldDesc(1).Name();
      f.FieldNumber = 1;
      name = GenerateColumnName(query, "*", alias, &f, akCount);
    } else {
      std::uint16_t field = 0;
      // An expression has no single column to look up, so an empty name is passed and its field
      // number is left alone.
      TSourceTable* source = ResolveColumn(query, f.TableName, f.IsExpression ? "" : f.ColumnName, field);
      if (source == nullptr) InvalidSourceColumn(f.ColumnName, f.TableName);
      f.SourceTable = source;
      f.TableName = source->CorrelationName;
      if (!f.IsExpression) f.FieldNumber = field;
      name = GenerateColumnName(query, f.IsExpression ? "" : f.ColumnName, f.Alias, &f, f.AggregateKind);
    }
    f.Alias = name;
  }
}

bool ReferencesTableColumn(const TResultField& f) {
  return !f.IsExpression || ReferencesColumns(f.Expression);
}

// SUM(X) beside Y needs a GROUP BY, while SUM(X) beside the constant 1 does not, since the
// constant reads no table column. Sub-selects are exempt.
void CheckAggregatesWithoutGrouping(TDataQuery& query) {
  bool aggregate = false;
  bool plain = false;
  for (auto& f : query.ResultFields) {
    if (f->AggregateKind != akNone) aggregate = true;
    else if (ReferencesTableColumn(*f)) plain = true;
  }
  if (!aggregate || !plain || query.HasGroupBy || query.IsSubQuery) return;
  TDataQuery* main = query.Statement->MainQuery;
  bool mainGroups = main != nullptr && main != &query && main->HasGroupBy;
  // A union part may go without its own GROUP BY when the main query has one.
  if (query.IsUnionPart && mainGroups) return;
  RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
}

// Compares this part with the next one only, so a longer union is checked pair by pair. The next
// part's columns must already be expanded and typed. Sizes and subtypes may differ; only the
// result types must agree.
void CheckUnionMember(TDataQuery& query) {
  if (!query.HasUnion || query.NextUnionPart == nullptr) return;
  TDataQuery& next = *query.NextUnionPart;
  std::string word = query.UnionAll ? "UNION ALL" : "UNION";
  if (next.ResultFields.size() != query.ResultFields.size())
    RaiseSqlError("The number of columns  in the " + word + " query must match the " +
                  " number of columns in the master query");
  for (std::size_t i = 0; i < query.ResultFields.size(); ++i) {
    if (next.ResultFields[i]->ResultType != query.ResultFields[i]->ResultType)
      RaiseSqlError("Type mismatch between column expression '" + next.ResultFields[i]->ExpressionText + "' in the " +
                    word + " query and column expression '" + query.ResultFields[i]->ExpressionText +
                    "' in the master query");
  }
}

}  // namespace

// A given alias is cut to its last 30 bytes; without one the name comes from the source column and
// the aggregate, such as "Sum Of Price" or "Expression". The column itself is left out of the
// comparison, or it would clash with its own alias.
std::string GenerateColumnName(TDataQuery& query, std::string_view sourceName, std::string_view alias,
                               TResultField* column, std::uint8_t kind) {
  std::string base = LastChars(alias, kMaxColumnName);
  if (alias.empty()) {
    if (!sourceName.empty()) {
      base = std::string(KindWord(kind)) + std::string(sourceName);
    } else {
      base = kind == akNone ? "Expression" : std::string(KindWord(kind)) + "Expr";
    }
  }
  std::string candidate = base;
  int counter = 0;
  // A changed candidate may match a column already passed, so the columns are walked again until a
  // whole pass finds no clash. The suffix is always added to base, giving ID_2 rather than ID_1_2.
  for (bool found = true; found;) {
    found = false;
    for (auto& other : query.ResultFields) {
      if (other.get() == column || !SameName(other->Alias, candidate)) continue;
      ++counter;
      std::string suffix = "_" + std::to_string(counter);
      // The suffix must survive the limit: a base of 30 bytes loses its first 2 to make room for
      // "_1".
      candidate = base.size() + suffix.size() <= kMaxColumnName
                      ? base + suffix
                      : LastChars(base, kMaxColumnName - suffix.size()) + suffix;
      found = true;
    }
  }
  return candidate;
}

// The order matters. Stars go first, so that the limit counts the columns they stand for and every
// column gets a type; FixTypes then settles which columns are plain references, which naming and
// the aggregate check rely on, and sets the result types the union check compares.
void BuildResultColumns(TDataQuery& query) {
  Expand(query);
  if (query.ResultFields.size() > kMaxResultColumns)
    RaiseSqlError("Maximum number of columns (1024) in result set exceeded");
  FixTypes(query);
  BindAndName(query);
  CheckAggregatesWithoutGrouping(query);
  CheckUnionMember(query);
}

// The first match in column order is returned, or null. With a table name, aliases are not
// considered; without one, an alias matches even an aggregate that includeAggregates would leave
// out.
TResultField* FindResultColumn(TDataQuery& query, bool includeAggregates, std::string_view column,
                               std::string_view table) {
  for (auto& f : query.ResultFields) {
    if (!table.empty()) {
      if ((includeAggregates || f->AggregateKind == akNone) && SameName(f->TableName, table) &&
          SameName(f->ColumnName, column))
        return f.get();
      continue;
    }
    if (((includeAggregates || f->AggregateKind == akNone) && SameName(f->ColumnName, column)) ||
        SameName(f->Alias, column))
      return f.get();
  }
  return nullptr;
}

// Needs the numbers, names and types set by BuildResultColumns. The visible fields come first, in
// column order, then one hidden count for each AVG column.
std::vector<TFieldDesc> BuildResultFieldDescs(TDataQuery& query) {
  std::vector<TFieldDesc> descs;
  for (auto& owned : query.ResultFields) {
    TResultField& f = *owned;
    TFieldDesc d;
    const bool plain = !f.IsExpression && f.AggregateKind == akNone && f.SourceTable != nullptr;
    if (plain) {
      // Copying the source's descriptor keeps its type and size exactly; what belongs to the
      // source table alone is then cleared.
      d = f.SourceTable->Cursor->GetTableFieldDesc(f.FieldNumber);
      if (d.IsAutoInc()) d.SetSubType(estNone);
      // The result keeps the value only: no checks, defaults or computation.
      d.SetRequired(false);
      d.SetMinimum("");
      d.SetMaximum("");
      d.SetDefault("");
      d.Bytes[kFdComputed] = 0;
      d.Bytes[kFdHidden] = 0;
    } else {
      std::uint8_t size = 0;
      // Takes back the extra one in string sizes: 251 gives a field of 250.
      if (f.ResultType == eftString) size = static_cast<std::uint8_t>(f.ResultSize > 0 ? f.ResultSize - 1 : 0);
      if (f.ResultType == eftBytes || f.ResultType == eftVarBytes) size = f.ResultSize;
      d.SetType(static_cast<TEngineFieldType>(f.ResultType), static_cast<TEngineFieldSubType>(f.ResultSubType), size,
                f.ResultType == eftBcd ? f.ResultScale : 0);
    }
    d.SetFieldNumber(f.ResultFieldNumber);
    d.SetName(std::string(CutAtCharBoundary(f.Alias, kMaxColumnName)));
    // An aggregate over a bare column records an origin too. The origin uses the table's real
    // name, not its correlation name.
    if (!f.IsExpression && f.SourceTable != nullptr) {
      std::string origin = f.SourceTable->TableName + "." + f.ColumnName;
      filebytes::PutShortString(&d.Bytes[kFdOrigin], kFdOriginRoom, CutAtCharBoundary(origin, kFdOriginRoom));
      std::string database = f.SourceTable->Cursor->GetDirectory().GetDatabaseName();
      filebytes::PutShortString(&d.Bytes[kFdOriginDatabase], kFdOriginRoom,
                                CutAtCharBoundary(database, kFdOriginRoom));
    }
    descs.push_back(d);
  }
  // Counted afresh, so that building the descriptors again does not add up.
  query.HiddenColumnCount = 0;
  for (auto& owned : query.ResultFields) {
    if (owned->AggregateKind != akAvg) continue;
    TFieldDesc d;
    // With 3 visible columns and two AVG columns the counts become fields 4 and 5;
    // CountFieldNumber tells each AVG column which one is its own.
    const auto number = static_cast<std::uint16_t>(descs.size() + 1);
    d.SetFieldNumber(number);
    d.SetName("Sys__Avg__Count" + std::to_string(number));
    d.SetType(eftInteger);
    d.Bytes[kFdHidden] = 1;
    owned->CountFieldNumber = number;
    ++query.HiddenColumnCount;
    descs.push_back(d);
  }
  return descs;
}

}  // namespace kiri::sql
