/*
 * Copies the dictionary folder from the medium into a screen reader's folder and tells the result.
 * The window's first activation calls KoebakoRun, which checks both folders before copying, then
 * shows the message and closes.
 */
#include "installers/KoebakoPF.h"

#include <QTimer>
#include <exception>

#include "installers/InstallerFiles.h"
#include "installers/InstallerSettings.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri::inst {

std::string ReaderFolderGet() {
  for (const std::string& folder : ReaderFolders())
    if (FolderExists(folder)) return folder;
  return std::string();
}

std::string DictionaryFolder() { return ExeFolderGet() + "DIC_１０万語記号付加"_sj; }

KoebakoResult KoebakoRun() {
  // Starts out as Failed, so a copy with even one failed file needs no branch of its own and falls
  // through with the error message.
  KoebakoResult r{KoebakoResult::Failed, {}, "エラー、やり直してください"_sj};
  try {
    r.readerFolder = ReaderFolderGet();
    if (r.readerFolder.empty()) {
      r.outcome = KoebakoResult::NoReader;
      r.message = "95reader/XpReaderのパスがありませんでした。"_sj;
      return r;
    }
    const std::string dic = DictionaryFolder();
    if (!FolderExists(dic)) {
      r.outcome = KoebakoResult::NoDictionary;
      r.message = "辞書 DIC_１０万語記号付加のパスがありませんでした。"_sj;
      return r;
    }
    // The dictionary keeps its own folder name below the reader's folder, so its files do not mix
    // with the reader's.
    if (CopyTree(dic, r.readerFolder + "\\" + ExtractFileName(dic)).Ok()) {
      r.outcome = KoebakoResult::Copied;
      r.message = "辞書 DIC_１０万語記号付加をコピー完了しました"_sj;
    }
  } catch (const std::exception&) {
    r.outcome = KoebakoResult::Failed;
    r.message = "エラー、やり直してください"_sj;
  }
  return r;
}

TKoebakoF::TKoebakoF(QWidget* owner) : TForm(owner) {
  SetName("KoebakoF");
  SetCaption("95Reder拡張辞書コピー"_sj);
  SetClientSize(400, 120);
}

void TKoebakoF::FormActivate() {
  if (done_) return;
  // Set before the work, so that another activation, such as one around the message box, does not
  // copy again.
  done_ = true;
  const KoebakoResult r = KoebakoRun();
  MessageBox(r.message, CaptionKakunin(), TMsgButtons::OK);
  Close();
}

}  // namespace kiri::inst
