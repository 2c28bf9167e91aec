// See VariableStore.h. The layout is the UEFI variable store in its
// firmware volume: the store header, then authenticated (or plain) variable
// headers, each followed by its UTF-16 name and its data, 4-byte aligned.
#include "VariableStore.h"
#include "Fv.h"

#include <algorithm>

namespace ovmf {

namespace {

using imgtool::Bytes;
using imgtool::Guid;
using imgtool::Hex;
using imgtool::Reader;

[[noreturn]] void Fail(const std::string& what) { throw imgtool::FormatError(what); }

// The variable store's GUIDs: the volume's file system, the store headers.
const Guid kSystemNvData = Guid::Parse("FFF12B8D-7696-4C8B-A985-2747075B4F50");
const Guid kAuthVarStore = Guid::Parse("AAF32C78-947B-439A-A180-2E144EC37792");
const Guid kPlainVarStore = Guid::Parse("DDCF3616-3275-4164-98B6-FE85707FFE7D");
constexpr uint8_t kStoreFormatted = 0x5A, kStoreHealthy = 0xFE;
constexpr size_t kStoreHeaderSize = 28;

constexpr uint16_t kVarStartId = 0x55AA;
// Flash can clear bits without an erase, so a state changes by clearing more of them. 0x3F marks a
// complete, live variable; the other two are masks to AND in.
constexpr uint8_t kVarAdded = 0x3F, kVarDeletedMask = 0xFD, kVarInDeletedTransition = 0xFE;

// The offsets ending in At count from a variable's header, begin and end from the start of the
// file. With the layout chosen once, the functions below handle both header kinds alike.
struct Store {
  size_t begin;       // first variable header
  size_t end;         // end of the store
  size_t headerSize;  // 60 authenticated, 32 plain
  size_t nameSizeAt, dataSizeAt, guidAt;
};

Store LocateStore(const Bytes& vars) {
  if (vars.size() < 0x100) Fail("VARS file: only " + Hex(vars.size()) + " bytes");
  const Reader r(vars, "VARS file");
  const imgtool::VolumeHeader v =
      imgtool::ReadVolumeHeader(Reader(vars, "VARS file, volume at offset 0"));
  const Guid fs = v.fileSystemGuid;
  if (!(fs == kSystemNvData))
    Fail("VARS file: volume file system GUID " + fs.ToString() + " is not the NV data GUID");
  size_t h = v.headerLength;
  const Guid sig = Guid::Read(r, h, "variable store Signature");
  Store s;
  if (sig == kAuthVarStore) {
    // In both layouts the GUID comes last and the name follows it: 44 + 16 = 60 here, 16 + 16 = 32
    // in the plain header.
    s.headerSize = 60;
    s.nameSizeAt = 36;
    s.dataSizeAt = 40;
    s.guidAt = 44;
  } else if (sig == kPlainVarStore) {
    s.headerSize = 32;
    s.nameSizeAt = 8;
    s.dataSizeAt = 12;
    s.guidAt = 16;
  } else {
    Fail("VARS file: no variable store header at " + Hex(h) + " (signature " + sig.ToString() +
         ")");
  }
  uint32_t size = r.U32(h + 16, "variable store Size");
  if (r.U8(h + 20, "Format") != kStoreFormatted || r.U8(h + 21, "State") != kStoreHealthy) {
    Fail("VARS file: variable store at " + Hex(h) + " is not formatted and healthy (format " +
         Hex(vars[h + 20]) + ", state " + Hex(vars[h + 21]) + ")");
  }
  // The volume starts at offset 0, so file offsets can be compared with its length directly.
  if (h + size > v.fvLength)
    Fail("VARS file: variable store size " + Hex(size) + " exceeds the volume");
  s.begin = imgtool::Align(h + kStoreHeaderSize, 4);
  s.end = h + size;
  return s;
}

// Visits deleted variables too, so a callback has to check the state byte itself. Returns the
// aligned offset where the next variable can go.
template <class F>
size_t WalkVariables(const Bytes& vars, const Store& s, F&& each) {
  const Reader r(vars, "VARS file");
  size_t off = s.begin;
  // The room test comes first, so a full store ends the loop without a StartId read past its end.
  while (off + s.headerSize <= s.end && r.U16(off, "StartId") == kVarStartId) {
    uint32_t ns = r.U32(off + s.nameSizeAt, "NameSize"), ds = r.U32(off + s.dataSizeAt, "DataSize");
    // With a 64-bit size_t the cast prevents a wrap: in 32 bits, 0xFFFFFFF0 + 0x20 would give 0x10
    // and pass the test below.
    size_t total = s.headerSize + size_t(ns) + ds;
    if (off + total > s.end)
      Fail("VARS file: variable at " + Hex(off) + " runs past the store end");
    each(off, ns, ds);
    off = imgtool::Align(off + total, 4);
  }
  // The rest must be erased, all 0xFF. A damaged StartId in mid-chain would otherwise pass for the
  // end, and AddVariables would write over what follows.
  for (size_t i = off; i < s.end; ++i) {
    if (vars[i] != 0xFF)
      Fail("VARS file: unrecognised data at " + Hex(i) + " after the last variable");
  }
  return off;
}

bool SameVariable(const Bytes& vars, const Store& s, size_t off, uint32_t ns,
                  const std::u16string& name, const Guid& g) {
  // NameSize counts the closing zero: a four-letter name takes (4 + 1) * 2 = 10 bytes. This test
  // also keeps the loop below inside the stored name.
  if (ns != (name.size() + 1) * 2) return false;
  const Reader r(vars, "VARS file");
  if (!(Guid::Read(r, off + s.guidAt, "VendorGuid") == g)) return false;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (r.U16(off + s.headerSize + 2 * i, "Name") != (i < name.size() ? uint16_t(name[i]) : 0))
      return false;
  }
  return true;
}
}  // namespace

