// The interpreter of I/O scripts, which runs the Super I/O bring-up script.
#include "ProcessorPrimitives.h"
#include "board/BoardIo.h"

VOID RunIoScript(const IO_SCRIPT_ENTRY* Script, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const IO_SCRIPT_ENTRY& Entry = Script[Index];
    UINT8 Value = Entry.OrValue;
    if (Entry.AndMask != 0) {
      Value = static_cast<UINT8>((cpu::PortIn8(Entry.Port) & Entry.AndMask) | Entry.OrValue);
    }
    cpu::PortOut8(Entry.Port, Value);
  }
}
