// The boot-sector dialog ("Partition Boot Sector Recovery Options") without the
// window: the field table of the primary boot sector, its copy and the template, the
// "?" marks, the preselected action, editing of the fields, raw Save and Load of a
// column, and what "&Recover" writes back. The window layer binds its widgets to a
// CBootSectorEditor; tests drive one directly.
#pragma once
#include <array>
#include <string>

#include "app/AppText.h"
#include "app/BootSectorCheck.h"

class Prompter;
class FileChooser;

enum eBootField : int {
  bfOemName,
  bfBytesPerSector,
  bfSectorsPerCluster,
  bfTotalSectors,
  bfHiddenSectors,
  bfMftOrReserved,
  bfMirrorOrFatCount,
  bfRecordOrFatSize,
  bfIndexOrFsText,
  bfSignature,
  kBootFieldCount
};

enum eBootColumn : int { bcPrimary = 0, bcCopy = 1, bcTemplate = 2, kBootColumnCount };

// The action the dialog preselects: leave alone what is sound, prefer a valid sector of
// the volume to the template, and offer the template only when neither sector is valid.
eBootAction PresetBootAction(const sBootSectorDialog &state);

// The row labels for a template of that file system.
std::array<Text, kBootFieldCount> BootFieldLabels(u8 templateFileSystem);
// The texts of one sector's fields, in row order.
std::array<Text, kBootFieldCount> BootFieldTexts(const tBYTES &sector, u8 templateFileSystem);
// Which fields of a sector are out of range ("?" beside them); reference is the
// template's total sectors.
std::array<bool, kBootFieldCount> BootFieldMarks(const tBYTES &sector, u8 templateFileSystem, u64 reference);
// Stores edited field texts into a sector of that file system; false (sector
// unchanged) with the row of the first text that does not read or does not fit.
bool StoreBootFields(tBYTES &sector, u8 templateFileSystem, const std::array<Text, kBootFieldCount> &texts,
                     int &badRow);

class CBootSectorEditor {
public:
  CBootSectorEditor(sBootSectorDialog &state, Prompter &prompter, FileChooser &chooser);

  // Refills everything from the state's sectors: marks, preset action, field texts.
  void Open();

  // What the window shows.
  bool HasCopy() const { return state_.hasCopy; }
  bool IsFat() const;
  Text PrimaryActionCaption() const;
  const std::array<Text, kBootFieldCount> &Labels() const { return labels_; }
  bool PrimaryValidMark() const { return state_.primaryValid; }
  bool CopyValidMark() const { return state_.copyValid; }
  bool PrimaryMatchesCopyMark() const { return state_.primaryEqualsCopy; }
  bool ReadyForRecovery() const { return state_.preset == baDoNotFix; }
  bool Marked(eBootColumn column, eBootField field) const { return marks_[column][field]; }

  // The editable texts (the window writes the user's edits here).
  std::array<std::array<Text, kBootFieldCount>, kBootColumnCount> texts;
  eBootAction action = baNone;

  // "Save..." and "Load..." under the primary or copy column.
  void Save(eBootColumn column);
  void Load(eBootColumn column);
  // "&Recover": true when the dialog closes with OK (the state then holds the action and
  // the written-back sector); false when it stays open.
  bool PressRecover();

  const sBootSectorDialog &State() const { return state_; }

private:
  tBYTES &SectorOf(eBootColumn column);
  void Tell(const Text &text, int icon);

  sBootSectorDialog &state_;
  Prompter &prompter_;
  FileChooser &chooser_;
  std::array<Text, kBootFieldCount> labels_;
  std::array<std::array<bool, kBootFieldCount>, kBootColumnCount> marks_{};
};
