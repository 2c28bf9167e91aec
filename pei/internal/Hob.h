// The steps of HOB access, for the module's own use and for the tests.
#pragma once

#include "EfiBase.h"
#include "PiPei.h"

// The PEI services table pointer, read from the four bytes below the IDT
// base (the IA-32 convention).
// Precondition: the PEI core left the pointer there.
const EFI_PEI_SERVICES** GetPeiServicesPointer();

// The start of the HOB list from the GetHobList service, or NULL when it
// fails or hands back no list.
// Precondition: as for GetPeiServicesPointer.
VOID* GetHobListStart();

// The first GUID extension HOB from Hob on (Hob itself included), or NULL at
// the end-of-list HOB or for a NULL Hob.
// Precondition: Hob is NULL or a HOB of a list that ends in an end-of-list
// HOB, each HOB before it of a non-zero length.
VOID* NextGuidExtensionHob(VOID* Hob);

// A GUID extension HOB of kModuleGuidHobLength bytes from the CreateHob
// service, or NULL when it fails or hands back none. Its name is not set.
// Precondition: as for GetPeiServicesPointer.
VOID* AllocateGuidExtensionHob();

// TRUE when the two GUIDs are equal, compared byte by byte so that either may
// sit at any alignment.
// Precondition: neither A nor B is NULL.
BOOLEAN GuidEquals(const EFI_GUID* A, const EFI_GUID* B);
