// The PEI core model: a HOB list in low memory, the PPI database with
// notifications, and the variable store behind the read-only variable PPI.
#include "PeiCore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PeiInterface.h"
#include "PiPei.h"

namespace sim {

namespace {

constexpr uint32_t kHobAlign = 8;
constexpr uint32_t kHandoffVersion = 0x0009;
constexpr uint32_t kBootWithFullConfiguration = 0;
constexpr uint8_t kFreshHobFill = 0xCC;  // what a new HOB's body holds: nothing useful
// The largest multiple of 8 that a 16-bit length can hold. Lengths up to it stay within 16 bits
// after AlignUp, so the casts to uint16_t lose nothing.
constexpr uint32_t kMaxHobLength = 0xFFF8;
constexpr size_t kNoCall = ~size_t{0};  // a call past the bound: not recorded

static_assert(kPeiMemberCount <= 64, "ServiceFaults counts the calls of each member");

// `a` must be a power of two: 13 aligned to 8 gives 20 & ~7 = 16.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// Makes a variable name printable for the call record; anything outside printable ASCII becomes a
// question mark.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string GuidText(const EFI_GUID& g) {
  // The text takes 36 characters and a terminator, so 40 bytes are enough.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

PeiCore::PeiCore(const PeiConfig& config, LowArena& arena) : config_(config), arena_(arena) {
  // The handoff HOB and the end HOB take room in the list even when there are no initial HOBs.
  constexpr uint32_t kFixed = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  uint32_t needed = kFixed;
  // This first pass checks the whole configuration and adds up its size, so that a bad one throws
  // before arena memory is taken. The second pass below can then append without checking for room.
  for (const InitialHob& h : config_.initialHobs) {
    const bool guid = h.type == EFI_HOB_TYPE_GUID_EXTENSION;
    const size_t len = AlignUp(
        static_cast<uint32_t>((guid ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER)) +
                              h.body.size()),
        kHobAlign);
    if (len > kMaxHobLength)
      throw std::invalid_argument("initialHobs: a HOB is longer than 0xFFF8");
    if (h.type == EFI_HOB_TYPE_END_OF_HOB_LIST || h.type == EFI_HOB_TYPE_HANDOFF) {
      throw std::invalid_argument("initialHobs: handoff and end HOBs are the core's own");
    }
    needed += static_cast<uint32_t>(len);
  }
  if (config_.hobSpace < needed || config_.hobSpace % kHobAlign != 0) {
    throw std::invalid_argument("hobSpace: " + std::to_string(config_.hobSpace) +
                                " bytes cannot hold the initial HOB list of " +
                                std::to_string(needed) + " bytes (or is not a multiple of 8)");
  }
  hobList_ = arena_.Alloc(config_.hobSpace, kHobAlign);
  hobLimit_ = hobList_ + config_.hobSpace;
  // A list of its own with nothing but an end HOB, which GetHobList hands out when it is
  // configured to fail.
  emptyList_ = arena_.Alloc(sizeof(EFI_HOB_GENERIC_HEADER), kHobAlign);
  WriteEndHob(emptyList_);

  auto* phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(arena_.Ptr(hobList_));
  phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  phit->Version = kHandoffVersion;
  phit->BootMode = kBootWithFullConfiguration;
  phit->EfiMemoryTop = hobLimit_;
  phit->EfiMemoryBottom = hobList_;
  phit->EfiFreeMemoryTop = hobLimit_;
  hobFree_ = hobList_ + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  WriteEndHob(hobFree_);
  for (const InitialHob& h : config_.initialHobs) {
    const bool guid = h.type == EFI_HOB_TYPE_GUID_EXTENSION;
    const uint32_t head = guid ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER);
    // Remembered before AppendHob moves hobFree_ past the new HOB.
    const uint32_t at = hobFree_;
    AppendHob(h.type, static_cast<uint16_t>(AlignUp(head + h.body.size(), kHobAlign)));
    uint8_t* p = arena_.Ptr(at);
    // Replaces the fill pattern AppendHob leaves, so that the padding is 0. A 5-byte body behind
    // the 8-byte generic header makes 13 bytes, rounded to 16, with 3 bytes of padding.
    std::memset(p + sizeof(EFI_HOB_GENERIC_HEADER), 0,
                AlignUp(head + h.body.size(), kHobAlign) - sizeof(EFI_HOB_GENERIC_HEADER));
    if (guid) std::memcpy(p + offsetof(EFI_HOB_GUID_TYPE, Name), &h.name, sizeof h.name);
    if (!h.body.empty()) std::memcpy(p + head, h.body.data(), h.body.size());
  }
}

