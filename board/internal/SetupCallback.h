// The port block step of the variable services callback, for the tests.
#pragma once

#include "EfiBase.h"

// Programs one board controller port block from the 7 bytes of its options
// at Options (Enable, Mode, Data3, Data1, Data2, Data4, Mode3Data1). Enable 0:
// the control port's bit 0 is cleared (one read, one write) and nothing else
// is touched. Otherwise three read-modify-writes of the control port (bit 0
// set; bits 2:1 cleared; Mode shifted into bits 2:1, unmasked), then the data
// ports: Mode3Data1 to ControlPort + 1 alone in mode 3, else Data1..Data4 to
// ControlPort + 1..+4 in order.
// Precondition: Options holds the 7 bytes; the board controller window that
// holds ControlPort..ControlPort + 4 is open.
VOID ApplyPortBlock(const UINT8* Options, UINT16 ControlPort);
