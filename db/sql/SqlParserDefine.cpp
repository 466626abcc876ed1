// The SQL parser: CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP TABLE and
// DROP INDEX. (The transaction statements are parsed with the dispatch.)

#include <cstring>
#include <memory>

#include "db/sql/SqlParser.h"
#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"
#include "db/support/Names.h"

namespace kiri::sql {

// ---------------------------------------------------------------------------
// Columns

// One name with its data type. The node is linked into the field at once (in
// front of an earlier one for a renaming REDEFINE), so that the field owns it
// whatever fails after.
TExpToken* TSqlParser::ColumnNameAndType(bool typeRequired) {
  // Works on the field appended last, so the caller must have added one. AlterTable calls this a
  // second time on the same field for a renaming REDEFINE.
  TCreateField& field = *q_.CreateFields.back();
  std::uint8_t first = p_.TokenKind();
  TExpToken* node = Expression(TLevel::Primary, 0, "table column", TSqlMessage::TableColumnEmpty);
  // For REDEFINE a b the first call leaves a in Column, and the second puts b in front with a as
  // its NextArgument: the new name comes first, the old one behind it.
  node->NextArgument = field.Column;
  field.Column = node;
  TakeStringAsColumn(node, first);
  TContextName name(p_, "table column");
  // ParseDataType may find no type when it is optional. An unmoved token start shows this, and the
  // check of the type's arguments is then skipped.
  std::int32_t before = p_.TokenStart();
  p_.ParseDataType(node, !typeRequired);
  if (p_.TokenStart() != before)
    CheckCastArguments(KIRI_SQLPARSE, {}, q_.TargetTableName, node, "table column");
  return node;
}

// The text is taken right after the name and type, so DefinitionText holds none of the column
// options. The returned pointer stays good while further fields are added, since the list owns
// each field through a unique_ptr.
TCreateField* TSqlParser::ColumnDefinition(bool typeRequired) {
  TCreateField* field = q_.CreateFields.emplace_back(std::make_unique<TCreateField>(&q_)).get();
  p_.MarkExpressionStart();
  ColumnNameAndType(typeRequired);
  field->DefinitionText = ModelText(p_.GetMarkedText());
  return field;
}

// Values are kept as text. A sign and the token after it are joined without the blanks between
// them, so DEFAULT - 5 yields "-5".
std::string TSqlParser::OptionValue(TSqlMessage message) {
  std::string value;
  if (AnyKeyword({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "TRUE", "FALSE"}) ||
      p_.IsTokenKind(tkString) || IsInteger() || p_.IsTokenKind(tkFloat)) {
    value = Text();
    Next();
  } else if (Is('-') || Is('+')) {
    value = Text();
    Next();
    value += Text();
    Next();
  } else {
    FailFound(message);
  }
  return ModelText(value);
}

// The options are tried once each in a fixed order: AT, DESCRIPTION, NOT NULL, DEFAULT, MIN, MAX,
// CHARCASE. One written out of order is not consumed and stays current for the caller. AT is
// looked for only in ALTER TABLE.
void TSqlParser::ColumnOptions(TCreateField& field, bool alter) {
  // In ALTER TABLE each option written also says so, so that one left out
  // keeps the column's present value.
  std::uint8_t given = alter ? 1 : 0;
  if (alter && Accept("AT")) {
    if (!IsInteger()) FailFound(TSqlMessage::IntegerAfterAt);
    field.AtPosition = static_cast<std::uint16_t>(TakeInteger("AT clause"));
  }
  if (Accept("DESCRIPTION")) {
    field.FieldDescription = ModelText(Text());
    field.DescriptionGiven = given;
    Next();
  }
  if (Accept("NOT")) {
    Expect("NULL", TSqlMessage::NullAfterNot);
    field.Required = 1;
    field.RequiredGiven = given;
  }
  if (Accept("DEFAULT")) {
    field.DefaultValue = OptionValue(TSqlMessage::DefaultValue);
    field.DefaultGiven = given;
  }
  if (Accept("MIN") || Accept("MINIMUM")) {
    field.MinValue = OptionValue(TSqlMessage::MinValue);
    field.MinGiven = given;
  }
  if (Accept("MAX") || Accept("MAXIMUM")) {
    field.MaxValue = OptionValue(TSqlMessage::MaxValue);
    field.MaxGiven = given;
  }
  if (Accept("CHARCASE")) {
    // The word is tested without consuming it, so that the failure message can still quote it;
    // Next follows once it is known.
    if (Keyword("UPPER"))
      field.CharCase = ccUpper;
    else if (Keyword("LOWER"))
      field.CharCase = ccLower;
    else if (Keyword("NOCHANGE"))
      field.CharCase = ccNoChange;
    else
      FailFound(TSqlMessage::CharCase);
    Next();
    field.CharCaseGiven = given;
  }
}

// ---------------------------------------------------------------------------
// Indexes

bool TSqlParser::AtPrimaryKeyClause() const {
  // PrimaryKeyClause reads index options before PRIMARY, so each word that IndexOptions accepts
  // must be listed here too. Otherwise a clause beginning with it would be parsed as a column.
  return AnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"});
}

// The order is fixed: UNIQUE, direction, NOCASE. In NOCASE UNIQUE PRIMARY KEY the word UNIQUE is
// left over, and the caller's Expect for PRIMARY fails on it.
void TSqlParser::IndexOptions(TCreateIndex& index) {
  if (Accept("UNIQUE")) index.Unique = 1;
  if (Accept("ASC") || Accept("ASCENDING"))
    index.Descending = 0;
  else if (Accept("DESC") || Accept("DESCENDING"))
    index.Descending = 1;
  if (Accept("NOCASE")) index.NoCase = 1;
}

// Chains the columns through NextArgument: (a, b) makes a the index's Columns and b the
// NextArgument of a. Each node is linked before its correlation name is checked, so the index
// already holds it when that check fails.
void TSqlParser::IndexColumns(TCreateIndex& index, TSqlMessage leftParen, TSqlMessage rightParen,
                              bool checkCorrelation) {
  if (!Is('(')) FailFound(leftParen);
  Next();
  TExpToken* last = nullptr;
  do {
    p_.MarkExpressionStart();
    TExpToken* node = Expression(TLevel::Primary, 0, "index column", TSqlMessage::IndexColumnEmpty);
    (last == nullptr ? index.Columns : last->NextArgument) = node;
    last = node;
    // Overwritten in each round, so the last column's text remains.
    index.LastColumnText = ModelText(p_.GetMarkedText());
    if (checkCorrelation && node->Kind == nkColumn && !node->CorrelationName.empty())
      Fail(TSqlMessage::IndexCorrelation, node->CorrelationName);
  } while (Accept(','));
  if (!Is(')')) FailFound(rightParen);
  Next();
}

// Without COMPRESS the index keeps the Compression it had.
void TSqlParser::Compress(TCreateIndex& index) {
  if (!Accept("COMPRESS")) return;
  if (Keyword("FULL"))
    index.Compression = icFull;
  else if (Keyword("DUPBYTE"))
    index.Compression = icDupByte;
  else if (Keyword("TRAILBYTE"))
    index.Compression = icTrailByte;
  else if (Keyword("NONE"))
    index.Compression = icNone;
  else
    FailFound(TSqlMessage::Compress);
  Next();
}

// The index is returned so that AlterTable can mark it as added or redefined; CreateTable needs no
// mark.
TCreateIndex* TSqlParser::PrimaryKeyClause() {
  if (Accept("CONSTRAINT")) Next();  // the constraint's name is not kept
  TCreateIndex* index = q_.CreateIndexes.emplace_back(std::make_unique<TCreateIndex>(&q_)).get();
  IndexOptions(*index);
  Expect("PRIMARY", TSqlMessage::PrimaryKeyword);
  Expect("KEY", TSqlMessage::KeyAfterPrimary);
  IndexColumns(*index, TSqlMessage::LeftParen, TSqlMessage::RightParen, true);
  Compress(*index);
  return index;
}

// ---------------------------------------------------------------------------
// Table options

void TSqlParser::TextIndex() {
  if (!Accept("TEXT")) return;
  Expect("INDEX", TSqlMessage::IndexAfterText);
  q_.TextIndex = std::make_unique<TCreateIndex>(&q_);
  // Passing false lets the columns of a text index carry a correlation name, which key and index
  // columns may not.
  IndexColumns(*q_.TextIndex, TSqlMessage::LeftParenAfterTextIndex, TSqlMessage::RightParenAfterTextIndex, false);
  if (Accept("STOP")) {
    Expect("WORDS", TSqlMessage::WordsAfterStop);
    SplitAtBlanks(ModelText(EvaluateText("stop words", TSqlMessage::StopWordsEmpty)), q_.StopWords);
    // Set even when the text yields no words, so that an empty list can be told from a clause left
    // out.
    q_.StopWordsGiven = 1;
  }
  if (Accept("SPACE")) {
    Expect("CHARS", TSqlMessage::CharsAfterSpace);
    q_.SpaceChars = TextToCharSet(EvaluateText("character set", TSqlMessage::CharacterSetEmpty));
  }
  if (Accept("INCLUDE")) {
    Expect("CHARS", TSqlMessage::CharsAfterInclude);
    q_.IncludeChars = TextToCharSet(EvaluateText("character set", TSqlMessage::CharacterSetEmpty));
  }
}

// Takes at most one USER clause per call, which is why TableOptions calls it twice: with USER
// MINOR VERSION 5 USER MAJOR VERSION 2 the first call stores 5 and the second 2.
void TSqlParser::UserVersion() {
  if (!Accept("USER")) return;
  if (Accept("MAJOR")) {
    Expect("VERSION", TSqlMessage::VersionAfterMajor);
    if (!IsInteger()) FailFound(TSqlMessage::IntegerAfterVersion);
    q_.UserMajorVersion = static_cast<std::uint16_t>(TakeInteger("USER MAJOR VERSION clause"));
    q_.UserMajorGiven = 1;
  } else if (Accept("MINOR")) {
    Expect("VERSION", TSqlMessage::VersionAfterMinor);
    if (!IsInteger()) FailFound(TSqlMessage::IntegerAfterVersion);
    q_.UserMinorVersion = static_cast<std::uint16_t>(TakeInteger("USER MINOR VERSION clause"));
    q_.UserMinorGiven = 1;
  } else {
    FailFound(TSqlMessage::MajorOrMinor);
  }
}

void TSqlParser::LastAutoInc() {
  if (!Accept("LAST")) return;
  Expect("AUTOINC", TSqlMessage::AutoincAfterLast);
  // The tree is only inspected for its number; the holder releases it on return and also when Fail
  // throws.
  TTreeHolder node{Expression(TLevel::Unary, 0, "next auto-increment number", TSqlMessage::NextAutoIncEmpty)};
  const TExpToken* number = node.Tree;
  bool negative = false;
  // One sign is looked through. For LAST AUTOINC -5 the unary node gives way to its operand 5, and
  // the value is negated at the end. A second sign leaves another unary node, which the constant
  // test below refuses.
  if (number->Kind == nkUnary && (number->OpCode == opNegate || number->OpCode == opUnaryPlus)) {
    negative = number->OpCode == opNegate;
    number = number->Left;
  }
  if (number == nullptr || number->Kind != nkConstant || number->IsParameter || number->DataType != eftInteger ||
      number->Data == nullptr)
    Fail(TSqlMessage::IntegerAfterAutoinc, node.Tree->Text);
  std::int32_t value = 0;
  std::memcpy(&value, number->Data, sizeof value);
  q_.LastAutoInc = negative ? NegateInteger(value) : value;
}

// Each clause is optional, but their order is fixed apart from the two versions. A clause out of
// its place is left for the caller, which then fails to find its closing token or the end of the
// statement.
void TSqlParser::TableOptions(bool alter) {
  TextIndex();
  if (Accept("DESCRIPTION")) {
    q_.Description = ModelText(Text());
    q_.DescriptionGiven = 1;
    Next();
  }
  if (Accept("BLOB")) {
    Expect("BLOCK", TSqlMessage::BlockAfterBlob);
    Expect("SIZE", TSqlMessage::SizeAfterBlock);
    if (!IsInteger()) FailFound(TSqlMessage::IntegerAfterSize);
    q_.BlobBlockSize = static_cast<std::uint16_t>(TakeInteger("BLOB BLOCK SIZE clause"));
    q_.BlobBlockSizeGiven = 1;
  }
  Language();
  Encrypted();
  // Major and minor version, in either order.
  UserVersion();
  UserVersion();
  LastAutoInc();
  if (alter && Accept("NOBACKUP")) q_.NoBackup = 1;
}

// ---------------------------------------------------------------------------
// Statements

void TSqlParser::CreateTable() {
  if (Accept("IF")) {
    Expect("NOT", TSqlMessage::NotAfterIf);
    Expect("EXISTS", TSqlMessage::ExistsAfterNot);
    q_.IfNotExists = 1;
  }
  DefinitionTableName(TSqlMessage::CreateTableName);
  if (!Is('(')) FailFound(TSqlMessage::LeftParenBeforeColumns);
  Next();
  // The key and option words end the column list: they cannot begin an
  // unquoted column name.
  while (!Is(')') && !AtPrimaryKeyClause() &&
         !AnyKeyword({"TEXT", "DESCRIPTION", "BLOB", "LANGUAGE", "ENCRYPTED", "USER"})) {
    TCreateField* field = ColumnDefinition(true);
    if (!Is(',')) ColumnOptions(*field, false);
    // The comma before the key clause or the table options is optional. In (id INTEGER, PRIMARY
    // KEY (id)) the loop condition stops at PRIMARY; without that comma, this break ends the loop.
    if (!Accept(',')) break;
  }
  if (AtPrimaryKeyClause()) PrimaryKeyClause();
  TableOptions(false);
  // The key clause and the table options stand inside the column parentheses, so the closing one
  // is required only after them.
  if (!Is(')')) FailFound(TSqlMessage::RightParenAfterCreateTable);
  Next();
  EndOfStatement();
}

// Each change appends its own entry to CreateFields or CreateIndexes and is told apart by the flag
// set on it. The loop may run no times at all, so a statement with table options alone is
// accepted.
void TSqlParser::AlterTable() {
  DefinitionTableName(TSqlMessage::AlterTableName);
  while (AnyKeyword({"ADD", "REDEFINE", "DROP"})) {
    if (Keyword("ADD") || Keyword("REDEFINE")) {
      // Remembered before Next, which moves past the word.
      bool add = Keyword("ADD");
      Next();
      if (AtPrimaryKeyClause()) {
        TCreateIndex* index = PrimaryKeyClause();
        (add ? index->AddIndex : index->RedefineIndex) = 1;
      } else {
        Accept("COLUMN");
        // ADD requires a data type; for REDEFINE it may be left out.
        TCreateField* field = ColumnDefinition(add);
        (add ? field->AddColumn : field->RedefineColumn) = 1;
        // REDEFINE old new [type]: a second name is the column's new name.
        if (!add && !Text().empty() && !Is(';') && !Is(',') &&
            !AnyKeyword({"AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"})) {
          ColumnNameAndType(false);
          // Taken again, because the text stored by ColumnDefinition ended before the new name.
          field->DefinitionText = ModelText(p_.GetMarkedText());
        }
        if (!Is(',')) ColumnOptions(*field, true);
      }
    } else {
      Next();  // DROP
      if (AnyKeyword({"CONSTRAINT", "PRIMARY"})) {
        if (Accept("CONSTRAINT")) Next();
        Expect("PRIMARY", TSqlMessage::PrimaryKeyword);
        Expect("KEY", TSqlMessage::KeyAfterPrimary);
        // A dropped primary key is an entry with DropIndex set and no columns.
        q_.CreateIndexes.emplace_back(std::make_unique<TCreateIndex>(&q_))->DropIndex = 1;
      } else {
        Accept("COLUMN");
        ColumnDefinition(false)->DropColumn = 1;
      }
    }
    if (!Accept(',')) break;
    // After a comma another change must follow.
    if (!AnyKeyword({"ADD", "REDEFINE", "DROP"}))
      Fail(TSqlMessage::EndOfStatement, TDataQuery::KindName(q_.StatementKind), Text());
  }
  TableOptions(true);
  EndOfStatement();
}

// The options stand before INDEX, as in CREATE UNIQUE NOCASE INDEX i ON t (a), so they must still
// be unread when this is called.
void TSqlParser::CreateIndex() {
  TCreateIndex* index = q_.CreateIndexes.emplace_back(std::make_unique<TCreateIndex>(&q_)).get();
  IndexOptions(*index);
  Expect("INDEX", TSqlMessage::IndexKeyword);
  if (Accept("IF")) {
    Expect("NOT", TSqlMessage::NotAfterIf);
    Expect("EXISTS", TSqlMessage::ExistsAfterNot);
    q_.IfNotExists = 1;
  }
  if (!IsName()) FailFound(TSqlMessage::IndexNameAfterIndex);
  index->IndexName = ModelText(Text());
  Next();
  Expect("ON", TSqlMessage::OnAfterIndexName);
  DefinitionTableName(TSqlMessage::CreateIndexTableName);
  IndexColumns(*index, TSqlMessage::LeftParen, TSqlMessage::RightParen, true);
  Compress(*index);
  EndOfStatement();
}

void TSqlParser::DropTable() {
  if (Accept("IF")) {
    Expect("EXISTS", TSqlMessage::ExistsAfterIf);
    q_.IfExists = 1;
  }
  DefinitionTableName(TSqlMessage::DropTableName);
  EndOfStatement();
}

// DROP INDEX [MEMORY] [database\]table.index, or the index name alone.
void TSqlParser::DropIndex() {
  if (Accept("IF")) {
    Expect("EXISTS", TSqlMessage::ExistsAfterIf);
    q_.IfExists = 1;
  }
  if (!IsName()) FailFound(TSqlMessage::DropIndexTableName);
  if (Accept("MEMORY")) q_.InMemory = 1;
  // MEMORY is a name token itself and passes the first test, so a name is required again after it.
  if (!IsName()) FailFound(TSqlMessage::DropIndexTableName);
  TTreeHolder node;
  auto primary = [&] {
    return Expression(TLevel::Primary, 0, "index name expression", TSqlMessage::IndexNameExpressionEmpty);
  };
  // table.index parses like a qualified column: the table arrives as CorrelationName, the index as
  // ColumnName.
  node.Tree = primary();
  std::string database;
  // A backslash shows that the first primary was the database. For db\orders.byDate, database
  // becomes db, the second primary gives table orders and IndexName byDate, and TargetTableName
  // becomes db\orders.
  if (Accept('\\')) {
    database = ModelText(node.Tree->Kind == nkColumn ? node.Tree->ColumnName : node.Tree->Text);
    ReleaseExpTokenTree(node.Tree);
    node.Tree = primary();
  }
  const TExpToken* name = node.Tree;
  std::string table = name->Kind == nkColumn ? name->CorrelationName : std::string();
  q_.IndexName = ModelText(name->Kind == nkColumn ? name->ColumnName : name->Text);
  // With an index name alone there is no table, and TargetTableName is left as it was.
  if (!table.empty()) q_.TargetTableName = ModelText(database.empty() ? table : database + "\\" + table);
  EndOfStatement();
}

}  // namespace kiri::sql