void PeiCore::WriteEndHob(uint32_t at) {
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(arena_.Ptr(at), &end, sizeof end);
}

// Puts a HOB where the end HOB was, closes the list behind it and tells the
// handoff HOB where the list now ends. The caller has checked the room.
void PeiCore::AppendHob(uint16_t type, uint16_t length) {
  const uint32_t at = hobFree_;
  uint8_t* p = arena_.Ptr(at);
  // Comes before the header is copied in, because the fill covers the header's bytes too.
  std::memset(p, kFreshHobFill, length);
  const EFI_HOB_GENERIC_HEADER header{type, length, 0};
  std::memcpy(p, &header, sizeof header);
  hobFree_ = at + length;
  WriteEndHob(hobFree_);
  auto* phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(arena_.Ptr(hobList_));
  phit->EfiEndOfHobList = hobFree_;
  // Free memory begins behind the end HOB, while hobFree_ points at it: the next HOB overwrites
  // the end HOB.
  phit->EfiFreeMemoryBottom = hobFree_ + sizeof(EFI_HOB_GENERIC_HEADER);
}

uint32_t PeiCore::HobListAddress() const { return hobList_; }

std::optional<uint32_t> PeiCore::FindGuidHob(const EFI_GUID& name) const {
  // Only what lies whole in the HOB memory is read: a HOB whose header or
  // length runs past it ends the walk.
  for (uint32_t at = hobList_; uint64_t{at} + sizeof(EFI_HOB_GENERIC_HEADER) <= hobLimit_;) {
    EFI_HOB_GENERIC_HEADER h;
    std::memcpy(&h, arena_.Ptr(at), sizeof h);
    // A length of 0 would leave the walk at the same place for ever.
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h.HobLength == 0) break;
    if (uint64_t{at} + h.HobLength > hobLimit_) break;
    // The length is checked so that the name read below lies within this HOB.
    if (h.HobType == EFI_HOB_TYPE_GUID_EXTENSION && h.HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      EFI_GUID g;
      std::memcpy(&g, arena_.Ptr(at + offsetof(EFI_HOB_GUID_TYPE, Name)), sizeof g);
      if (SameGuid(g, name)) return at;
    }
    at += h.HobLength;
  }
  return std::nullopt;
}

// Walks the list as FindGuidHob does, but reports the first inconsistency it meets instead of
// quietly ending there. Software may have written to the list directly, so the lengths are not
// assumed to be right.
std::string PeiCore::ListProblem() const {
  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, arena_.Ptr(hobList_), sizeof phit);
  if (phit.Header.HobType != EFI_HOB_TYPE_HANDOFF) return "the first HOB is not the handoff HOB";
  for (uint32_t at = hobList_;;) {
    if (uint64_t{at} + sizeof(EFI_HOB_GENERIC_HEADER) > hobLimit_)
      return "the list runs past its region at " + std::to_string(at);
    EFI_HOB_GENERIC_HEADER h;
    std::memcpy(&h, arena_.Ptr(at), sizeof h);
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      // The field is still 0 when no HOB has been appended, since AppendHob is what fills it in.
      if (phit.EfiEndOfHobList != 0 && phit.EfiEndOfHobList != at)
        return "the end HOB is not where the handoff HOB says";
      return "";
    }
    // A GUID HOB has to hold its name as well as the generic header.
    const uint32_t least = h.HobType == EFI_HOB_TYPE_GUID_EXTENSION
                               ? sizeof(EFI_HOB_GUID_TYPE)
                               : sizeof(EFI_HOB_GENERIC_HEADER);
    // The minimum length makes `at` grow at each step, so the loop comes to an end. The sum is
    // 64-bit so that a HOB near the top of the address range cannot wrap past the limit.
    if (h.HobLength < least || h.HobLength % kHobAlign != 0 ||
        uint64_t{at} + h.HobLength > hobLimit_) {
      return "a HOB of type " + std::to_string(h.HobType) + " at " + std::to_string(at) +
             " has length " + std::to_string(h.HobLength);
    }
    at += h.HobLength;
  }
}

void PeiCore::PassBound(std::string what) {
  // Keeps the first reason; later ones are dropped.
  if (boundPassed_.empty()) boundPassed_ = std::move(what);
}

