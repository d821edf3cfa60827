// An opened disk image: the description, its chunk files taken as one stream, and a
// one-block cache through which the image device reads. One chunk file is open at a
// time; chunk sizes are learned when a chunk is first needed and kept.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/CKFile.h"
#include "kernel/core/CKString.h"
#include "kernel/core/sDateTime.h"
#include "kernel/devices/image/ImageFormat.h"

class CKDeviceImage;
class CKTextDoc;

class CKImage {
public:
  static constexpr u64 kUnavailable = ~u64(0);  // chunk size of a chunk that cannot be used
  static constexpr u64 kNoBlock = ~u64(0);

  CKImage();
  ~CKImage();
  CKImage(const CKImage &) = delete;
  CKImage &operator=(const CKImage &) = delete;

  // A description file's path, or "." followed by the description text itself. 0 when
  // open, 2 when not (the container is then empty).
  u32 Open(const CKString &name);
  void Reset();
  // Open from a file (GetInfo reports only these) or from description text.
  bool IsOpen() const { return !path_.IsEmpty(); }
  bool HasImage() const { return opened_; }

  // Sectors of the image; a failed sector keeps its place in the buffer unchanged.
  // 38 past the end or where a block cannot be placed; 23 for a packed block that
  // does not decode; the file's error otherwise.
  u16 ReadSectors(u64 first, u64 count, u8 *buffer);
  // Reads the image through, block by block: bits 1 stopped or block not placed, 4
  // unreadable block, 16 wrong check value.
  u32 Check();

  // The device that presents the image; created on the first request.
  CKDeviceImage *Device(bool create);

  const CKString &Name() const { return name_; }
  const CKString &Bios() const { return bios_; }
  const CKString &Path() const { return path_; }
  const CKString &Description() const { return description_; }
  const CKString &ImageType() const { return imageType_; }
  u8 FileSystem() const { return fileSystem_; }
  u64 FirstSector() const { return firstSector_; }
  const sDateTime &Time() const { return time_; }
  u32 BytesPerSector() const { return header_.bytesPerSector; }
  u32 SectorsPerBlock() const { return header_.sectorsPerBlock; }
  u64 TotalSectors() const { return header_.totalSectors; }
  u32 StoredCheck() const { return header_.checkValue; }
  bool IsPacked() const { return header_.packingKind != 0; }
  u32 ChunkCount() const { return u32(chunkNames_.size()); }
  const CKString &ChunkName(u32 i) const { return chunkNames_[i]; }

private:
  struct sPlace {
    u64 offset = 0;  // within the chunk
    u64 length = 0;  // stored bytes of the block
  };

  bool ReadDescription(const CKTextDoc &doc);
  bool BuildChunkList(const CKTextDoc &doc);
  bool OpenFirstChunk();
  void TryPacked(CKFile &file, const sPackedImageHeader &packed, u64 size);
  u16 OpenChunk(u32 index);
  bool LearnSize(u32 index);
  u16 FindBlock(u64 sector, sPlace &place);
  u16 LoadBlock(u64 sector, u32 *check);
  u16 ReadStream(u64 offset, u64 length, u8 *out);
  u16 DecodePacked(u64 length, u32 *check);
  // A chunk name from the description: bare names and names written elsewhere both
  // resolve to the description's folder; only a regular file there is used.
  CKString ResolveChunkName(const CKString &entry) const;
  // Opens chunk index as the open chunk when its name is acceptable (a regular file
  // beside the description, or a link to one there; a name someone gave stands as
  // given), learning its size on the way.
  u16 OpenJudgedChunk(u32 index);
  void AddChunk(const CKString &name, bool fromDescription);
  void RenameChunk(u32 index, const CKString &name);  // a name someone gave (or none)
  bool PlaceInStream(u64 &offset, u32 &index);

  CKString name_, bios_, path_, description_;
  sPackedImageHeader header_;
  CKString imageType_;
  u8 fileSystem_ = 0;
  sDateTime time_;
  u64 firstSector_ = 0;
  CKString folder_;
  mutable std::string realFolder_;  // resolved when a link among the chunks needs it
  CKFile chunk_;
  i64 openChunk_ = -1;
  i64 currentChunk_ = -1;
  std::vector<u8> block_;   // one decoded block
  std::vector<u8> stored_;  // a packed block as stored
  u64 cachedBlock_ = kNoBlock;
  u16 validSectors_ = 0;
  std::vector<CKString> chunkNames_;
  std::vector<bool> chunkFromDescription_;
  std::vector<u64> chunkSizes_;
  std::vector<u64> chunkEnds_;      // stream ends of the leading chunks of known size
  std::vector<u8> indexPages_;
  bool opened_ = false;
  std::unique_ptr<CKDeviceImage> device_;
};
