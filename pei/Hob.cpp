// PEI services pointer, HOB list walk and GUID HOB creation. Nothing is
// cached: each call reads the IDT register and the HOB list again.
#include "pei/Hob.h"

#include "ProcessorPrimitives.h"
#include "pei/internal/Hob.h"

namespace {

// The services table pointer sits in the four bytes below the IDT base.
constexpr UINT32 kServicesPointerBelowIdt = 4;

EFI_HOB_GENERIC_HEADER* HobHeader(VOID* Hob) { return static_cast<EFI_HOB_GENERIC_HEADER*>(Hob); }

// HobLength counts the header too, so adding it to the HOB's own address lands on the next header.
// It is not checked here: a length of zero would give the same HOB back and the walk would never
// end.
VOID* NextHob(VOID* Hob) { return static_cast<UINT8*>(Hob) + HobHeader(Hob)->HobLength; }

}  // namespace

const EFI_PEI_SERVICES** GetPeiServicesPointer() {
  IDT_REGISTER Idtr = cpu::StoreIdtr();
  // The pointer is the 32-bit cell just under the table: an IDT base of 0x1000 means it is read
  // from 0xFFC.
  const UINT32* Cell =
      reinterpret_cast<const UINT32*>(static_cast<UINTN>(Idtr.Base - kServicesPointerBelowIdt));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(static_cast<UINTN>(*Cell));
}

// A NULL list is an empty one for the walks.
VOID* GetHobListStart() {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServicesPointer();
  VOID* HobList = nullptr;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return HobList;
}

VOID* NextGuidExtensionHob(VOID* Hob) {
  // The end-of-list type is tested before any step, because nothing behind that HOB belongs to the
  // list.
  while (Hob != nullptr) {
    UINT16 Type = HobHeader(Hob)->HobType;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      return Hob;
    }
    Hob = NextHob(Hob);
  }
  return nullptr;
}

VOID* FindGuidHobFrom(const EFI_GUID* Guid, VOID* Hob) {
  // The next search starts one HOB further on; starting from Hob itself would find the same
  // unmatched HOB forever.
  for (Hob = NextGuidExtensionHob(Hob); Hob != nullptr; Hob = NextGuidExtensionHob(NextHob(Hob))) {
    if (GuidEquals(Guid, &static_cast<EFI_HOB_GUID_TYPE*>(Hob)->Name)) {
      return Hob;
    }
  }
  return nullptr;
}

VOID* FindFirstGuidHob(const EFI_GUID* Guid) { return FindGuidHobFrom(Guid, GetHobListStart()); }

VOID* AllocateGuidExtensionHob() {
  const EFI_PEI_SERVICES** PeiServices = GetPeiServicesPointer();
  // Starts as NULL so that a service reporting success without setting it still yields NULL.
  VOID* Hob = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, kModuleGuidHobLength, &Hob);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Hob;
}

VOID* CreateGuidHob(const EFI_GUID* Guid) {
  VOID* Hob = AllocateGuidExtensionHob();
  if (Hob == nullptr) {
    return nullptr;
  }
  static_cast<EFI_HOB_GUID_TYPE*>(Hob)->Name = *Guid;
  // Callers get the address behind the header and name, 24 bytes in, which leaves 0x50 - 24 = 56
  // bytes for them. These bytes are not cleared here.
  return static_cast<UINT8*>(Hob) + kGuidHobPayloadOffset;
}

BOOLEAN GuidEquals(const EFI_GUID* A, const EFI_GUID* B) {
  const UINT8* BytesA = reinterpret_cast<const UINT8*>(A);
  const UINT8* BytesB = reinterpret_cast<const UINT8*>(B);
  for (UINT32 Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (BytesA[Index] != BytesB[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