// Works on a copy, so a throw leaves the caller's bytes unchanged. Replaced variables keep their
// space, and a name listed twice ends up with its last value.
Bytes AddVariables(const Bytes& varsIn, const std::vector<Variable>& list) {
  Bytes vars = varsIn;
  Store s = LocateStore(vars);
  for (const auto& var : list) {
    size_t end = WalkVariables(vars, s, [&](size_t off, uint32_t ns, uint32_t) {
      // The old copy goes from 0x3F to 0x3F & 0xFD & 0xFE = 0x3C, which FindVariable no longer
      // matches.
      if (vars[off + 2] == kVarAdded && SameVariable(vars, s, off, ns, var.name, var.guid))
        vars[off + 2] = uint8_t(vars[off + 2] & kVarDeletedMask & kVarInDeletedTransition);
    });
    size_t ns = (var.name.size() + 1) * 2;
    size_t total = s.headerSize + ns + var.data.size();
    if (end + total > s.end) Fail("VARS file: no room for variable of " + Hex(total) + " bytes");
    // Free space holds 0xFF, so header fields not set below would otherwise keep that value.
    std::fill(vars.begin() + long(end), vars.begin() + long(end + s.headerSize), 0);
    imgtool::Put16(vars, end, kVarStartId);
    vars[end + 2] = kVarAdded;
    imgtool::Put32(vars, end + 4, var.attributes);
    imgtool::Put32(vars, end + s.nameSizeAt, uint32_t(ns));
    imgtool::Put32(vars, end + s.dataSizeAt, uint32_t(var.data.size()));
    var.guid.Store(vars, end + s.guidAt);
    for (size_t i = 0; i <= var.name.size(); ++i) {
      imgtool::Put16(vars, end + s.headerSize + 2 * i,
                     i < var.name.size() ? uint16_t(var.name[i]) : 0);
    }
    // Data follows the name without padding. Up to three bytes after it stay 0xFF, and the next
    // walk's Align steps over them.
    std::copy(var.data.begin(), var.data.end(), vars.begin() + long(end + s.headerSize + ns));
  }
  // Walks the finished store once more, so a broken chain throws and is not returned.
  WalkVariables(vars, s, [](size_t, uint32_t, uint32_t) {});
  return vars;
}

// Walks on after a hit, so a damaged store throws either way and the last live match wins. data
// may be null, and stays untouched when nothing matches.
bool FindVariable(const Bytes& vars, const std::u16string& name, const Guid& guid, Bytes* data) {
  Store s = LocateStore(vars);
  bool found = false;
  WalkVariables(vars, s, [&](size_t off, uint32_t ns, uint32_t ds) {
    if (vars[off + 2] == kVarAdded && SameVariable(vars, s, off, ns, name, guid)) {
      found = true;
      if (data) {
        data->assign(vars.begin() + long(off + s.headerSize + ns),
                     vars.begin() + long(off + s.headerSize + ns + ds));
      }
    }
  });
  return found;
}

}  // namespace ovmf
