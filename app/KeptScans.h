// The QuickScan results shown in the tree, kept while the tree is rebuilt after a write
// to a partition table (a Recover): the found partitions that were not written stay
// below the free areas that hold them, under the numbers they had, without a second
// scan. The results wait in a private temporary folder until they are shown again.
#pragma once
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "kernel/core/KTypes.h"

class CRootNode;

class CKeptScans {
public:
  explicit CKeptScans(CAppContext &ctx) : ctx_(ctx) {}
  ~CKeptScans();
  CKeptScans(const CKeptScans &) = delete;
  CKeptScans &operator=(const CKeptScans &) = delete;

  // Saves the results of every scanned free area of every disk under root.
  void Take(CRootNode &root);
  // Shows each kept result again in the free areas of its disk that lie inside the area
  // it was scanned in; call once the tree is rebuilt.
  void Restore(CRootNode &root);

private:
  struct sKept {
    std::string disk;   // the disk's system name
    u64 start = 0;      // the scanned area
    u64 sectors = 0;
    std::string file;   // its results
    struct sName {
      u64 start;
      Text name;
    };
    std::vector<sName> names;  // what its found partitions were called, by start sector
  };
  CAppContext &ctx_;
  std::string folder_;
  std::vector<sKept> kept_;
};
