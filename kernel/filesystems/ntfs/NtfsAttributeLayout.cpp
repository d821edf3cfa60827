/*
 * Rewrites the attributes of a file so that they fit its MFT records. GatherAttributes collects
 * them from the base record and from the extension records its attribute list names, and joins
 * split run lists; LayOutAttributes takes that result and puts everything into the base record
 * when it fits, or else spreads it over extension records and writes a new list. Changed records
 * are handed to the write transaction with Touch or Put. RelistBaseRecord is the lighter way: it
 * brings the list in line after a change to the base record alone.
 */
#include "kernel/filesystems/ntfs/NtfsAttributeLayout.h"

#include <algorithm>
#include <map>
#include <set>

#include "kernel/filesystems/ntfs/NtfsAttributeList.h"

namespace {

constexpr u64 kMask48 = 0xFFFFFFFFFFFFull;
constexpr u64 kMaxListBytes = 256 * 1024;
constexpr size_t kMaxExtensionRecords = 1024;
constexpr size_t kListEntryHeader = 26;
constexpr u32 kRootFolderRecord = 5, kFirstLaidOutRecord = 24;

u32 Align8(u32 v) { return (v + 7) & ~7u; }

std::u16string SpanName(ByteView record, const sAttrSpan &s) {
  return ReadName(record, s.offset + record.U16Or(s.offset + ntfsattr::kNameOffset),
                  record.U8Or(s.offset + ntfsattr::kNameLength));
}

// A pinned attribute stays in the base record whatever the lack of room: the standard information,
// and for a folder the three parts of its $I30 index.
bool Pinned(u32 type, const std::u16string &name, bool directory) {
  if (type == kAttrStandardInformation) return true;
  return directory && name == u"$I30" &&
         (type == kAttrIndexRoot || type == kAttrIndexAllocation || type == kAttrBitmap);
}

// One piece as read: the record it came from and its bytes.
struct sPiece {
  u32 record = 0;
  std::vector<u8> bytes;
};

// Turns pieces into whole attributes. A resident attribute or a piece at VCN 0 starts one; later
// pieces join the attribute of their type and name, and their runs are then chained. It relies on
// the pieces of an attribute coming in VCN order, since the chain check below accepts no gap or
// swap.
u16 Group(const std::vector<sPiece> &pieces, const NtfsGeometry &g, sFileAttributes &file) {
  struct sOpen {
    size_t index;
    std::vector<sFAttribute> parts;
    std::vector<u8> firstBytes;
  };
  std::vector<sOpen> open;
  for (const sPiece &p : pieces) {
    sFAttribute a;
    if (!ParseAttribute(ByteView(p.bytes.data(), p.bytes.size()), g.totalClusters, a)) return kErrInvalidData;
    if (!a.nonResident || a.startVcn == 0) {
      sWholeAttribute w;
      w.type = a.type;
      w.name = a.name;
      w.bytes = p.bytes;
      w.pinned = Pinned(a.type, a.name, file.directory);
      w.id = a.id;
      file.attributes.push_back(std::move(w));
      if (a.nonResident) open.push_back(sOpen{file.attributes.size() - 1, {a}, p.bytes});
      continue;
    }
    auto it = std::find_if(open.rbegin(), open.rend(), [&](const sOpen &o) {
      const sWholeAttribute &w = file.attributes[o.index];
      return w.type == a.type && w.name == a.name;
    });
    if (it == open.rend()) return kErrInvalidData;
    it->parts.push_back(std::move(a));
  }
  for (sOpen &o : open) {
    sWholeAttribute &w = file.attributes[o.index];
    const sFAttribute &first = o.parts.front();
    std::vector<sNtfsRun> runs;
    u64 vcn = 0;
    for (const sFAttribute &part : o.parts) {
      // Pieces must meet exactly: after one that covers VCN 0 to 9 the next starts at 10 and, with
      // 5 clusters, ends at 14.
      if (part.startVcn != vcn || !part.runsComplete) return kErrInvalidData;
      const u64 clusters = part.runs.TotalClusters();
      if (clusters ? part.lastVcn != vcn + clusters - 1 : (o.parts.size() > 1)) return kErrInvalidData;
      for (const sNtfsRun &r : part.runs.Runs()) {
        // Cluster 0 holds the boot sector, so a run there is taken as damage.
        if (r.kind == kRunUnreadable || (r.kind == kRunAllocated && r.lcn == 0)) return kErrInvalidData;
        runs.push_back(r);
      }
      vcn += clusters;
    }
    // Only an uncompressed, unencrypted, non-sparse attribute whose allocated size matches its
    // runs can be built anew from runs and sizes.
    const bool plain = first.flags == 0 && first.compressionUnit == 0 && first.allocatedSize == vcn * g.bytesPerCluster;
    if (!plain) {
      // Kept as it stands when it is one piece; several pieces would need rewriting.
      if (o.parts.size() > 1) return kErrAccessDenied;
      continue;
    }
    if (first.dataSize > first.allocatedSize || first.initializedSize > first.dataSize) return kErrInvalidData;
    // From here the runs are what counts: bytes is emptied, and PieceBytes makes it again when
    // needed.
    w.rebuilt = true;
    w.bytes.clear();
    w.flags = 0;
    w.runs = std::move(runs);
    w.dataSize = first.dataSize;
    w.initializedSize = first.initializedSize;
  }
  return kErrSuccess;
}

// Bytes one run adds to a run list after a run at previousLcn (kNotSet: the first).
size_t RunBytes(const sNtfsRun &run, u64 previousLcn) {
  // The end byte of the list is taken off, as it is counted once per piece and not per run.
  if (previousLcn == kNotSet) return EncodeRuns({run}).size() - 1;
  // A run stores its distance from the LCN before it, so its size depends on that neighbour.
  // Encoding the pair and taking off the neighbour alone gives its share.
  const sNtfsRun before{previousLcn, 1, kRunAllocated};
  return EncodeRuns({before, run}).size() - EncodeRuns({before}).size();
}

// A piece of a rebuilt attribute holding runs [from, to) that start at vcn.
std::vector<u8> PieceBytes(const sWholeAttribute &w, size_t from, size_t to, u64 vcn, u32 clusterBytes) {
  const std::vector<sNtfsRun> runs(w.runs.begin() + long(from), w.runs.begin() + long(to));
  std::vector<u8> b = BuildNonResidentAttribute(w.type, w.name, w.flags, runs, w.dataSize, w.initializedSize, clusterBytes);
  u64 clusters = 0;
  for (const sNtfsRun &r : runs) clusters += r.length;
  ByteWriter bw(b.data(), b.size());
  bw.U64(ntfsattr::kStartVcn, vcn);
  // With no runs this wraps to all ones, the mark NTFS uses for an attribute that has no clusters.
  bw.U64(ntfsattr::kLastVcn, vcn + clusters - 1);
  if (vcn == 0) {
    u64 total = 0;
    for (const sNtfsRun &r : w.runs) total += r.length;
    bw.U64(ntfsattr::kAllocated, total * clusterBytes);
  } else {
    // Only the first piece carries the sizes.
    bw.U64(ntfsattr::kAllocated, 0);
    bw.U64(ntfsattr::kDataSize, 0);
    bw.U64(ntfsattr::kInitialized, 0);
  }
  return b;
}

std::vector<u8> WholeBytes(const sWholeAttribute &w, u32 clusterBytes) {
  return w.rebuilt ? PieceBytes(w, 0, w.runs.size(), 0, clusterBytes) : w.bytes;
}

// One attribute or piece placed in a record, with the identifier it would keep.
struct sPlaced {
  size_t attribute = 0;
  u64 vcn = 0;
  std::vector<u8> bytes;
  int wanted = -1;
  u16 id = 0;
};

// Replaces every attribute of a fixed-up record by these. Each keeps the identifier it
// wants when no earlier one took it; the others get new ones from the record's counter.
bool PutAttributes(std::vector<u8> &record, std::vector<sPlaced> &attributes) {
  // Returns false before anything is changed when the layout cannot be read or the attributes do
  // not fit.
  sRecordLayout layout;
  if (!ReadRecordLayout(ByteView(record.data(), record.size()), layout)) return false;
  // 8 bytes are kept for the end marker. With the first attribute at 56 of 1024 bytes, 960 are
  // left for attributes.
  u64 used = u64(layout.first) + 8;
  for (const sPlaced &p : attributes) used += p.bytes.size();
  if (used > layout.allocated || attributes.size() > 0xFFFF) return false;
  std::set<u16> taken;
  u32 next = ByteView(record.data(), record.size()).U16Or(ntfsrec::kNextAttributeId);
  for (sPlaced &p : attributes) {
    // The first to claim an identifier keeps it; a second claim becomes -1 and gets a new one
    // below. Claims are all settled before new ones are given, so a new one cannot collide.
    if (p.wanted < 0 || !taken.insert(u16(p.wanted)).second) p.wanted = -1;
    else next = std::max<u32>(next, u32(p.wanted) + 1);
  }
  // Cleared to the end of the record, so that no bytes of the old attributes stay behind the new
  // end.
  std::fill(record.begin() + layout.first, record.end(), u8(0));
  ByteWriter w(record.data(), record.size());
  u32 at = layout.first;
  for (sPlaced &p : attributes) {
    if (p.wanted >= 0) {
      p.id = u16(p.wanted);
    } else {
      // The counter wraps only on a record rewritten many thousand times.
      if (next > 0xFFFF) next = 0;
      while (taken.count(u16(next))) ++next;
      p.id = u16(next++);
      taken.insert(p.id);
    }
    ByteWriter(p.bytes.data(), p.bytes.size()).U16(ntfsattr::kId, p.id);
    w.Copy(at, p.bytes.data(), p.bytes.size());
    at += u32(p.bytes.size());
  }
  w.U32(at, kAttrEnd);
  w.U32(ntfsrec::kUsedSize, at + 8);
  w.U16(ntfsrec::kNextAttributeId, u16(std::min<u32>(next, 0xFFFF)));
  return true;
}

std::vector<u8> ListEntry(u32 type, std::u16string_view name, u64 vcn, u64 reference, u16 id) {
  // Padded to 8 bytes: with the name $I30 the entry is 26 + 8 = 34 bytes, stored as 40.
  std::vector<u8> e(Align8(u32(kListEntryHeader + 2 * name.size())), 0);
  ByteWriter bw(e.data(), e.size());
  bw.U32(0, type);
  bw.U16(4, u16(e.size()));
  bw.U8(6, u8(name.size()));
  bw.U8(7, u8(kListEntryHeader));
  bw.U64(8, vcn);
  bw.U64(16, reference);
  bw.U16(24, id);
  for (size_t i = 0; i < name.size(); ++i) bw.U16(kListEntryHeader + 2 * i, name[i]);
  return e;
}

}  // namespace

