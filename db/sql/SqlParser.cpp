// The SQL parser: tokens, expressions, the statement dispatch, SELECT with its
// clauses, sources and joins, and UNION chains. INSERT, UPDATE and DELETE are
// in SqlParserChange.cpp, definitions and transactions in SqlParserDefine.cpp.

#include "db/sql/SqlParser.h"

#include <cstring>
#include <memory>

#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"
#include "db/support/Locale.h"
#include "db/support/ValueText.h"

namespace kiri::sql {

namespace {

// Parses SQL by recursive descent, reading tokens from the statement's tokenizer and writing what
// it finds into the query being built. ParseStatement picks a branch by the leading keyword;
// Select then walks its clauses in grammar order, and an optional clause's method returns without
// consuming anything when its keyword is absent. The current token is the state they share: each
// method starts on its own first token and leaves the first one it does not use. Errors go through
// Fail, and the code after it relies on its not returning. UNION members become further queries,
// chained by the first one.
std::uint8_t AggregateKindOf(const TExpToken* node) {
  // Only the top node is looked at. In SUM(a) + 1 the top is not the function, so the answer is
  // akNone, and SelectColumn then finds the inner SUM with ContainsAggregate and refuses it.
  if (node->Kind != nkFunction) return akNone;
  switch (node->OpCode) {
    case opSum: return akSum;
    case opRunSum: return akRunSum;
    case opCount: return akCount;
    case opMin: return akMin;
    case opMax: return akMax;
    case opAvg: return akAvg;
    default: return akNone;
  }
}

}  // namespace

// The tokenizer is dereferenced here, so the statement must have its Parser set before a
// TSqlParser is made. The tokenizer belongs to the statement, not to the query.
TSqlParser::TSqlParser(TDataQuery& query, TQueryStatement& statement)
    : q_(query), st_(statement), p_(*statement.Parser) {}

// ---------------------------------------------------------------------------
// Tokens

bool TSqlParser::AnyKeyword(std::initializer_list<std::string_view> words) const {
  // Only tests, never consumes, so the caller can still branch on the word or hand it to another
  // method.
  for (std::string_view w : words)
    if (p_.IsKeyword(w)) return true;
  return false;
}

// For optional words. On false the token has not moved, which is why calls can be chained in
// if/else branches, and true means the word is already behind.
bool TSqlParser::Accept(std::string_view word) {
  if (!p_.IsKeyword(word)) return false;
  Next();
  return true;
}

bool TSqlParser::Accept(char c) {
  if (!Is(c)) return false;
  Next();
  return true;
}

// For required words. The failure has to be raised before Next, while the offending token is still
// the current one and can be named in the message.
void TSqlParser::Expect(std::string_view word, TSqlMessage message) {
  if (!p_.IsKeyword(word)) FailFound(message);
  Next();
}

void TSqlParser::Fail(TSqlMessage message, std::string_view a, std::string_view b) const {
  p_.RaiseParseError(SqlMessage(message, a, b));
}

// The caller must already know that the token is an integer. The text is copied first, so that the
// message can quote it: 3000000000 is over 2147483647 and is reported with the name of the clause.
std::int32_t TSqlParser::TakeInteger(std::string_view place) {
  std::int32_t value = 0;
  std::string text = Text();
  if (!TryTextToInt32(text, value)) Fail(TSqlMessage::IntegerOutOfRange, text, place);
  Next();
  return value;
}

// The tokenizer has no lookahead, so the token after the current one is read
// by a second tokenizer over the text that follows. It reads a window of the
// text that grows until the token ends inside it (a long comment or string
// costs reading it a few times over, never the rest of a long script).
template <typename Test>
bool TSqlParser::PeekNext(Test test) const {
  std::string_view text = st_.Text();
  auto from = static_cast<std::size_t>(p_.Position());
  // With no usable position, or one past the text, there is no next token and every test answers
  // false.
  if (p_.Position() < 0 || from > text.size()) return false;
  std::string_view rest = text.substr(from);
  // The window goes 64, 128, 256 and so on. It ends at the latest when the window covers the whole
  // rest, because both the error path and the normal path return then.
  for (std::size_t window = 64;; window *= 2) {
    bool whole = window >= rest.size();
    std::string_view part = whole ? rest : rest.substr(0, window);
    // A fresh tokenizer each round, starting again at the same place, so a token cut by the
    // smaller window is read whole by a larger one.
    TExpressionParser scratch;
    scratch.ErrorCode = KIRI_SQLPARSE;
    scratch.SetText(part);
    try {
      scratch.NextToken();
    } catch (const EKiriEngineError&) {
      // An unclosed comment or quote: the real tokenizer reports it when it gets there.
      if (whole) return false;
      // In a partial window the error may only mean that the cut fell inside a string or comment,
      // so a larger window is tried.
      continue;
    }
    // A token that ends exactly at the window's edge may go on behind it: SELECT cut after SEL
    // would look like a name. It is trusted only if text remains after it, or if the window was
    // the whole rest.
    if (whole || static_cast<std::size_t>(scratch.Position()) < part.size()) return test(scratch);
  }
}

bool TSqlParser::NextTokenIsInteger() const {
  return PeekNext([](const TExpressionParser& s) { return s.IsTokenKind(tkInteger); });
}

bool TSqlParser::NextTokenIsSelect() const {
  return PeekNext([](const TExpressionParser& s) { return s.IsKeyword("SELECT"); });
}

// ---------------------------------------------------------------------------
// Expressions

TExpToken* TSqlParser::Expression(TLevel level, TExpParseOptions options, std::string_view context,
                                  TSqlMessage empty) {
  TContextName name(p_, context);
  // The grammar reports a missing expression itself, except at the end of the
  // text, where nothing was written.
  if (AtEnd()) Fail(empty);
  // The level decides where the grammar is entered. WHERE, HAVING and join conditions pass Full,
  // while EvaluateText passes Additive.
  TExpToken* tree = nullptr;
  switch (level) {
    case TLevel::Full: tree = p_.ParseExpression(options); break;
    case TLevel::Additive: tree = p_.ParseAdditive(options); break;
    case TLevel::Unary: tree = p_.ParseUnary(options); break;
    case TLevel::Primary: tree = p_.ParsePrimary(options); break;
  }
  // Callers therefore get a tree that is not null and read its fields without testing. It is a raw
  // pointer: they store it in the query or put it in a holder.
  if (tree == nullptr) Fail(empty);
  return tree;
}

// Rewrites a quoted text as a column reference where the grammar wants a column. Parameters,
// constants that are not strings, and nodes of other kinds are left untouched.
void TSqlParser::TakeStringAsColumn(TExpToken* node, std::uint8_t firstTokenKind) {
  if (node->Kind != nkConstant || node->IsParameter || node->DataType != eftString) return;
  // The node alone does not show how the expression was written, so the caller passes the kind of
  // its first token. A string constant that began with anything but a string or quoted name stays
  // a constant.
  if (firstTokenKind != tkString && firstTokenKind != tkQuotedName) return;
  node->TakeStringAsColumn(ModelText(node->Text));
  // A column's type is what its table says (or what a definition writes).
  node->DataType = 0;
  node->SubType = 0;
  node->DataSize = 0;
  node->Scale = 0;
}

// Parses, type-checks and evaluates an expression on the spot, so the definition receives finished
// text and not a tree. NULL gives empty text; a value of another type is refused with the
// context's name.
std::string TSqlParser::EvaluateText(std::string_view context, TSqlMessage empty) {
  TTreeHolder tree{Expression(TLevel::Additive, 0, context, empty)};
  CheckExpressionTypes(KIRI_SQLPARSE, {}, {}, context, tree.Tree, nullptr, &st_, nullptr, false, false);
  TExpToken* value = EvaluateExpression(tree.Tree, nullptr, &st_, nullptr, 0, 0);
  // Releases the value on every way out, including the exception from the type test below. It
  // holds a reference to the pointer variable, so the release works on the variable itself.
  struct TValueHolder {
    TExpToken*& Node;
    ~TValueHolder() { ReleaseExpToken(Node); }
  } holder{value};
  // Tested before the type, so a NULL gives empty text whatever its type is.
  if (value->IsNull) return {};
  if (value->DataType != eftString) Fail(TSqlMessage::StringExpressionExpected, context);
  // The smaller of the two sizes keeps the read inside the buffer even when the declared size is
  // larger.
  std::int32_t size = std::min(value->DataSize, value->BufferCapacity);
  if (size <= 0 || value->Data == nullptr) return {};
  const char* bytes = reinterpret_cast<const char*>(value->Data);
  // The text may or may not end in a zero byte. With a size of 20 and "abc" followed by zero the
  // result has 3 characters; without a zero byte, all 20 are taken.
  return std::string(bytes, strnlen(bytes, static_cast<std::size_t>(size)));
}

// ---------------------------------------------------------------------------
// Names and sources

std::string TSqlParser::TableNameParts(TSqlMessage missing) {
  // Reads one name, or two joined by a backslash. The caller passes the message, so the same code
  // reports a missing name in the words of FROM, JOIN, INTO or a definition.
  if (!IsName()) FailFound(missing);
  std::string name = ModelText(Text());
  Next();
  if (Accept('\\')) {
    if (!IsName()) FailFound(missing);
    // The second part is passed through ModelText alone and then once more as part of the joined
    // name.
    name = ModelText(name + "\\" + ModelText(Text()));
    Next();
  }
  return name;
}

void TSqlParser::DefinitionTableName(TSqlMessage missing) {
  // Tested before MEMORY is looked for. A leading MEMORY is always taken as the option, so a name
  // must still follow it, and TableNameParts reports its absence with the same message.
  if (!IsName()) FailFound(missing);
  if (Accept("MEMORY")) q_.InMemory = 1;
  q_.TargetTableName = TableNameParts(missing);
}

// A correlation name may follow a table without AS, so words that can begin the next part must be
// kept out: in FROM orders WHERE, WHERE must not become the name of orders. The lists differ
// because different clauses may follow the sources of each statement.
bool TSqlParser::IsCorrelationStopWord(TSourceList list) const {
  // FULL is never a correlation name: taken as one, FULL JOIN would read as a plain join.
  switch (list) {
    case TSourceList::Select: {
      if (AnyKeyword({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH",
                      "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "FULL"}))
        return true;
      // Inside INSERT ... SELECT the INSERT's own options follow the last source.
      TDataQuery* main = st_.MainQuery;
      // Only a query inside an INSERT gives up these two words; in a plain SELECT they can still
      // be correlation names.
      return main != nullptr && main != &q_ && main->StatementKind == skInsert && AnyKeyword({"NOAUTOINC", "COMMIT"});
    }
    case TSourceList::Update:
      return AnyKeyword({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE", "FULL"});
    case TSourceList::Delete:
      return AnyKeyword({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "FULL"});
  }
  return false;
}

// Opening parentheses before the first table are counted in joinParentheses_, and Joins counts
// them down after each condition. In FROM (a JOIN b ON ...) the count goes to 1 here and back to 0
// there.
void TSqlParser::Source(TSourceList list) {
  while (Accept('(')) ++joinParentheses_;
  bool memory = Accept("MEMORY");
  std::string name = TableNameParts(TSqlMessage::TableAfterFrom);
  TSourceTable* source = q_.AddSourceTable(memory);
  source->SetTableName(name);
  if (Accept("AS")) {
    if (!IsName()) FailFound(TSqlMessage::SymbolAfterAs);
    // After AS the stop words are not consulted, so a name from that list can be given on purpose.
    source->SetCorrelationName(Text());
    Next();
  } else if (IsName() && !IsCorrelationStopWord(list)) {
    source->SetCorrelationName(Text());
    Next();
  }
  q_.CheckCorrelationName(source->CorrelationName, source);
  Joins();
}

void TSqlParser::Joins() {
  // Remembers whether this call read a join, since only then is the parenthesis count checked at
  // the end.
  bool joined = false;
  while (AnyKeyword({"JOIN", "INNER", "LEFT", "RIGHT"})) {
    q_.MultipleSources = 1;
    joined = true;
    std::uint8_t kind = jkInner;
    if (Accept("JOIN")) {
      kind = jkInner;
    } else if (Accept("INNER")) {
      Expect("JOIN", TSqlMessage::JoinAfterInner);
    } else if (Accept("LEFT")) {
      // The result is ignored on purpose: OUTER is optional and changes nothing, so LEFT JOIN and
      // LEFT OUTER JOIN give the same kind.
      Accept("OUTER");
      Expect("JOIN", TSqlMessage::JoinAfterLeft);
      kind = jkLeftOuter;
    } else {
      Next();  // RIGHT
      Accept("OUTER");
      Expect("JOIN", TSqlMessage::JoinAfterRight);
      kind = jkRightOuter;
    }
    bool memory = Accept("MEMORY");
    std::string name = TableNameParts(TSqlMessage::TableAfterJoin);
    TSourceTable* source = q_.AddSourceTable(memory);
    source->SetTableName(name);
    // Without AS only ON has to be excluded here, because ON must come next; Source needs a whole
    // list of stop words.
    if (Accept("AS")) {
      if (!IsName()) FailFound(TSqlMessage::SymbolAfterAs);
      source->SetCorrelationName(Text());
      Next();
    } else if (IsName() && !Keyword("ON")) {
      source->SetCorrelationName(Text());
      Next();
    }
    q_.CheckCorrelationName(source->CorrelationName, source);
    Expect("ON", TSqlMessage::OnInJoin);
    // The query's list owns the join; the raw pointer is only for filling it in.
    TJoinExpression* join = q_.JoinExpressions.emplace_back(std::make_unique<TJoinExpression>()).get();
    join->Query = &q_;
    join->Kind = kind;
    join->Table = source;
    // Sub-selects and aggregates are not among the options here, while WHERE adds sub-selects.
    // After the condition, closing parentheses are taken only while one is open, so the one that
    // ends a parenthesised SELECT is left for Select.
    join->Condition =
        Expression(TLevel::Full, poExtendedPredicates | poParameters, "JOIN clause", TSqlMessage::JoinEmpty);
    while (joinParentheses_ > 0 && Accept(')')) --joinParentheses_;
  }
  // Tested after every source, joined or not, so that FULL is never passed over.
  if (Keyword("FULL")) Fail(TSqlMessage::FullJoin);
  // ((a JOIN b ON ...) leaves a count of 1 and is refused here.
  if (joined && joinParentheses_ != 0) Fail(TSqlMessage::MismatchedJoinParens);
}

void TSqlParser::Where() {
  if (!Accept("WHERE")) return;
  q_.HasWhere = 1;
  q_.WhereExpression = Expression(TLevel::Full, poExtendedPredicates | poParameters | poSubSelects, "WHERE clause",
                                  TSqlMessage::WhereEmpty);
}

// ---------------------------------------------------------------------------
// Statement dispatch and end

void TSqlParser::ParseStatement(bool unionMember) {
  if (Is('(')) {
    Next();
    if (!Keyword("SELECT")) FailFound(TSqlMessage::SelectKeyword);
    // Must be set before Select runs, because Select reads it at its end to demand the closing
    // parenthesis.
    q_.Parenthesised = 1;
    q_.StatementKind = skSelect;
    Next();
    Select();
    return;
  }
  // A UNION member is a SELECT or nothing.
  if (unionMember && !Keyword("SELECT")) FailFound(TSqlMessage::SelectKeyword);
  if (Accept("SELECT")) {
    // In every branch the kind is set before the statement's body is parsed: EndOfStatement names
    // it in its message, and IsCorrelationStopWord reads the main query's kind while a nested
    // SELECT is being parsed.
    q_.StatementKind = skSelect;
    Select();
  } else if (Accept("INSERT")) {
    q_.StatementKind = skInsert;
    Insert();
  } else if (Accept("UPDATE")) {
    q_.StatementKind = skUpdate;
    Update();
  } else if (Accept("DELETE")) {
    q_.StatementKind = skDelete;
    Delete();
  } else if (Accept("CREATE")) {
    if (Accept("TABLE")) {
      q_.StatementKind = skCreateTable;
      CreateTable();
    } else if (AnyKeyword({"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
      // Unlike TABLE above, the word has only been tested, so CreateIndex still finds it as the
      // current token.
      q_.StatementKind = skCreateIndex;
      CreateIndex();
    } else {
      FailFound(TSqlMessage::CreateKeyword);
    }
  } else if (Accept("ALTER")) {
    if (!Accept("TABLE")) FailFound(TSqlMessage::AlterKeyword);
    q_.StatementKind = skAlterTable;
    AlterTable();
  } else if (Accept("DROP")) {
    if (Accept("TABLE")) {
      q_.StatementKind = skDropTable;
      DropTable();
    } else if (Accept("INDEX")) {
      q_.StatementKind = skDropIndex;
      DropIndex();
    } else {
      FailFound(TSqlMessage::DropKeyword);
    }
  } else if (Accept("START")) {
    if (!Accept("TRANSACTION")) FailFound(TSqlMessage::StartKeyword);
    q_.StatementKind = skStartTransaction;
    EndOfStatement();
  } else if (Accept("ROLLBACK")) {
    q_.StatementKind = skRollback;
    // WORK is optional and has no effect.
    Accept("WORK");
    EndOfStatement();
  } else if (Accept("COMMIT")) {
    q_.StatementKind = skCommit;
    Accept("WORK");
    if (Accept("FLUSH")) q_.CommitFlush = 1;
    EndOfStatement();
  } else {
    FailFound(TSqlMessage::StatementKeyword);
  }
}

void TSqlParser::EndOfStatement() {
  // A semicolon is consumed, which leaves the tokenizer on the first token of whatever follows in
  // a script.
  if (Accept(';') || AtEnd()) return;
  Fail(TSqlMessage::EndOfStatement, TDataQuery::KindName(q_.StatementKind), Text());
}

// ---------------------------------------------------------------------------
// SELECT

void TSqlParser::Select() {
  // The leading form SELECT TOP n ... means the same as TOP n among the options;
  // TOP not followed by an integer is a column named TOP.
  if (Keyword("TOP") && NextTokenIsInteger()) {
    Next();
    q_.TopCount = TakeInteger("TOP clause");
  }
  // ALL is the default and is only skipped.
  Accept("ALL");
  if (Accept("DISTINCT")) q_.Distinct = 1;
  do SelectColumn();
  while (Accept(','));
  // COUNT(*) names the column "*" too, but selects no column.
  if (q_.ResultFields.size() == 1 && q_.ResultFields.front()->ColumnName == "*" &&
      q_.ResultFields.front()->AggregateKind == akNone)
    q_.SelectAll = 1;
  Into();
  Expect("FROM", TSqlMessage::FromKeyword);
  Source(TSourceList::Select);
  while (Accept(',')) {
    q_.MultipleSources = 1;
    Source(TSourceList::Select);
  }
  Where();
  GroupBy();
  if (Accept("HAVING")) {
    q_.HasHaving = 1;
    q_.HavingGiven = 1;
    q_.HavingExpression = Expression(TLevel::Full, poAggregates, "HAVING clause", TSqlMessage::HavingEmpty);
  }
  // A UNION member leaves ORDER BY to the first query of its chain.
  if (!q_.IsUnionPart) OrderBy();
  SelectOptions();
  // Checked before the UNION chain, so in (SELECT ...) UNION ... the parenthesis closes the first
  // SELECT alone.
  if (q_.Parenthesised) {
    if (!Is(')')) FailFound(TSqlMessage::RightParenAfterSelect);
    Next();
  }
  // A member stops here. The loop in the first query's UnionChain looks for the next UNION, and
  // the first query also checks the statement's end.
  if (q_.IsUnionPart) return;
  UnionChain();
  // The text after a sub-query belongs to the query around it, so no end is demanded there.
  if (!q_.IsSubQuery) EndOfStatement();
}

void TSqlParser::SelectColumn() {
  TResultField* field = q_.ResultFields.emplace_back(std::make_unique<TResultField>(&q_)).get();
  // Set before parsing, so that the marked text begins at the column's first token. It is read
  // back before any alias is consumed and so leaves the alias out.
  p_.MarkExpressionStart();
  field->Expression = Expression(TLevel::Full, poAggregates | poAllColumns | poExtendedPredicates,
                                 "source column expression", TSqlMessage::SourceColumnEmpty);
  const TExpToken* e = field->Expression;
  std::string text = ModelText(p_.GetMarkedText());
  if (e->Kind == nkColumn) {
    field->ExpressionText = text;
    field->TableName = ModelText(e->CorrelationName);
    field->SetColumnName(e->ColumnName);
  } else if (std::uint8_t kind = AggregateKindOf(e); kind != akNone) {
    field->AggregateKind = kind;
    if (kind == akAvg) q_.HasAverage = 1;
    if (const TExpToken* argument = e->GetArgument(0)) {
      // SUM(MAX(x)) ends here, because the argument contains an aggregate itself.
      if (ContainsAggregate(argument)) Fail(TSqlMessage::AggregateNested);
      if (argument->Kind == nkColumn) {
        field->TableName = ModelText(argument->CorrelationName);
        field->SetColumnName(argument->ColumnName);
        // Cleared after the column is named, so SUM(price) carries no alias unless one is written
        // and set below.
        field->Alias.clear();
      } else {
        // For an argument such as price * quantity there is no single column to name, so the item
        // is kept by its text.
        field->IsExpression = 1;
        field->ExpressionText = text;
        q_.HasExpressionColumns = 1;
      }
    }
  } else {
    if (ContainsAggregate(e)) Fail(TSqlMessage::AggregateInExpression);
    field->IsExpression = 1;
    field->ExpressionText = text;
    q_.HasExpressionColumns = 1;
  }

  // An alias may follow without AS. INTO and FROM are then excluded, since either can come
  // straight after the last column.
  bool aliased = false;
  if (Accept("AS")) {
    if (!IsName()) FailFound(TSqlMessage::SymbolAfterAs);
    aliased = true;
  } else if (IsName() && !Keyword("INTO") && !Keyword("FROM")) {
    aliased = true;
  }
  if (!aliased) return;
  field->Alias = ModelText(Text());
  field->AliasDefaulted = 0;
  Next();
  // In AS o.total only the part after the dot is kept, so the alias becomes total.
  if (Accept('.')) {
    if (!IsName()) FailFound(TSqlMessage::SymbolAfterCorrelation);
    field->Alias = ModelText(Text());
    Next();
  }
}

void TSqlParser::Into() {
  if (!Accept("INTO")) return;
  // A sub-query or UNION member is not the main query, so INTO is refused there.
  if (&q_ != st_.MainQuery) Fail(TSqlMessage::IntoNotMaster);
  q_.RequestLive = 0;
  if (Accept("MEMORY")) {
    q_.InMemory = 1;
    if (IsName()) {
      q_.TargetTableName = ModelText(Text());
      Next();
    }
    return;
  }
  q_.TargetTableName = TableNameParts(TSqlMessage::IntoTableName);
}

void TSqlParser::GroupBy() {
  if (!Accept("GROUP")) return;
  q_.HasGroupBy = 1;
  Expect("BY", TSqlMessage::ByAfterGroup);
  do {
    TGroupByField* item = q_.GroupByFields.emplace_back(std::make_unique<TGroupByField>(&q_)).get();
    if (IsName()) {
      // Kept until the next token is known: only a dot shows that this was the table and not the
      // column.
      std::string first = ModelText(Text());
      Next();
      if (Accept('.')) {
        if (!IsName()) FailFound(TSqlMessage::GroupByItem);
        item->TableName = first;
        item->ColumnName = ModelText(Text());
        Next();
      } else {
        item->ColumnName = first;
      }
    } else if (IsInteger()) {
      item->ColumnNumber = static_cast<std::uint16_t>(TakeInteger("GROUP BY clause"));
    } else {
      FailFound(TSqlMessage::GroupByItem);
    }
  } while (Accept(','));
}

void TSqlParser::OrderBy() {
  if (!Accept("ORDER")) return;
  q_.HasOrderBy = 1;
  Expect("BY", TSqlMessage::ByAfterOrder);
  do {
    TOrderByField* item = q_.OrderByFields.emplace_back(std::make_unique<TOrderByField>(&q_)).get();
    if (IsName()) {
      std::string first = ModelText(Text());
      Next();
      if (Accept('.')) {
        if (!IsName()) FailFound(TSqlMessage::OrderByItem);
        item->TableName = first;
        item->ColumnName = ModelText(Text());
        Next();
      } else {
        item->ColumnName = first;
      }
    } else if (IsInteger()) {
      item->ColumnNumber = static_cast<std::uint16_t>(TakeInteger("ORDER BY clause"));
    } else {
      FailFound(TSqlMessage::OrderByItem);
    }
    // The direction belongs to the single item. When none is written the item keeps the value it
    // was created with.
    if (Accept("ASC") || Accept("ASCENDING"))
      item->Descending = 0;
    else if (Accept("DESC") || Accept("DESCENDING"))
      item->Descending = 1;
  } while (Accept(','));
  // Read once after the last item, so it applies to the whole ordering.
  if (Accept("NOCASE")) q_.OrderByNoCase = 1;
}

void TSqlParser::Top() {
  if (!Accept("TOP")) return;
  if (!IsInteger()) FailFound(TSqlMessage::IntegerAfterTop);
  // Overwrites a count from the leading form: SELECT TOP 5 ... TOP 10 leaves 10.
  q_.TopCount = TakeInteger("TOP clause");
}

void TSqlParser::Language() {
  if (!Accept("LANGUAGE")) return;
  std::string name = Text();
  // Checked before the id is looked up, and before Next, so an invalid name is reported as
  // written.
  if (!IsValidLanguageName(name)) Fail(TSqlMessage::InvalidLanguage, name);
  q_.LanguageId = GetLocaleIdByName(name);
  q_.LanguageGiven = 1;
  Next();
  if (!Accept("SORT")) return;
  name = Text();
  // Validated against the language set just above, which is why SORT is read only after LANGUAGE.
  if (!IsValidSortName(q_.LanguageId, name)) Fail(TSqlMessage::InvalidSort, name);
  q_.SortId = GetSortIdByName(q_.LanguageId, name);
  q_.SortGiven = 1;
  Next();
}

void TSqlParser::Encrypted() {
  if (!Accept("ENCRYPTED")) return;
  Expect("WITH", TSqlMessage::WithAfterEncrypted);
  q_.Password = ModelText(Text());
  // An empty password leaves Encrypted at 0 while EncryptedGiven still records that the clause was
  // written.
  q_.Encrypted = q_.Password.empty() ? 0 : 1;
  q_.EncryptedGiven = 1;
  Next();
}

// The options are tried once each in this order. One written out of order is not consumed here and
// is left for the code that runs next.
void TSqlParser::SelectOptions() {
  Top();
  if (Accept("WITH")) {
    Expect("LOCKS", TSqlMessage::LocksAfterWith);
    q_.WithLocks = 1;
  }
  Language();
  Encrypted();
  if (Accept("NOJOINOPTIMIZE")) q_.NoJoinOptimize = 1;
}

// The chain is parsed in a loop here, by its first query; each member parses
// its own SELECT only, so a long chain costs no stack.
void TSqlParser::UnionChain() {
  // The end of the chain so far; q_ stays the first query throughout.
  TDataQuery* last = &q_;
  while (Keyword("UNION")) {
    // Members skip ORDER BY in Select, so what this finds is one written before the first UNION.
    if (last->HasOrderBy) Fail(TSqlMessage::OrderByInUnion);
    Next();
    last->HasUnion = 1;
    last->RequestLive = 1;
    // Stored on the query to the left of the keyword. In a UNION ALL b UNION c, a gets 1 and b
    // gets 0.
    last->UnionAll = Accept("ALL") ? 1 : 0;
    auto member = std::make_unique<TDataQuery>(&st_);
    member->RequestLive = 1;
    // The unique_ptr is moved away here, so the returned pointer is the one to use from now on.
    TDataQuery* next = st_.AddPart(std::move(member));
    last->NextUnionPart = next;
    next->Parse(false, last, nullptr);
    last = next;
  }
  if (!q_.HasUnion) return;
  // Select already tried ORDER BY before the chain; this second try takes the one after the last
  // member and stores it on the first query.
  OrderBy();
  // Reached by a TOP that follows that ORDER BY. Without ORDER BY in between, the last member's
  // own SelectOptions has already taken the TOP for itself.
  Top();
}

}  // namespace kiri::sql