// Opens a record before the outcome is known and returns its index for EndCall. An index stays
// good when calls made from a notification callback grow calls_, where a reference might not. Past
// the bound the service still runs, but its call goes unrecorded.
size_t PeiCore::BeginCall(const char* service, std::string detail) {
  if (calls_.size() >= config_.maxServiceCalls) {
    PassBound("the PEI core calls passed their bound of " +
              std::to_string(config_.maxServiceCalls) + " (at " + service + ")");
    return kNoCall;
  }
  calls_.push_back({service, EFI_SUCCESS, std::move(detail)});
  return calls_.size() - 1;
}

// Hands the status back so that a service can record and return it in one statement.
EFI_STATUS PeiCore::EndCall(size_t call, EFI_STATUS status) {
  if (call != kNoCall) calls_[call].status = status;
  return status;
}

EFI_STATUS PeiCore::GetHobList(uint32_t* hobList) {
  const size_t call = BeginCall("GetHobList");
  // An injected fault is applied after the call is recorded but before the arguments are checked,
  // so it wins even over a null pointer.
  if (const auto fault = faults_.Call(ServicePosition("GetHobList"))) return EndCall(call, *fault);
  if (hobList == nullptr) return EndCall(call, EFI_INVALID_PARAMETER);
  if (config_.getHobListFails) {
    *hobList = emptyList_;
    return EndCall(call, EFI_NOT_FOUND);
  }
  *hobList = hobList_;
  return EndCall(call, EFI_SUCCESS);
}

