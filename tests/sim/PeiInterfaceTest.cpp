// The PEI services' rules on their own, for an IA-32 caller (4-byte pointers)
// whose memory is an arena at a guest base: the tables' layout at that
// width, the descriptor walks, and the out-parameters written at the
// caller's width, with the caller's memory checked before the core is asked.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "PeiInterface.h"
#include "PiPei.h"

namespace {

constexpr uint32_t kGuestBase = 0x10000000;
constexpr uint32_t kWord = 4;
constexpr EFI_GUID kOtherGuid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The arena as an IA-32 caller's memory; one range of it is read-only.
class Ia32Memory : public sim::CallerMemory {
 public:
  explicit Ia32Memory(sim::LowArena& arena) : arena_(arena) {}
  uint32_t PointerBytes() const override { return kWord; }
  uint8_t* Bytes(uint64_t address, uint64_t length, bool write, const std::string& what) override {
    if (length == 0) return &empty_;
    if (address > UINT32_MAX || !arena_.Contains(static_cast<uint32_t>(address), length))
      Fail(what + ": outside");
    if (write && address < readOnlyEnd && address + length > readOnlyStart)
      Fail(what + ": read-only");
    return arena_.Ptr(static_cast<uint32_t>(address));
  }
  [[noreturn]] void Fail(const std::string& message) override { throw std::runtime_error(message); }
  uint64_t readOnlyStart = 0, readOnlyEnd = 0;

 private:
  sim::LowArena& arena_;
  uint8_t empty_ = 0;
};

class PeiInterfaceIa32 : public ::testing::Test {
 protected:
  PeiInterfaceIa32() : arena_(1 << 20, kGuestBase), core_(sim::DefaultPeiConfig(), arena_) {
    for (size_t i = 0; i < sim::kPeiServiceCount; ++i) entries_.services[i] = 0x1000 + i;
    entries_.variablePpi[0] = 0x2000;
    pei_.emplace(core_, memory_, entries_, 0xAABBCCDD);
    core_.SetNotifyInvoker([this](uint64_t notify, uint64_t, uint64_t) {
      notified_.push_back(notify);
      return EFI_SUCCESS;
    });
  }
  uint32_t Word(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, arena_.Ptr(at), kWord);
    return v;
  }
  void SetWord(uint32_t at, uint32_t v) { std::memcpy(arena_.Ptr(at), &v, kWord); }
  uint32_t Guid(const EFI_GUID& g) {
    const uint32_t at = arena_.Alloc(sizeof g);
    std::memcpy(arena_.Ptr(at), &g, sizeof g);
    return at;
  }
  // A list of 12-byte descriptors: (flags, guid, ppi or notify).
  uint32_t List(std::initializer_list<std::array<uint32_t, 3>> rows) {
    const uint32_t at = arena_.Alloc(12 * rows.size());
    uint32_t d = at;
    for (const auto& row : rows)
      for (uint32_t word : row) SetWord(d, word), d += kWord;
    return at;
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const sim::ServiceCall& c : core_.Calls()) out.push_back(c.service);
    return out;
  }

  sim::LowArena arena_;
  sim::PeiCore core_;
  Ia32Memory memory_{arena_};
  sim::PeiEntryPoints entries_;
  std::optional<sim::PeiInterface> pei_;
  std::vector<uint64_t> notified_;
};

TEST_F(PeiInterfaceIa32, TablesAreLaidOutWithFourBytePointers) {
  const sim::PeiLayout& l = pei_->Layout();
  EFI_TABLE_HEADER h;
  std::memcpy(&h, arena_.Ptr(l.servicesTable), sizeof h);
  EXPECT_EQ(h.Signature, sim::kPeiServicesSignature);
  EXPECT_EQ(h.Revision, sim::kPeiServicesRevision);
  EXPECT_EQ(h.HeaderSize, 24u + 28 * kWord);
  EXPECT_EQ(Word(l.servicesTable + 0x24), 0x1003u);              // NotifyPpi at its IA-32 place
  EXPECT_EQ(Word(l.servicesTable + 0x34), 0x1007u);              // CreateHob
  EXPECT_EQ(Word(l.servicesTable + h.HeaderSize), 0xAABBCCDDu);  // the owner word
  EXPECT_EQ(Word(l.idtBase - 4), l.servicesCell);
  EXPECT_EQ(Word(l.servicesCell), l.servicesTable);
  EXPECT_EQ(Word(l.variablePpi), 0x2000u);
  EXPECT_EQ(Word(l.variableDescriptor + 4), l.variableGuid);
  EXPECT_EQ(Word(l.variableDescriptor + 8), l.variablePpi);
}