sWholeAttribute *sFileAttributes::Find(u32 type, std::u16string_view name) {
  for (sWholeAttribute &w : attributes)
    if (w.type == type && w.name == name) return &w;
  return nullptr;
}

// Skips pieces that continue a run list, so the span found is the one that carries the sizes. When
// there is none, span is left as it was.
bool FindFirstPiece(ByteView record, u32 type, std::u16string_view name, sAttrSpan &span) {
  for (const sAttrSpan &s : AttributeSpans(record)) {
    if (s.type != type || SpanName(record, s) != name) continue;
    if (record.U8Or(s.offset + ntfsattr::kNonResident) && record.U64Or(s.offset + ntfsattr::kStartVcn) != 0) continue;
    span = s;
    return true;
  }
  return false;
}

// Collects the attributes of a file from all its records without changing them. List and records
// are checked against each other, because LayOutAttributes clears these records before it fills
// them from the result.
u16 GatherAttributes(NtfsWriteTransaction &t, u32 base, sFileAttributes &file) {
  file = sFileAttributes{};
  const NtfsGeometry &g = t.Geometry();
  std::vector<u8> *record = nullptr;
  if (u16 rc = t.Record(base, record)) return rc;
  const std::vector<u8> baseBytes = *record;
  const ByteView view(baseBytes.data(), baseBytes.size());
  const u16 flags = view.U16Or(ntfsrec::kFlags);
  if ((view.U64Or(ntfsrec::kBaseReference) & kMask48) || !(flags & ntfsrec::kFlagInUse)) return kErrInvalidData;
  file.directory = flags & ntfsrec::kFlagDirectory;
  const std::vector<sAttrSpan> spans = AttributeSpans(view);
  auto bytesOf = [](ByteView v, const sAttrSpan &s) {
    return std::vector<u8>(v.data() + s.offset, v.data() + s.offset + s.length);
  };
  std::vector<sPiece> pieces;
  const sAttrSpan *list = nullptr;
  for (const sAttrSpan &s : spans) {
    if (s.type != kAttrAttributeList) continue;
    if (list) return kErrInvalidData;
    list = &s;
  }
  if (!list) {
    for (const sAttrSpan &s : spans) pieces.push_back(sPiece{base, bytesOf(view, s)});
    return Group(pieces, g, file);
  }

  // The list's value, resident or in clusters of its own.
  sFAttribute la;
  if (!ParseAttribute(view.Sub(list->offset, list->length), g.totalClusters, la) || !la.name.empty())
    return kErrInvalidData;
  file.listId = la.id;
  std::vector<u8> value;
  if (!la.nonResident) {
    value = la.value;
  } else {
    // The list is read whole into memory, so its size is held to 256 KB and to the clusters mapped
    // for it.
    if (la.flags || la.startVcn != 0 || !la.runsComplete || la.dataSize > kMaxListBytes ||
        la.dataSize > la.runs.TotalClusters() * g.bytesPerCluster)
      return kErrInvalidData;
    for (const sNtfsRun &r : la.runs.Runs())
      if (r.kind != kRunAllocated || r.lcn == 0) return kErrInvalidData;
    value.assign(size_t(la.dataSize), 0);
    const sNtfsStream s = sNtfsStream::From(la, base);
    if (!value.empty()) {
      if (u16 rc = t.ReadStreamBytes(s, 0, value.size(), value.data())) return rc;
    }
    file.listRuns = la.runs.Runs();
  }
  std::vector<sAttrListEntry> entries;
  if (!ParseAttributeList(ByteView(value.data(), value.size()), t.RecordCount(), entries)) return kErrInvalidData;

  std::map<u32, size_t> listed;
  std::map<u32, std::vector<u8>> extensions;
  for (const sAttrListEntry &e : entries) {
    if (e.type == kAttrAttributeList) return kErrInvalidData;
    // Each extension record is fetched once and kept; file.extensions gets it in the order of
    // first mention, the order in which LayOutAttributes uses the records again.
    if (e.recordNumber != base && !extensions.count(e.recordNumber)) {
      if (extensions.size() >= kMaxExtensionRecords) return kErrInvalidData;
      std::vector<u8> *ext = nullptr;
      if (u16 rc = t.Record(e.recordNumber, ext)) return rc;
      const ByteView ev(ext->data(), ext->size());
      // A record that names another base, or is free, is not part of this file and must not be
      // rewritten with it.
      if ((ev.U64Or(ntfsrec::kBaseReference) & kMask48) != base || !(ev.U16Or(ntfsrec::kFlags) & ntfsrec::kFlagInUse))
        return kErrInvalidData;
      extensions.emplace(e.recordNumber, *ext);
      file.extensions.push_back(e.recordNumber);
    }
    const std::vector<u8> &holder = e.recordNumber == base ? baseBytes : extensions[e.recordNumber];
    const ByteView hv(holder.data(), holder.size());
    bool found = false;
    for (const sAttrSpan &s : AttributeSpans(hv)) {
      if (s.type != e.type || hv.U16Or(s.offset + ntfsattr::kId) != e.id) continue;
      // Type and identifier point to the attribute; a different name or start VCN means that list
      // and record disagree.
      const bool nonResident = hv.U8Or(s.offset + ntfsattr::kNonResident);
      if (SpanName(hv, s) != e.name || (nonResident ? hv.U64Or(s.offset + ntfsattr::kStartVcn) : 0) != e.startVcn)
        return kErrInvalidData;
      pieces.push_back(sPiece{e.recordNumber, bytesOf(hv, s)});
      found = true;
      break;
    }
    if (!found) return kErrInvalidData;
    // Counted per record and compared below with the attributes present; the base record has one
    // more, the list itself.
    ++listed[e.recordNumber];
  }
  // Every attribute is listed, so none is lost when the records are written again.
  if (listed[base] + 1 != spans.size()) return kErrInvalidData;
  for (const auto &[n, bytes] : extensions)
    if (AttributeSpans(ByteView(bytes.data(), bytes.size())).size() != listed[n]) return kErrInvalidData;
  return Group(pieces, g, file);
}