EFI_STATUS PeiCore::CreateHob(uint16_t type, uint16_t length, uint32_t* hob) {
  const size_t call =
      BeginCall("CreateHob", "type " + std::to_string(type) + " length " + std::to_string(length));
  if (const auto fault = faults_.Call(ServicePosition("CreateHob"))) return EndCall(call, *fault);
  // The upper bound is tested before rounding, so that the aligned length still fits the 16-bit
  // field.
  if (hob == nullptr || length < sizeof(EFI_HOB_GENERIC_HEADER) || length > kMaxHobLength) {
    return EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (config_.createHobFails) return EndCall(call, EFI_OUT_OF_RESOURCES);
  const uint32_t len = AlignUp(length, kHobAlign);
  // The new HOB takes the place of the old end HOB, so the room needed is its aligned length plus
  // a new end HOB. A length of 0x1D becomes 0x20, and with the 8-byte header needs 0x28 bytes from
  // hobFree_.
  if (uint64_t{hobFree_} + len + sizeof(EFI_HOB_GENERIC_HEADER) > hobLimit_) {
    return EndCall(call, EFI_OUT_OF_RESOURCES);
  }
  *hob = hobFree_;
  AppendHob(type, static_cast<uint16_t>(len));
  // The HOB is in the list and its address handed out, whatever status the configuration gives
  // here.
  return EndCall(call, config_.createHobStatus);
}

EFI_STATUS PeiCore::InstallPpi(const EFI_GUID& guid, uint64_t descriptor, uint64_t ppi) {
  const size_t call = BeginCall("InstallPpi", GuidText(guid));
  // Added before the callbacks run, so that a callback can already locate the PPI.
  ppis_.push_back({guid, descriptor, ppi});
  // Only the notifications registered so far: one registered by a callback
  // sees the PPI installed and is dispatched inside its own NotifyPpi.
  const size_t registered = notifies_.size();
  // Goes by index because a callback may register more notifications and make notifies_
  // reallocate.
  for (size_t i = 0; i < registered; ++i) {
    if (SameGuid(notifies_[i].guid, guid)) Dispatch(notifies_[i], ppi);
  }
  return EndCall(call, EFI_SUCCESS);
}

EFI_STATUS PeiCore::LocatePpi(const EFI_GUID& guid, uint64_t instance, uint64_t* descriptor,
                              uint64_t* ppi) {
  const size_t call = BeginCall("LocatePpi", GuidText(guid));
  if (const auto fault = faults_.Call(ServicePosition("LocatePpi"))) return EndCall(call, *fault);
  uint64_t seen = 0;
  for (const Ppi& p : ppis_) {
    if (!SameGuid(p.guid, guid)) continue;
    // Instances count from 0 in the order of installation among PPIs with this GUID: instance 1 is
    // the second match. When there are too few, the outputs are left untouched.
    if (seen++ == instance) {
      if (descriptor != nullptr) *descriptor = p.descriptor;
      if (ppi != nullptr) *ppi = p.ppi;
      return EndCall(call, EFI_SUCCESS);
    }
  }
  return EndCall(call, EFI_NOT_FOUND);
}

EFI_STATUS PeiCore::NotifyPpi(const std::vector<NotifyEntry>& list) {
  const size_t call = BeginCall("NotifyPpi", list.empty() ? "" : GuidText(list.front().guid));
  if (const auto fault = faults_.Call(ServicePosition("NotifyPpi"))) return EndCall(call, *fault);
  if (config_.notifyPpiFails) return EndCall(call, EFI_OUT_OF_RESOURCES);
  // The terminate flag has to be on the last entry, so an empty list is refused as well.
  if (list.empty() || (list.back().flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0) {
    return EndCall(call, EFI_INVALID_PARAMETER);
  }
  // Checks the whole list before anything is registered, so that a bad entry cannot leave part of
  // it in the database.
  for (const NotifyEntry& e : list) {
    if ((e.flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      return EndCall(call, EFI_INVALID_PARAMETER);  // nothing registered
    }
  }
  // Registered before the callbacks below run, so that a PPI installed by one of them reaches
  // these entries too.
  notifies_.insert(notifies_.end(), list.begin(), list.end());
  // A PPI that is already there: the callback runs now, inside this call.
  for (const NotifyEntry& e : list) {
    for (const Ppi& p : ppis_) {
      if (SameGuid(p.guid, e.guid)) {
        Dispatch(e, p.ppi);
        // Ends the scan at the first match. It is also needed for the loop itself: the callback
        // may have installed PPIs, and a grown ppis_ would leave the iterators dangling.
        break;
      }
    }
  }
  return EndCall(call, EFI_SUCCESS);
}

void PeiCore::Dispatch(const NotifyEntry& entry, uint64_t ppi) {
  // A notification that cannot be delivered ends the process, as there is no status through which
  // to report it.
  if (!invoker_) {
    std::fprintf(stderr, "PeiCore: notification for %s but no notify invoker is set\n",
                 GuidText(entry.guid).c_str());
    std::abort();
  }
  // The depth counts callbacks already running. With a bound of 2, a callback inside a callback
  // still runs, but a third level is skipped and leaves no call record or result.
  if (notifyDepth_ >= config_.maxNotifyDepth) {
    PassBound("notifications nested past their bound of " + std::to_string(config_.maxNotifyDepth) +
              " (a callback for " + GuidText(entry.guid) + " inside " +
              std::to_string(notifyDepth_) + " others)");
    return;
  }
  // Recorded before the callback runs, so that the calls it makes follow it in the record.
  const size_t call = BeginCall("Notify", GuidText(entry.guid));
  const NotifyEntry copy = entry;  // the database may grow during the call
  ++notifyDepth_;
  const EFI_STATUS status = invoker_(copy.notify, copy.descriptor, ppi);
  --notifyDepth_;
  // Results are in the order the callbacks finish, so a nested one comes before the one around it.
  notifyResults_.push_back(status);
  EndCall(call, status);
}

EFI_STATUS PeiCore::GetVariable(const std::u16string& name, const EFI_GUID& guid,
                                uint32_t* attributes, uint64_t* dataSize, uint8_t* data) {
  const size_t call = BeginCall("GetVariable", Narrow(name));
  if (const auto fault = faults_.Call(kGetVariableMember)) return EndCall(call, *fault);
  if (dataSize == nullptr) return EndCall(call, EFI_INVALID_PARAMETER);
  for (const Variable& v : config_.variables) {
    if (v.name != name || !SameGuid(v.guid, guid)) continue;
    // Reports the size needed and copies nothing: a 12-byte variable asked for with size 8 sets
    // the size to 12. A query with size 0 and no buffer also ends here unless the variable is
    // empty.
    if (*dataSize < v.data.size()) {
      *dataSize = v.data.size();
      return EndCall(call, EFI_BUFFER_TOO_SMALL);
    }
    // Reached when the stated size is large enough, so a null buffer is an error here and not a
    // size query.
    if (data == nullptr) return EndCall(call, EFI_INVALID_PARAMETER);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    *dataSize = v.data.size();
    if (attributes != nullptr) *attributes = v.attributes;
    return EndCall(call, EFI_SUCCESS);
  }
  return EndCall(call, EFI_NOT_FOUND);
}

}  // namespace sim
