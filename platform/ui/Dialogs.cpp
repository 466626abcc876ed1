/*
 * Runs message boxes, file dialogs and clipboard access through Qt, converting between the
 * program's own texts and paths and Qt's strings on the way in and out. MessageBox and
 * RunFileDialog first ask an installed answerer, held in a function-local static, and open no Qt
 * dialog when there is one. SelectDirectory, TOpenDialog and TSaveDialog only build a request and
 * leave the rest to RunFileDialog. A path the user chose goes back through SystemPathFromReal
 * before the caller sees it.
 */
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/ui/QtText.h"

namespace kiri {
namespace {

MessageBoxAnswerer& Answerer() {
  static MessageBoxAnswerer a;
  return a;
}

FileDialogAnswerer& FileAnswerer() {
  static FileDialogAnswerer a;
  return a;
}

// Turns the filter into Qt's form, name first and patterns in brackets. "csv" becomes "csv
// (*.csv)"; "Text|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*.*)". A last piece
// without a partner is dropped.
QString QtFilter(std::string_view filter) {
  const QString f = ToQ(filter);
  if (f.isEmpty()) return QString();
  if (!f.contains('|')) return QString("%1 (*.%1)").arg(f);
  const QStringList parts = f.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    out << QString("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
  return out.join(";;");
}

// Takes the request by value, so path may refer to the same string that the request was filled
// from, as it does in the Execute methods.
bool RunFileDialog(FileDialogRequest req, std::string& path) {
  if (FileAnswerer()) return FileAnswerer()(req, path);
  const QString dir = ToQ(RealPathFromSystem(req.initialDir));
  const QString start = req.fileName.empty() ? dir : ToQ(RealPathFromSystem(req.fileName));
  QString chosen;
  switch (req.kind) {
    case TFileDialogKind::Open:
      chosen = QFileDialog::getOpenFileName(QApplication::activeWindow(), ToQ(req.title), start, QtFilter(req.filter));
      break;
    case TFileDialogKind::Save:
      chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), ToQ(req.title), start, QtFilter(req.filter));
      break;
    case TFileDialogKind::Folder:
      chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), ToQ(req.title), dir);
      break;
  }
  // Qt returns an empty string when the user cancels; path then keeps its old value.
  if (chosen.isEmpty()) return false;
  // The view passed below points into this array, so it has to be a named local.
  const QByteArray utf8 = chosen.toUtf8();
  path = SystemPathFromReal(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  return true;
}

}  // namespace

const std::string& CaptionKakunin() { return "確認"_sj; }
const std::string& CaptionHakiKakunin() { return "破棄確認"_sj; }

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

int MessageBox(std::string_view text, std::string_view caption, TMsgButtons buttons, TMsgIcon icon) {
  // The icon is not part of the request, so an answerer can't see it.
  if (Answerer()) return Answerer()(MessageBoxRequest{std::string(text), std::string(caption), buttons});
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(ToQ(caption));
  box.setText(ToQ(text));
  switch (icon) {
    case TMsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case TMsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case TMsgIcon::None: break;
  }
  switch (buttons) {
    case TMsgButtons::OK: box.setStandardButtons(QMessageBox::Ok); break;
    case TMsgButtons::OKCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case TMsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case TMsgButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  box.exec();
  // Qt's button values differ from the ID constants that callers compare, hence the translation.
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: break;
  }
  // Reached when Qt reports none of the four buttons; the answer then depends on which buttons
  // were offered.
  if (buttons == TMsgButtons::YesNo) return IDNO;
  if (buttons == TMsgButtons::OK) return IDOK;
  return IDCANCEL;
}

void ClipboardSetText(std::string_view text) { QGuiApplication::clipboard()->setText(ToQ(text)); }

std::string ClipboardText() { return FromQ(QGuiApplication::clipboard()->text()); }

void SetFileDialogAnswerer(FileDialogAnswerer answerer) { FileAnswerer() = std::move(answerer); }

bool SelectDirectory(std::string_view title, std::string& folder) {
  // The answer goes into a local first, so folder changes only on true, even if an answerer wrote
  // a path and then returned false.
  std::string chosen;
  if (!RunFileDialog({TFileDialogKind::Folder, std::string(title), {}, folder, {}}, chosen)) return false;
  folder = chosen;
  return true;
}

bool TOpenDialog::Execute() {
  // FileName is both the proposed name and the place for the result.
  return RunFileDialog({TFileDialogKind::Open, Title, Filter, InitialDir, FileName}, FileName);
}

bool TSaveDialog::Execute() {
  return RunFileDialog({TFileDialogKind::Save, Title, Filter, InitialDir, FileName}, FileName);
}

std::string SystemPathFromReal(std::string_view utf8Path) {
  std::string s = Utf8ToCp932(utf8Path);
  // Replacing byte by byte works after the conversion because '/' (0x2F) is never the second byte
  // of a code page 932 character. "/a/b.txt" becomes "\a\b.txt".
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string RealPathFromSystem(std::string_view systemPath) {
  // An empty path stays empty instead of being mapped to some real directory.
  if (systemPath.empty()) return std::string();
  return os::MapPath(systemPath);
}

}  // namespace kiri