// Writes the gathered attributes back. With evict set, every attribute that is not pinned leaves
// the base record, even when all would fit. Returns kErrAccessDenied when no layout is possible,
// for example when an attribute that cannot be split is bigger than an extension record.
// file.attributes is sorted on the way.
u16 LayOutAttributes(NtfsWriteTransaction &t, u32 base, sFileAttributes &file, bool evict) {
  // The metadata files keep their records as the format made them; the root folder is
  // an ordinary folder here.
  if (base < kFirstLaidOutRecord && base != kRootFolderRecord) return kErrAccessDenied;
  const NtfsGeometry &g = t.Geometry();
  const u32 bpc = g.bytesPerCluster;
  std::vector<u8> *record = nullptr;
  if (u16 rc = t.Record(base, record)) return rc;
  sRecordLayout layout;
  if (!ReadRecordLayout(ByteView(record->data(), record->size()), layout)) return kErrInvalidData;
  const u64 baseRoom = u64(layout.allocated) - layout.first - 8;
  const std::vector<u8> blank = FormattedRecord(g.recordSize, 0, 1, 0, 0, 0);
  const u64 extensionRoom = u64(g.recordSize) - ByteView(blank.data(), blank.size()).U16Or(ntfsrec::kFirstAttribute) - 8;
  // Attributes stand in a record in type order; the stable sort keeps those of one type in the
  // order they had.
  std::stable_sort(file.attributes.begin(), file.attributes.end(),
                   [](const sWholeAttribute &a, const sWholeAttribute &b) { return a.type < b.type; });
  const size_t count = file.attributes.size();
  std::vector<std::vector<u8>> whole(count);
  u64 total = 0;
  for (size_t i = 0; i < count; ++i) {
    whole[i] = WholeBytes(file.attributes[i], bpc);
    total += whole[i].size();
  }

  // Frees what the new layout no longer uses: the extension records from index keep on, and the
  // clusters of the old list, since a new list, if there is one, is resident.
  auto releaseOld = [&](size_t keep) -> u16 {
    for (size_t i = keep; i < file.extensions.size(); ++i)
      if (u16 rc = ReleaseRecord(t, file.extensions[i])) return rc;
    t.FreeClusters(file.listRuns);
    return kErrSuccess;
  };

  if (!evict && total <= baseRoom) {
    // Everything fits the base record: no list, no extension records.
    std::vector<sPlaced> placed;
    for (size_t i = 0; i < count; ++i) placed.push_back(sPlaced{i, 0, whole[i], file.attributes[i].id, 0});
    if (!PutAttributes(*record, placed)) return kErrAccessDenied;
    t.Touch(base);
    return releaseOld(0);
  }

  std::vector<bool> inBase(count);
  for (size_t i = 0; i < count; ++i) {
    const sWholeAttribute &w = file.attributes[i];
    // Rebuilt attributes leave first unless pinned, because their runs can be split over several
    // records; the others stay until room runs out.
    inBase[i] = w.pinned || (!evict && !w.rebuilt);
  }
  std::vector<std::vector<sPlaced>> bins;
  std::vector<sPlaced> baseItems;
  // Moving an attribute out changes the bins and the size of the list, so each round starts the
  // placing afresh. At its end one more attribute leaves the base record if that is still too
  // full.
  for (size_t round = 0; round <= count; ++round) {
    bins.clear();
    u64 left = 0;
    auto place = [&](sPlaced p) {
      left -= p.bytes.size();
      bins.back().push_back(std::move(p));
    };
    auto newBin = [&] {
      bins.emplace_back();
      left = extensionRoom;
    };
    for (size_t i = 0; i < count; ++i) {
      if (inBase[i]) continue;
      const sWholeAttribute &w = file.attributes[i];
      if (!w.rebuilt || w.runs.empty()) {
        if (whole[i].size() > extensionRoom) return kErrAccessDenied;
        if (bins.empty() || left < whole[i].size()) newBin();
        place(sPlaced{i, 0, whole[i], w.id, 0});
        continue;
      }
      const u32 header = Align8(ntfsattr::kNonResidentHeader + u32(2 * w.name.size()));
      u64 vcn = 0;
      for (size_t from = 0; from < w.runs.size();) {
        if (bins.empty() || left < header + 16) newBin();
        // encoded starts at 1 for the end byte of the run list. Each piece is decoded on its own,
        // so its first run is measured with no run before it.
        size_t to = from, encoded = 1;
        u64 previous = kNotSet;
        while (to < w.runs.size()) {
          const size_t more = RunBytes(w.runs[to], previous);
          // Measured with padding: a header of 72 bytes with 1 + 8 encoded bytes makes 81, stored
          // as 88.
          if (Align8(u32(header + encoded + more)) > left) break;
          encoded += more;
          if (w.runs[to].kind == kRunAllocated) previous = w.runs[to].lcn;
          ++to;
        }
        // Not one run fitted. In an empty record that is final; otherwise the same run is tried
        // again in a new one.
        if (to == from) {
          if (left == extensionRoom) return kErrAccessDenied;
          newBin();
          continue;
        }
        // The first piece keeps the identifier; later ones ask for none and get theirs in
        // PutAttributes.
        place(sPlaced{i, vcn, PieceBytes(w, from, to, vcn, bpc), vcn == 0 ? w.id : -1, 0});
        for (; from < to; ++from) vcn += w.runs[from].length;
      }
      if (bins.size() > kMaxExtensionRecords) return kErrAccessDenied;
    }
    // The list's size follows from where everything went.
    u64 listBytes = 0, baseBytes = 0;
    // One entry is counted for each attribute in the base record and for each piece elsewhere. The
    // list itself has to fit the base record too.
    for (size_t i = 0; i < count; ++i) {
      if (inBase[i]) {
        listBytes += Align8(u32(kListEntryHeader + 2 * file.attributes[i].name.size()));
        baseBytes += whole[i].size();
      }
    }
    for (const auto &bin : bins)
      for (const sPlaced &p : bin) listBytes += Align8(u32(kListEntryHeader + 2 * file.attributes[p.attribute].name.size()));
    baseBytes += Align8(u32(ntfsattr::kResidentHeader + listBytes));
    if (baseBytes <= baseRoom) break;
    // The biggest attribute that may leave the base record does.
    size_t move = count;
    for (size_t i = 0; i < count; ++i)
      if (inBase[i] && !file.attributes[i].pinned && (move == count || whole[i].size() > whole[move].size())) move = i;
    if (move == count) return kErrAccessDenied;
    inBase[move] = false;
    if (round == count) return kErrAccessDenied;
  }

  if (bins.empty()) return kErrAccessDenied;  // nothing could leave the base record

  // Extension records: those the file has, then new ones.
  const ByteView bv(record->data(), record->size());
  // A reference is the record number with the sequence number in the top 16 bits: record 30 with
  // sequence 2 gives 0x000200000000001E.
  const u64 baseReference = u64(base) | (u64(bv.U16Or(ntfsrec::kSequenceNumber)) << 48);
  std::vector<u32> numbers;
  std::vector<u16> sequences;
  for (size_t k = 0; k < bins.size(); ++k) {
    u32 n = 0;
    u16 sequence = 1;
    if (k < file.extensions.size()) {
      n = file.extensions[k];
      std::vector<u8> *old = nullptr;
      if (u16 rc = t.Record(n, old)) return rc;
      sequence = ByteView(old->data(), old->size()).U16Or(ntfsrec::kSequenceNumber);
    } else {
      if (u16 rc = t.AllocateRecord(n)) return rc;
      std::vector<u8> *old = nullptr;
      // A record put to new use moves its sequence number on, so that references to its former
      // content no longer match. 0 is skipped: after 0xFFFF comes 1.
      if (t.Record(n, old) == kErrSuccess) sequence = u16(ByteView(old->data(), old->size()).U16Or(ntfsrec::kSequenceNumber) + 1);
      if (sequence == 0) sequence = 1;
    }
    numbers.push_back(n);
    sequences.push_back(sequence);
  }
  if (u16 rc = t.Record(base, record)) return rc;  // allocation may have grown the MFT's map
  for (size_t k = 0; k < bins.size(); ++k) {
    std::vector<u8> ext = FormattedRecord(g.recordSize, numbers[k], sequences[k], ntfsrec::kFlagInUse, 0, baseReference);
    if (!PutAttributes(ext, bins[k])) return kErrAccessDenied;
    t.Put(numbers[k], std::move(ext));
  }

  // The base record: its attributes with the list in type order. Identifiers are given
  // by a first placing with an empty list, which the real one then replaces.
  baseItems.clear();
  for (size_t i = 0; i < count; ++i)
    if (inBase[i]) baseItems.push_back(sPlaced{i, 0, whole[i], file.attributes[i].id, 0});
  size_t listAt = 0;
  while (listAt < baseItems.size() && file.attributes[baseItems[listAt].attribute].type < kAttrAttributeList) ++listAt;
  // The list stands under index count, which no attribute has, so the loop below writes no entry
  // for the list itself.
  baseItems.insert(baseItems.begin() + long(listAt),
                   sPlaced{count, 0, BuildResidentAttribute(kAttrAttributeList, u"", nullptr, 0), file.listId, 0});
  // The entries need the identifiers, and these are known only after placing, so a copy of the
  // record is filled first. The length of the list has no effect on the identifiers given.
  std::vector<u8> trial = *record;
  if (!PutAttributes(trial, baseItems)) return kErrAccessDenied;
  std::vector<u8> value;
  for (size_t i = 0; i < count; ++i) {
    const sWholeAttribute &w = file.attributes[i];
    if (inBase[i]) {
      for (const sPlaced &p : baseItems)
        if (p.attribute == i) {
          const auto e = ListEntry(w.type, w.name, 0, baseReference, p.id);
          value.insert(value.end(), e.begin(), e.end());
        }
      continue;
    }
    for (size_t k = 0; k < bins.size(); ++k)
      for (const sPlaced &p : bins[k])
        if (p.attribute == i) {
          const auto e = ListEntry(w.type, w.name, p.vcn, u64(numbers[k]) | (u64(sequences[k]) << 48), p.id);
          value.insert(value.end(), e.begin(), e.end());
        }
  }
  // Pieces of one attribute are listed by VCN: the bins hold them in that order. The
  // identifiers the trial gave are kept.
  for (sPlaced &p : baseItems) p.wanted = p.id;
  baseItems[listAt].bytes = BuildResidentAttribute(kAttrAttributeList, u"", value.data(), u32(value.size()));
  if (!PutAttributes(*record, baseItems)) return kErrAccessDenied;
  t.Touch(base);
  return releaseOld(bins.size());
}

