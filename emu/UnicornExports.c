/* libbiop_unicorn.so: the engine pulled from its static archive (-u uc_open),
   its uc_* API exported (unicorn.map), and x86 alone. The archive's uc_open
   names every architecture's set-up; defining the others here, as stubs that
   are never reached (the runner opens only UC_ARCH_X86), keeps their code out
   of the library: a twentieth of the size, and a twentieth of the pages the
   dynamic linker writes when it loads the library. */
#include <stdlib.h>

#define BIOP_NOT_BUILT_IN(arch)                     \
  void arch##_uc_init(void) { abort(); }            \
  void arch##_context_reg_read(void) { abort(); }   \
  void arch##_context_reg_write(void) { abort(); }

BIOP_NOT_BUILT_IN(arm)
BIOP_NOT_BUILT_IN(arm64)
BIOP_NOT_BUILT_IN(m68k)
BIOP_NOT_BUILT_IN(mips)
BIOP_NOT_BUILT_IN(mips64)
BIOP_NOT_BUILT_IN(mips64el)
BIOP_NOT_BUILT_IN(mipsel)
BIOP_NOT_BUILT_IN(ppc)
BIOP_NOT_BUILT_IN(ppc64)
BIOP_NOT_BUILT_IN(riscv32)
BIOP_NOT_BUILT_IN(riscv64)
BIOP_NOT_BUILT_IN(s390)
BIOP_NOT_BUILT_IN(sparc)
BIOP_NOT_BUILT_IN(sparc64)
BIOP_NOT_BUILT_IN(tricore)
