// The service thunks of the emulated machine: a guest call that reaches a
// stub of the entry-point page is served on the host through the shared PEI
// interface, then returns to the guest as a cdecl function would.
#include "Machine.h"

#include <array>
#include <optional>

namespace emu {

// The entry-point page behind the tables: one stub per services table member,
// and the variable PPI's two.
uint32_t Machine::StubOf(uint32_t member) {
  if (sim::InVariablePpi(member)) return VariablePpiStub(member - sim::kPeiServiceCount);
  return ServiceStub(member);
}

sim::PeiEntryPoints Machine::StubEntryPoints() {
  sim::PeiEntryPoints e;
  for (uint32_t member = 0; member < sim::kPeiMemberCount; ++member) e.At(member) = StubOf(member);
  return e;
}

// The member behind a stub address, if it is one.
std::optional<uint32_t> Machine::MemberAt(uint32_t stub) {
  for (uint32_t member = 0; member < sim::kPeiMemberCount; ++member)
    if (StubOf(member) == stub) return member;
  return std::nullopt;
}

// A stub reached: the service behind it runs on the host, through the PEI
// interface, and returns to the caller as a cdecl function would.
void Machine::Serve(uint32_t stub) {
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  if (!EspInStack()) {
    Fail("a PEI core call with esp " + Hex(esp) + ", outside the stack region " + Hex(kStackBase) +
         ".." + Hex(kStackTop - 1));
  }
  const uint32_t ret = memory_.Read32(esp, "return address of a PEI core call");
  const std::optional<uint32_t> member = MemberAt(stub);
  if (!member) {
    Fail("jump into the PEI core at " + Hex(stub) + ", which is no entry point (return address " +
         Hex(ret) + ")");
  }
  const std::string name = sim::MemberName(*member);
  // Broken contracts name the caller; a nested call restores the outer one's.
  const std::string outer = memory_.Context();
  memory_.SetContext(" (return address " + Hex(ret) + ")");
  const EFI_STATUS status = ServeMember(*member, esp);
  memory_.SetContext(outer);
  const std::string bound = BoundPassed();
  if (!bound.empty()) Fail(bound + " (in " + name + ", return address " + Hex(ret) + ")");
  // Back to the caller as a cdecl return: EAX, pop the return address.
  SetReg(UC_X86_REG_EAX, status);
  SetReg(UC_X86_REG_ESP, esp + 4);
  SetReg(UC_X86_REG_EIP, ret);
}

// The caller's first argument checked (PeiServices or This), then the row
// that serves the member, with its arguments from the stack.
EFI_STATUS Machine::ServeMember(uint32_t member, uint32_t esp) {
  const std::string name = sim::MemberName(member);
  auto arg = [&](uint32_t i) {
    return memory_.Read32(esp + 4 + 4 * i, name + " argument " + std::to_string(i + 1));
  };
  if (sim::InVariablePpi(member)) {
    pei_.CheckVariablePpi(arg(0), name.c_str());
  } else {
    pei_.CheckServices(arg(0), name.c_str());
  }
  EFI_STATUS status = EFI_SUCCESS;
  const bool served = sim::ServedMembers::Find(member, [&]<typename Row>() {
    std::array<uint64_t, Row::kArity> args{};
    for (uint32_t i = 0; i < Row::kArity; ++i) args[i] = arg(i + 1);
    status = Row::Serve(pei_, args);
  });
  if (!served) memory_.Fail(sim::PeiInterface::NotServed(member));
  return status;
}

}  // namespace emu