TEST_F(PeiInterfaceIa32, DescriptorListsAreWalkedToTheirEndAndRefusedWithout) {
  constexpr uint32_t kNotify = static_cast<uint32_t>(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
  constexpr uint32_t kPpi = static_cast<uint32_t>(EFI_PEI_PPI_DESCRIPTOR_PPI);
  constexpr uint32_t kEnd = static_cast<uint32_t>(EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  const uint32_t g = Guid(kOtherGuid);
  // Two PPIs in one list: both installed, the second found as instance 1.
  ASSERT_EQ(pei_->InstallPpi(List({{kPpi, g, 0x111}, {kPpi | kEnd, g, 0x222}})), EFI_SUCCESS);
  const uint32_t out = arena_.Alloc(8);
  SetWord(out + 4, 0x5A5A5A5A);
  ASSERT_EQ(pei_->LocatePpi(g, 1, 0, out), EFI_SUCCESS);
  EXPECT_EQ(Word(out), 0x222u);
  EXPECT_EQ(Word(out + 4), 0x5A5A5A5Au);  // a 4-byte pointer, nothing beyond it
  // Lists the core never sees.
  struct Case {
    const char* name;
    uint32_t list;
    bool notify;
  } cases[] = {
      {"a PPI without the PPI flag", List({{kEnd, g, 0x1}}), false},
      {"a PPI without a GUID", List({{kPpi | kEnd, 0, 0x1}}), false},
      {"a notification without a function", List({{kNotify | kEnd, g, 0}}), true},
      {"a NULL list", 0, true},
  };
  for (const Case& c : cases) {
    const size_t before = core_.Calls().size();
    EXPECT_EQ(c.notify ? pei_->NotifyPpi(c.list) : pei_->InstallPpi(c.list), EFI_INVALID_PARAMETER)
        << c.name;
    EXPECT_EQ(core_.Calls().size(), before) << c.name;
  }
  // 64 notifications and no end: refused, nothing registered or dispatched.
  const uint32_t endless = arena_.Alloc(12 * sim::PeiInterface::kMaxDescriptors);
  for (uint32_t i = 0; i < sim::PeiInterface::kMaxDescriptors; ++i) {
    SetWord(endless + 12 * i, kNotify);
    SetWord(endless + 12 * i + 4, g);
    SetWord(endless + 12 * i + 8, 0x333);
  }
  EXPECT_EQ(pei_->NotifyPpi(endless), EFI_INVALID_PARAMETER);
  // A good one for an installed PPI runs at once, once.
  EXPECT_EQ(pei_->NotifyPpi(List({{kNotify | kEnd, g, 0x444}})), EFI_SUCCESS);
  EXPECT_EQ(notified_, (std::vector<uint64_t>{0x444}));  // once, for the first PPI
}

TEST_F(PeiInterfaceIa32, GetVariableChecksTheCallersMemoryBeforeTheCore) {
  const uint32_t name = arena_.Alloc(2 * 9);
  std::memcpy(arena_.Ptr(name), u"PchSetup", 2 * 9);
  const uint32_t guid = Guid(sim::kPchSetupVariableGuid);
  const uint32_t size = arena_.Alloc(8);
  const uint32_t data = arena_.Alloc(sim::kPchSetupVariableSize);
  SetWord(size, sim::kPchSetupVariableSize);
  SetWord(size + 4, 0x5A5A5A5A);
  ASSERT_EQ(pei_->GetVariable(name, guid, 0, size, data), EFI_SUCCESS);
  EXPECT_EQ(Word(size), sim::kPchSetupVariableSize);
  EXPECT_EQ(Word(size + 4), 0x5A5A5A5Au);  // DataSize is a 4-byte UINTN
  EXPECT_EQ(*arena_.Ptr(data + 6), 0x01);  // the default "PchSetup" byte 0x06

  // Attributes come back with the data only. A NULL DataSize is refused with
  // nothing written: not even Attributes, read-only here, is touched.
  const uint32_t attributes = arena_.Alloc(4);
  SetWord(attributes, 0x5A5A5A5A);
  memory_.readOnlyStart = attributes;
  memory_.readOnlyEnd = attributes + 4;
  EXPECT_EQ(pei_->GetVariable(name, guid, attributes, 0, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Word(attributes), 0x5A5A5A5Au);
  memory_.readOnlyStart = memory_.readOnlyEnd = 0;
  ASSERT_EQ(pei_->GetVariable(name, guid, attributes, size, data), EFI_SUCCESS);
  EXPECT_EQ(Word(attributes), sim::Variable{}.attributes);

  // The buffer's last byte is read-only: refused before the core is asked.
  memory_.readOnlyStart = data + sim::kPchSetupVariableSize - 1;
  memory_.readOnlyEnd = data + sim::kPchSetupVariableSize;
  const size_t before = core_.Calls().size();
  EXPECT_THROW(
      {
        try {
          pei_->GetVariable(name, guid, 0, size, data);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "GetVariable Data: read-only");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(core_.Calls().size(), before);

  // A name longer than the bound, and NULL name or GUID.
  const uint32_t longName = arena_.Alloc(2 * (sim::PeiInterface::kMaxNameChars + 2));
  for (uint32_t i = 0; i <= sim::PeiInterface::kMaxNameChars; ++i)
    std::memcpy(arena_.Ptr(longName + 2 * i), u"A", 2);
  EXPECT_EQ(pei_->GetVariable(longName, guid, 0, size, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pei_->GetVariable(0, guid, 0, size, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pei_->GetVariable(name, 0, 0, size, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core_.Calls().size(), before);
}

TEST_F(PeiInterfaceIa32, CallsWithAnotherServicesPointerOrThisFail) {
  EXPECT_NO_THROW(pei_->CheckServices(pei_->Layout().servicesCell, "GetHobList"));
  EXPECT_THROW(pei_->CheckServices(pei_->Layout().servicesTable, "GetHobList"), std::runtime_error);
  EXPECT_NO_THROW(pei_->CheckVariablePpi(pei_->Layout().variablePpi, "GetVariable"));
  EXPECT_THROW(pei_->CheckVariablePpi(0, "GetVariable"), std::runtime_error);
}

}  // namespace
