#pragma once
// Message boxes, the clipboard and the folder and file dialogs. Texts and paths
// are code page 932; paths are in the system's form ('\' separators).
//
// Every one of these returns synchronously. Tests put an answerer in place of the
// real dialog (SetMessageBoxAnswerer, SetFileDialogAnswerer); the answerer sees
// what the dialog would have shown and gives the user's answer.

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace kiri {

enum class TMsgButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class TMsgIcon { None, Information, Warning, Error, Question };

// Answers as the windows compare them.
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// Captions the windows use.
const std::string& CaptionKakunin();      // "確認"
const std::string& CaptionHakiKakunin();  // "破棄確認"

// Shows a message box over the active window and returns the button chosen
// (closing the box counts as Cancel, or No when there is no Cancel, or OK).
int MessageBox(std::string_view text, std::string_view caption, TMsgButtons buttons = TMsgButtons::OK,
               TMsgIcon icon = TMsgIcon::None);

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  TMsgButtons buttons;
};
using MessageBoxAnswerer = std::function<int(const MessageBoxRequest&)>;
// Installs (or, with an empty function, removes) the answerer.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

// Clipboard text.
void ClipboardSetText(std::string_view text);
std::string ClipboardText();

// Folder and file dialogs. filter: "name|*.ext|name|*.*" pairs, or a bare
// extension ("csv"). The path in/out is in the system's form.
enum class TFileDialogKind { Open, Save, Folder };
struct FileDialogRequest {
  TFileDialogKind kind;
  std::string title;
  std::string filter;
  std::string initialDir;
  std::string fileName;
};
using FileDialogAnswerer = std::function<bool(const FileDialogRequest&, std::string& path)>;
void SetFileDialogAnswerer(FileDialogAnswerer answerer);

// Asks for a folder; true with the folder when the user chose one.
bool SelectDirectory(std::string_view title, std::string& folder);

class TOpenDialog {
 public:
  std::string Title;
  std::string Filter;
  std::string InitialDir;
  std::string FileName;  // in: proposed name; out: the chosen file
  bool Execute();
};

class TSaveDialog {
 public:
  std::string Title;
  std::string Filter;
  std::string InitialDir;
  std::string FileName;
  bool Execute();
};

// Real path (UTF-8, '/') and system path (code page 932, '\') of the dialogs.
std::string SystemPathFromReal(std::string_view utf8Path);
std::string RealPathFromSystem(std::string_view systemPath);

}  // namespace kiri
