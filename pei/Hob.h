// GUID HOB access for the module: finding and creating GUID extension HOBs
// through the PEI services. The walk's single steps are in pei/internal/.
// Nothing is cached: each call reads the IDT register and the HOB list again.
// Precondition of every operation: the PEI services pointer lies in the 4
// bytes below the IDT base, as the PEI core leaves it.
#pragma once

#include "EfiBase.h"
#include "PiPei.h"

// Length of the module's GUID HOBs, header included, and where their payload
// starts.
inline constexpr UINT16 kModuleGuidHobLength = 0x50;
inline constexpr UINT32 kGuidHobPayloadOffset = sizeof(EFI_HOB_GUID_TYPE);

// The first GUID extension HOB named Guid from Hob on (Hob itself included),
// or NULL at the end of the list or for a NULL Hob.
// Precondition: Guid is not NULL; Hob is NULL or a HOB of a list that ends
// in an end-of-list HOB, each HOB before it of a non-zero length.
VOID* FindGuidHobFrom(const EFI_GUID* Guid, VOID* Hob);

// The first GUID extension HOB named Guid in the HOB list, or NULL (also
// when GetHobList fails). Precondition: Guid is not NULL.
VOID* FindFirstGuidHob(const EFI_GUID* Guid);

// Creates a GUID extension HOB of kModuleGuidHobLength bytes named Guid,
// through the CreateHob service. Returns its payload, or NULL when CreateHob
// fails (its status alone decides) or hands back no HOB.
// Precondition: Guid is not NULL.
VOID* CreateGuidHob(const EFI_GUID* Guid);
