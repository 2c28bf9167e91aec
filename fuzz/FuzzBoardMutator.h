// The differential fuzzer's custom mutator: it edits an input as a board
// file that the reader takes (pch, eSPI targets, initial LPC/eSPI registers,
// variable sizes and contents, when the variable PPI comes, CreateHob
// failing, Super I/O and board controller registers, the platform), each
// number in one spelling, each variable byte inside the variable, an edit the
// reader refuses made again; now and then it edits plain bytes. The board
// reader's refusals are its own tests' and fuzzers' job; here they stay rare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzboard {

// LLVMFuzzerCustomMutator's contract: edits the `size` bytes at `data` in
// place into at most `maxSize` bytes, drawn from `seed`; returns the new size.
size_t MutateBoardText(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

}  // namespace fuzzboard
