// The HOB walk on arbitrary well-formed HOB lists (every HobLength a non-zero
// multiple of 8, GUID HOBs at least 0x18 bytes, closed by an end HOB) full of
// GUID HOBs whose names equal, nearly equal or differ from the ones looked
// for. Properties, against a plain reference walk over the same bytes:
//   - FindGuidHobFrom and NextGuidExtensionHob, from every HOB of the list,
//     find exactly the HOB the reference finds (or none);
//   - GuidEquals agrees with a byte comparison, also on unaligned GUIDs;
//   - the walk writes nothing;
//   - through the PEI core: FindFirstGuidHob finds what the reference finds
//     in the core's list, or nothing when GetHobList fails; CreateGuidHob
//     returns the payload of a new 0x50-byte HOB of that name, which the walk
//     then finds unless an earlier HOB carries the name.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "pei/Hob.h"
#include "pei/internal/Hob.h"

namespace {

constexpr EFI_GUID kWanted = sim::kRangeTrackingHobGuid;
constexpr EFI_GUID kSecond = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

struct Hob {
  uint16_t type;
  EFI_GUID name;
  std::vector<uint8_t> body;  // after the header, and after the name for GUID HOBs
};

EFI_GUID NearMiss(const EFI_GUID& g, uint8_t position, uint8_t flip) {
  EFI_GUID out = g;
  reinterpret_cast<uint8_t*>(&out)[position % 16] ^= flip == 0 ? 0x01 : flip;
  return out;
}

EFI_GUID PickGuid(FuzzedDataProvider& in) {
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  switch (pick % 4) {
    case 0:
      return kWanted;
    case 1:
      return kSecond;
    case 2:
      return NearMiss(kWanted, pick >> 2, in.ConsumeIntegral<uint8_t>());
    default: {
      EFI_GUID g;
      const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(16);
      std::memset(&g, 0, sizeof g);
      if (!bytes.empty()) std::memcpy(&g, bytes.data(), bytes.size());
      return g;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool hobListFails = in.ConsumeBool();
  std::vector<EFI_GUID> queries = {kWanted, kSecond};
  std::vector<Hob> hobs;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 24);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    Hob h;
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    h.type = kind < 0xC0 ? 0x0004 : kind < 0xF0 ? kind % 8 + 2 : in.ConsumeIntegral<uint16_t>();
    if (h.type == 0xFFFF || h.type == 0x0001) h.type = 0x0003;
    h.name = h.type == 0x0004 ? PickGuid(in) : EFI_GUID{};
    const size_t words = in.ConsumeIntegralInRange<size_t>(0, 12);
    h.body.assign(words * 8, in.ConsumeIntegral<uint8_t>());
    if (h.type != 0x0004 && h.body.size() >= 0x10) {
      // A plain HOB whose body looks like a GUID HOB's name, to be stepped over.
      std::memcpy(h.body.data(), &kWanted, sizeof kWanted);
    }
    if (h.type == 0x0004 && in.ConsumeBool()) queries.push_back(h.name);
    hobs.push_back(std::move(h));
  }
  queries.push_back(PickGuid(in));

  // The list as raw bytes, sized exactly so that a walk past the end HOB is caught.
  std::vector<uint8_t> list;
  std::vector<size_t> starts;
  for (const Hob& h : hobs) {
    starts.push_back(list.size());
    const size_t head = h.type == 0x0004 ? 0x18 : 0x08;
    const size_t length = head + h.body.size();
    const size_t at = list.size();
    list.resize(at + length, 0);
    fuzzcheck::Wr16(&list[at], h.type);
    fuzzcheck::Wr16(&list[at + 2], static_cast<uint16_t>(length));
    if (h.type == 0x0004) std::memcpy(&list[at + 8], &h.name, sizeof h.name);
    if (!h.body.empty()) std::memcpy(&list[at + head], h.body.data(), h.body.size());
  }
  starts.push_back(list.size());
  list.resize(list.size() + 8, 0);
  fuzzcheck::Wr16(&list[list.size() - 8], 0xFFFF);
  fuzzcheck::Wr16(&list[list.size() - 6], 8);
  const std::vector<uint8_t> original = list;

  for (size_t s : starts) {
    uint8_t* from = &list[s];
    REQUIRE(NextGuidExtensionHob(from) == fuzzcheck::ReferenceNextGuidHob(from),
            "NextGuidExtensionHob from offset %zu", s);
    for (const EFI_GUID& g : queries) {
      const void* got = FindGuidHobFrom(&g, from);
      const uint8_t* want = fuzzcheck::ReferenceFindGuidHob(from, g);
      REQUIRE(got == want, "FindGuidHobFrom(%08X..., offset %zu): offset %td, reference %td",
              g.Data1, s, got ? static_cast<const uint8_t*>(got) - list.data() : -1,
              want ? want - list.data() : -1);
    }
  }
  REQUIRE(list == original, "the walk wrote into the HOB list");

  // GuidEquals, aligned and not.
  uint8_t unaligned[2 * sizeof(EFI_GUID) + 3];
  for (const EFI_GUID& a : queries) {
    for (const EFI_GUID& b : queries) {
      std::memcpy(unaligned + 1, &a, sizeof a);
      std::memcpy(unaligned + 2 + sizeof a, &b, sizeof b);
      const bool same = std::memcmp(&a, &b, sizeof a) == 0;
      REQUIRE((GuidEquals(&a, &b) != 0) == same, "GuidEquals(%08X, %08X)", a.Data1, b.Data1);
      REQUIRE(
          (GuidEquals(reinterpret_cast<const EFI_GUID*>(unaligned + 1),
                      reinterpret_cast<const EFI_GUID*>(unaligned + 2 + sizeof a)) != 0) == same,
          "GuidEquals on unaligned copies of %08X, %08X", a.Data1, b.Data1);
    }
  }

  // Through the PEI core's own list.
  sim::Scenario scenario;
  scenario.pei.getHobListFails = hobListFails;
  for (const Hob& h : hobs) scenario.pei.initialHobs.push_back({h.type, h.name, h.body});
  sim::HostPei host(scenario);
  const uint8_t* coreList = fuzzcheck::HostBytes(host.Core().HobListAddress());
  for (const EFI_GUID& g : queries) {
    const void* got = FindFirstGuidHob(&g);
    const uint8_t* want = hobListFails ? nullptr : fuzzcheck::ReferenceFindGuidHob(coreList, g);
    REQUIRE(got == want, "FindFirstGuidHob(%08X...) %p, reference %p", g.Data1, got,
            static_cast<const void*>(want));
  }
  const EFI_GUID& fresh = queries.back();
  const uint8_t* earlier = fuzzcheck::ReferenceFindGuidHob(coreList, fresh);
  const auto* payload = static_cast<const uint8_t*>(CreateGuidHob(&fresh));
  REQUIRE(payload != nullptr, "CreateGuidHob failed");
  const uint8_t* created = payload - 0x18;
  REQUIRE(fuzzcheck::Rd16(created) == 4 && fuzzcheck::Rd16(created + 2) == 0x50 &&
              std::memcmp(created + 8, &fresh, sizeof fresh) == 0,
          "CreateGuidHob made type %X length %X", fuzzcheck::Rd16(created),
          fuzzcheck::Rd16(created + 2));
  const void* found = FindFirstGuidHob(&fresh);
  const void* want = hobListFails ? nullptr : earlier != nullptr ? earlier : created;
  REQUIRE(found == want, "after CreateGuidHob, FindFirstGuidHob %p, want %p", found, want);
  REQUIRE(hobListFails || fuzzcheck::ReferenceFindGuidHob(coreList, fresh) == want,
          "reference walk disagrees after CreateGuidHob");
  return 0;
}