// Marks the record free in its own header and through SetRecordInUse; its attributes stay in
// place. The sequence number moves on, past 0, so that references to the old use fail.
u16 ReleaseRecord(NtfsWriteTransaction &t, u32 n) {
  std::vector<u8> *record = nullptr;
  if (u16 rc = t.Record(n, record)) return rc;
  ByteWriter w(record->data(), record->size());
  const ByteView v(record->data(), record->size());
  w.U16(ntfsrec::kFlags, u16(v.U16Or(ntfsrec::kFlags) & ~ntfsrec::kFlagInUse));
  const u16 sequence = u16(v.U16Or(ntfsrec::kSequenceNumber) + 1);
  w.U16(ntfsrec::kSequenceNumber, sequence ? sequence : 1);
  t.Touch(n);
  return t.SetRecordInUse(n, false);
}

// Clears the base record of all but its pinned attributes, to make room there. If the file has no
// others, LayOutAttributes finds nothing to move and returns kErrAccessDenied.
u16 EvictFromBaseRecord(NtfsWriteTransaction &t, u32 base) {
  sFileAttributes file;
  if (u16 rc = GatherAttributes(t, base, file)) return rc;
  return LayOutAttributes(t, base, file, true);
}

// True when the whole $I30 index of the folder is described by its base record: no part of it
// stands in another record, and no run list goes on in one.
bool IndexWithinBaseRecord(const sNtfsRecord &folder) {
  const ByteView base(folder.buffer.data(), folder.buffer.size());
  for (const sFAttribute &a : folder.attributes) {
    if (a.name != u"$I30" || (a.type != kAttrIndexRoot && a.type != kAttrIndexAllocation && a.type != kAttrBitmap))
      continue;
    if (a.recordNumber != folder.number) return false;
    if (!a.nonResident) continue;
    // No later piece elsewhere: the base record's piece holds every run.
    sAttrSpan span;
    if (!FindFirstPiece(base, a.type, a.name, span)) return false;
    const u64 clusters = a.runs.TotalClusters();
    // The parsed runs cover all pieces, the header only its own: a last VCN of 9 against 14
    // clusters means that 4 are mapped elsewhere. An attribute without clusters has all ones here,
    // and adding 1 gives 0, which matches.
    if (base.U64Or(span.offset + ntfsattr::kLastVcn) + 1 != clusters) return false;
  }
  return true;
}

