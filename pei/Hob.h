// PEI services pointer (IA-32 IDT convention) and GUID HOB access.
#pragma once

#include "EfiBase.h"
#include "PiPei.h"

inline constexpr UINT16 kModuleGuidHobLength = 0x50;
inline constexpr UINT32 kGuidHobPayloadOffset = sizeof(EFI_HOB_GUID_TYPE);

const EFI_PEI_SERVICES** GetPeiServicesPointer();
VOID* GetHobListStart();
VOID* NextGuidExtensionHob(VOID* Hob);
VOID* FindGuidHobFrom(const EFI_GUID* Guid, VOID* Hob);
VOID* FindFirstGuidHob(const EFI_GUID* Guid);
VOID* AllocateGuidExtensionHob();
VOID* CreateGuidHob(const EFI_GUID* Guid);
BOOLEAN GuidEquals(const EFI_GUID* A, const EFI_GUID* B);
