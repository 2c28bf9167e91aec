// The chipset layer's own steps, for its use and for the tests.
#pragma once

#include "EfiBase.h"
#include "PciCfgAddress.h"

// Memory address of the register Address names: the ECAM base plus bits
// 31:0 of Address, with the segment (bit 32) in bit 28; bits 63:33 are
// dropped.
UINT32 PciCfgWindowAddress(PCI_CFG_ADDRESS Address);

// One 8-bit load from the register.
UINT8 PciCfgRead8(PCI_CFG_ADDRESS Address);

// The PCH variant from the LPC/eSPI bridge's device id (register 0x02, bits
// 15:5): 0 for 0x7E00, 1 for 0xAE00, 2 for 0x7700, 3 for 0xB700, -1 for any
// other id.
INT8 GetPchVariant();
