# ovmf-patch's and qemu-check's libraries; editing the stock files takes a few
# seconds (the QEMU boot itself is scripts/qemu-boot.sh, run by `make qemu`
# and CI, not by ctest).
target_link_libraries(test_qemu PRIVATE biop_ovmf biop_qemucheck)
set(BIOP_AREA_TEST_PROPERTIES TIMEOUT 120)
