// The service thunks of the emulated machine: a guest call that reaches a
// stub of the entry-point page is served on the host through the shared PEI
// interface, then returns to the guest as a cdecl function would.
#include "Machine.h"

namespace emu {

// The entry-point page behind the tables: one stub per services table member,
// and the variable PPI's two.
sim::PeiEntryPoints Machine::StubEntryPoints() {
  sim::PeiEntryPoints e;
  for (uint32_t i = 0; i < sim::kPeiServiceCount; ++i) e.services[i] = ServiceStub(i);
  e.getVariable = kGetVariableStub;
  e.nextVariableName = kNextVariableNameStub;
  return e;
}

// A stub reached: the service behind it runs on the host, through the PEI
// interface, and returns to the caller as a cdecl function would.
void Machine::Serve(uint32_t stub) {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  if (!EspInStack())
    Fail("a PEI core call with esp " + Hex(esp) + ", outside the stack region " + Hex(kStackBase) +
         ".." + Hex(kStackTop - 1));
  const uint32_t ret = memory_.Read32(esp, "return address of a PEI core call");
  std::string name;
  if (stub == kGetVariableStub) {
    name = "GetVariable";
  } else if (stub == kNextVariableNameStub) {
    name = "NextVariableName";
  } else if ((stub - kStubBase) % kStubSpacing == 0 &&
             (stub - kStubBase) / kStubSpacing < sim::kPeiServiceCount) {
    name = sim::kPeiServiceNames[(stub - kStubBase) / kStubSpacing];
  } else {
    Fail("jump into the PEI core at " + Hex(stub) + ", which is no entry point (return address " +
         Hex(ret) + ")");
  }
  // Broken contracts name the caller; a nested call restores the outer one's.
  const std::string outer = memory_.Context();
  memory_.SetContext(" (return address " + Hex(ret) + ")");
  const EFI_STATUS status = ServeMember(name, stub, esp);
  memory_.SetContext(outer);
  const std::string bound = BoundPassed();
  if (!bound.empty()) Fail(bound + " (in " + name + ", return address " + Hex(ret) + ")");
  // Back to the caller as a cdecl return: EAX, pop the return address.
  SetReg(UC_X86_REG_EAX, status);
  SetReg(UC_X86_REG_ESP, esp + 4);
  SetReg(UC_X86_REG_EIP, ret);
}

EFI_STATUS Machine::ServeMember(const std::string& name, uint32_t stub, uint32_t esp) {
  auto arg = [&](uint32_t i) {
    return memory_.Read32(esp + 4 + 4 * i, name + " argument " + std::to_string(i + 1));
  };
  if (stub == kGetVariableStub || stub == kNextVariableNameStub) {
    pei_.CheckVariablePpi(arg(0), name.c_str());
    if (stub == kNextVariableNameStub)
      memory_.Fail(sim::PeiInterface::NotServed("EFI_PEI_READ_ONLY_VARIABLE2_PPI." + name));
    return pei_.GetVariable(arg(1), arg(2), arg(3), arg(4), arg(5));
  }
  pei_.CheckServices(arg(0), name.c_str());
  switch (static_cast<sim::PeiService>((stub - kStubBase) / kStubSpacing)) {
    case sim::PeiService::InstallPpi:
      return pei_.InstallPpi(arg(1));
    case sim::PeiService::LocatePpi:
      return pei_.LocatePpi(arg(1), arg(2), arg(3), arg(4));
    case sim::PeiService::NotifyPpi:
      return pei_.NotifyPpi(arg(1));
    case sim::PeiService::GetHobList:
      return pei_.GetHobList(arg(1));
    case sim::PeiService::CreateHob:
      return pei_.CreateHob(arg(1), arg(2), arg(3));
    default:
      memory_.Fail(sim::PeiInterface::NotServed(name));
  }
}

}  // namespace emu