// For use after attributes were added to or removed from the base record in place. Entries of
// vanished attributes go, new attributes get one, and entries for extension records stay. Without
// a list there is nothing to do.
u16 RelistBaseRecord(NtfsWriteTransaction &t, u32 base) {
  std::vector<u8> *record = nullptr;
  if (u16 rc = t.Record(base, record)) return rc;
  const std::vector<sAttrSpan> spans = AttributeSpans(ByteView(record->data(), record->size()));
  const auto list = std::find_if(spans.begin(), spans.end(), [](const sAttrSpan &s) { return s.type == kAttrAttributeList; });
  if (list == spans.end()) return kErrSuccess;
  const ByteView view(record->data(), record->size());
  if (view.U8Or(list->offset + ntfsattr::kNonResident)) {
    // A list in clusters of its own is not rewritten here; it must already be complete.
    sFileAttributes unused;
    // GatherAttributes serves as the test, since it fails when an attribute is not listed.
    return GatherAttributes(t, base, unused) == kErrSuccess ? u16(kErrSuccess) : u16(kErrAccessDenied);
  }
  sFAttribute la;
  if (!ParseAttribute(view.Sub(list->offset, list->length), t.Geometry().totalClusters, la)) return kErrInvalidData;
  std::vector<sAttrListEntry> entries;
  if (!ParseAttributeList(ByteView(la.value.data(), la.value.size()), t.RecordCount(), entries)) return kErrInvalidData;
  struct sEntry {
    u32 type;
    std::u16string name;
    u64 vcn, reference;
    u16 id;
  };
  auto inBase = [&](u32 type, u16 id) {
    return std::any_of(spans.begin(), spans.end(), [&](const sAttrSpan &s) {
      return s.type == type && s.type != kAttrAttributeList && view.U16Or(s.offset + ntfsattr::kId) == id;
    });
  };
  const u64 baseReference = u64(base) | (u64(view.U16Or(ntfsrec::kSequenceNumber)) << 48);
  std::vector<sEntry> kept;
  bool changed = false;
  for (const sAttrListEntry &e : entries) {
    if (e.recordNumber == base && !inBase(e.type, e.id)) {
      changed = true;  // gone from the record
      continue;
    }
    u64 reference = baseReference;
    if (e.recordNumber != base) {
      std::vector<u8> *ext = nullptr;
      if (u16 rc = t.Record(e.recordNumber, ext)) return rc;
      reference = u64(e.recordNumber) | (u64(ByteView(ext->data(), ext->size()).U16Or(ntfsrec::kSequenceNumber)) << 48);
    }
    kept.push_back(sEntry{e.type, e.name, e.startVcn, reference, e.id});
  }
  for (const sAttrSpan &s : spans) {
    if (s.type == kAttrAttributeList) continue;
    const u16 id = view.U16Or(s.offset + ntfsattr::kId);
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const sEntry &e) { return e.reference == baseReference && e.type == s.type && e.id == id; }))
      continue;
    // After the last entry of its type or a lower one, so the list stays in type order.
    size_t at = 0;
    for (size_t k = 0; k < kept.size(); ++k)
      if (kept[k].type <= s.type) at = k + 1;
    // A resident attribute has no VCN field; its entry carries 0.
    const u64 vcn = view.U8Or(s.offset + ntfsattr::kNonResident) ? view.U64Or(s.offset + ntfsattr::kStartVcn) : 0;
    kept.insert(kept.begin() + long(at), sEntry{s.type, SpanName(view, s), vcn, baseReference, id});
    changed = true;
  }
  if (!changed) return kErrSuccess;
  std::vector<u8> value;
  for (const sEntry &e : kept) {
    const auto bytes = ListEntry(e.type, e.name, e.vcn, e.reference, e.id);
    value.insert(value.end(), bytes.begin(), bytes.end());
  }
  // The list has to stay in the base record here; nothing is moved out to make room for a longer
  // one.
  if (!ResizeResidentValue(*record, list->offset, u32(value.size()))) return kErrAccessDenied;
  const u32 at = ByteView(record->data(), record->size()).U16Or(list->offset + ntfsattr::kValueOffset);
  std::copy(value.begin(), value.end(), record->begin() + list->offset + at);
  t.Touch(base);
  return kErrSuccess;
}

// Gives up what the file holds beside its base record: the extension records and the clusters of a
// non-resident list. The base record and the clusters of the attributes themselves are not
// touched.
u16 FreeExtensionRecords(NtfsWriteTransaction &t, const sFileAttributes &file) {
  for (u32 n : file.extensions)
    if (u16 rc = ReleaseRecord(t, n)) return rc;
  t.FreeClusters(file.listRuns);
  return kErrSuccess;
}
